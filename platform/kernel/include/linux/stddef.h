#ifndef _FERROW_LINUX_STDDEF_H
#define _FERROW_LINUX_STDDEF_H
#include <stddef.h>
#endif
