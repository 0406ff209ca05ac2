/* Fixed-width types of the board's processor. */
#ifndef _FERROW_ASM_TYPES_H
#define _FERROW_ASM_TYPES_H

typedef unsigned char __u8;
typedef signed char __s8;
typedef unsigned short __u16;
typedef signed short __s16;
typedef unsigned int __u32;
typedef signed int __s32;
typedef unsigned long long __u64;
typedef signed long long __s64;

typedef __u8 u8;
typedef __s8 s8;
typedef __u16 u16;
typedef __s16 s16;
typedef __u32 u32;
typedef __s32 s32;
typedef __u64 u64;
typedef __s64 s64;

/* Physical and bus addresses are 32 bits wide on the board. */
typedef __u32 phys_addr_t;
typedef __u32 dma_addr_t;

#define BITS_PER_LONG (sizeof(long) * 8)

#endif
