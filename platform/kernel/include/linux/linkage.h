#ifndef _FERROW_LINUX_LINKAGE_H
#define _FERROW_LINUX_LINKAGE_H
#define asmlinkage
#endif
