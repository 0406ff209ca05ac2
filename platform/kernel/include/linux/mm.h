/* Allocation flags and page size. */
#ifndef _FERROW_LINUX_MM_H
#define _FERROW_LINUX_MM_H

#include "../asm/page.h"

#define __GFP_WAIT 0x01
#define __GFP_HIGH 0x02
#define __GFP_IO   0x04
#define __GFP_DMA  0x08
#define __GFP_FS   0x10

/* GFP_KERNEL may sleep; GFP_ATOMIC never does and may be used with interrupts off. */
#define GFP_ATOMIC (__GFP_HIGH)
#define GFP_KERNEL (__GFP_HIGH | __GFP_WAIT | __GFP_IO | __GFP_FS)
#define GFP_USER   (__GFP_WAIT | __GFP_IO | __GFP_FS)
#define GFP_DMA    __GFP_DMA

unsigned long __get_free_pages(int gfp_mask, unsigned int order);
unsigned long get_zeroed_page(int gfp_mask);
void free_pages(unsigned long addr, unsigned int order);
#define __get_free_page(gfp_mask) __get_free_pages((gfp_mask), 0)
#define free_page(addr) free_pages((addr), 0)

#endif
