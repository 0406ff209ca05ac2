// The one server of the daemon's program, built before main runs. Only the
// daemon links this file: tests build their own server on their own board.
#include "server/ferrowd.h"

ferrowd theServer;

int main() { return ferrowdMain(&theServer); }
