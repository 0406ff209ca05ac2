/* The kernel allocator. kmalloc serves at most 131072 bytes a request. */
#ifndef _FERROW_LINUX_SLAB_H
#define _FERROW_LINUX_SLAB_H

#include "types.h"
#include "mm.h"

void *kmalloc(size_t size, int flags);
void kfree(const void *ptr);
void *vmalloc(unsigned long size);
void vfree(void *addr);

#endif
