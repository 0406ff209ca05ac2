/*
 * 4096-byte pages; PAGE_MASK clears the offset within a page.
 */
#ifndef _FERROW_ASM_PAGE_H
#define _FERROW_ASM_PAGE_H
#define PAGE_SHIFT 12
#define PAGE_SIZE (1UL << PAGE_SHIFT)
#define PAGE_MASK (~(PAGE_SIZE - 1))
#endif
