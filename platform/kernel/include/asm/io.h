/*
 * Memory-mapped I/O of the board.
 *
 * ioremap maps physical addresses: RAM (such as the reserved sample
 * memory) and the memory windows of PCI devices come back as ordinary
 * memory the module may also copy to and from directly; device register
 * blocks must be reached through the accessors below. The _be forms read
 * and write in the processor's (big-endian) order, the _le forms swap
 * bytes (PCI registers). Every accessor is a point where a pending
 * interrupt is delivered while interrupts are enabled.
 */
#ifndef _FERROW_ASM_IO_H
#define _FERROW_ASM_IO_H

#include "../linux/types.h"

void *ioremap(unsigned long phys_addr, unsigned long size);
void *ioremap_nocache(unsigned long phys_addr, unsigned long size);
void iounmap(void *addr);

unsigned char in_8(volatile unsigned char *addr);
void out_8(volatile unsigned char *addr, int val);
unsigned short in_be16(volatile unsigned short *addr);
void out_be16(volatile unsigned short *addr, int val);
unsigned short in_le16(volatile unsigned short *addr);
void out_le16(volatile unsigned short *addr, int val);
unsigned int in_be32(volatile unsigned int *addr);
void out_be32(volatile unsigned int *addr, int val);
unsigned int in_le32(volatile unsigned int *addr);
void out_le32(volatile unsigned int *addr, int val);

/* PCI-style names: little-endian on this processor. */
#define readb(addr) in_8((volatile unsigned char *)(addr))
#define readw(addr) in_le16((volatile unsigned short *)(addr))
#define readl(addr) in_le32((volatile unsigned int *)(addr))
#define writeb(b, addr) out_8((volatile unsigned char *)(addr), (b))
#define writew(b, addr) out_le16((volatile unsigned short *)(addr), (b))
#define writel(b, addr) out_le32((volatile unsigned int *)(addr), (b))
#define __raw_readb(addr) in_8((volatile unsigned char *)(addr))
#define __raw_readw(addr) in_be16((volatile unsigned short *)(addr))
#define __raw_readl(addr) in_be32((volatile unsigned int *)(addr))
#define __raw_writeb(v, addr) out_8((volatile unsigned char *)(addr), (v))
#define __raw_writew(v, addr) out_be16((volatile unsigned short *)(addr), (v))
#define __raw_writel(v, addr) out_be32((volatile unsigned int *)(addr), (v))

void memcpy_fromio(void *dest, unsigned long src, unsigned long count);
void memcpy_toio(unsigned long dest, const void *src, unsigned long count);
void memset_io(unsigned long addr, int c, unsigned long count);

/* I/O ordering (eieio and sync on the board). */
#define eieio() __asm__ __volatile__("" : : : "memory")
#define iobarrier_rw() eieio()
#define iobarrier_r() eieio()
#define iobarrier_w() eieio()
#define iosync() eieio()

/* Kernel virtual addresses of RAM mapped with ioremap, and back. */
unsigned long virt_to_phys(volatile void *address);
void *phys_to_virt(unsigned long address);
#define virt_to_bus(a) virt_to_phys(a)
#define bus_to_virt(a) phys_to_virt(a)

#endif
