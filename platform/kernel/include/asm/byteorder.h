/* Byte order of the board's processor: big-endian. */
#ifndef _FERROW_ASM_BYTEORDER_H
#define _FERROW_ASM_BYTEORDER_H

#include "types.h"

#define __BIG_ENDIAN 4321
#define __BYTE_ORDER __BIG_ENDIAN

/* x is promoted to int before the shifts, and the cast drops the bits shifted above bit 15. */
static inline __u16 __ferrow_swab16(__u16 x) { return (__u16)((x << 8) | (x >> 8)); }
/* Reverses all four bytes: 0x11223344 becomes 0x44332211. */
static inline __u32 __ferrow_swab32(__u32 x)
{
	return (x << 24) | ((x & 0xff00U) << 8) | ((x >> 8) & 0xff00U) | (x >> 24);
}

#define swab16(x) __ferrow_swab16(x)
#define swab32(x) __ferrow_swab32(x)
/* The processor is big-endian, so little-endian conversions swap bytes and big-endian ones only
   cast. */
#define cpu_to_le16(x) swab16(x)
#define le16_to_cpu(x) swab16(x)
#define cpu_to_le32(x) swab32(x)
#define le32_to_cpu(x) swab32(x)
#define cpu_to_be16(x) ((__u16)(x))
#define be16_to_cpu(x) ((__u16)(x))
#define cpu_to_be32(x) ((__u32)(x))
#define be32_to_cpu(x) ((__u32)(x))

#endif
