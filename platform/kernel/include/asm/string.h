#include "../linux/string.h"
