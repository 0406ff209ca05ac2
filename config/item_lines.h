// The line form every configuration file of the engine shares: "key: value"
// item lines and "#" comment lines.
#pragma once

#include "core/linkedlist.h"

// Sets each item of `items` named in the text from its line; the text's
// line ends are written to. A line break always ends a key or a value.
void parseItemLines(LinkedList &items, char *text, unsigned length);
