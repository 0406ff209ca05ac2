// The line form every configuration file of the engine shares: "key: value"
// item lines and "#" comment lines.
#pragma once

#include "core/linkedlist.h"

// Sets each item of `items` named in the text from its line; the text's
// line ends are written to. A line break always ends a key or a value.
void parseItemLines(LinkedList &items, char *text, unsigned length);

// Reads at most size - 1 bytes of a file into buf and terminates them; the
// count, or -1 when the file cannot be opened or read.
int readTextFile(const char *name, char *buf, unsigned size);
