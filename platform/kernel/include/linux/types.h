/* Basic types of the 2.4 module API on the 32-bit PowerPC board. */
#ifndef _FERROW_LINUX_TYPES_H
#define _FERROW_LINUX_TYPES_H

#include <stddef.h>
#include "../asm/types.h"

typedef long ssize_t;
typedef long long loff_t;
typedef long off_t;
typedef unsigned int mode_t;
typedef unsigned int nlink_t;
typedef int pid_t;
typedef unsigned int uid_t;
typedef unsigned int gid_t;
typedef unsigned short kdev_t;
typedef unsigned long ino_t;
typedef unsigned int dev_t;
typedef long time_t;
typedef long clock_t;

typedef unsigned char u_char;
typedef unsigned short u_short;
typedef unsigned int u_int;
typedef unsigned long u_long;
typedef unsigned char unchar;
typedef unsigned short ushort;
typedef unsigned int uint;
typedef unsigned long ulong;

/* The C library's names; the runtime (C++) has its own. */
#ifndef __cplusplus
typedef __u8 u_int8_t;
typedef __s8 int8_t;
typedef __u16 u_int16_t;
typedef __s16 int16_t;
typedef __u32 u_int32_t;
typedef __s32 int32_t;
typedef __u8 uint8_t;
typedef __u16 uint16_t;
typedef __u32 uint32_t;
typedef __u64 uint64_t;
typedef __u64 u_int64_t;
typedef __s64 int64_t;
#endif

#endif
