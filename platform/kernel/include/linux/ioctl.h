/*
 * ioctl numbers are given as the board's 32-bit literals in each
 * module's shared header; the board's PowerPC encoding puts the read
 * direction at 0x40000000 and write at 0x80000000. Nothing here builds
 * them, so no host encoding can slip in.
 */
#ifndef _FERROW_LINUX_IOCTL_H
#define _FERROW_LINUX_IOCTL_H
#endif
