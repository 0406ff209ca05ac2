#include "../linux/signal.h"
