/*
 * Reports the kernel release as 2.4.20; KERNEL_VERSION packs it as 0x020414.
 */
#ifndef _FERROW_LINUX_VERSION_H
#define _FERROW_LINUX_VERSION_H
#define KERNEL_VERSION(a, b, c) (((a) << 16) + ((b) << 8) + (c))
#define LINUX_VERSION_CODE KERNEL_VERSION(2, 4, 20)
#define UTS_RELEASE "2.4.20"
#endif
