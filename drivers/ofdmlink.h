/*
 * ofdmlink.h - what the DSP driver and the daemon share about /dev/dsp_if:
 * the ioctl codes and the asynchronous error bits.
 *
 * The codes are the board's 32-bit numbers written out: direction in the top
 * three bits (0x80000000 write, 0x40000000 read, 0xC0000000 both), size 4,
 * type 'd', command number in the low byte. They are written out rather than
 * built with _IOR/_IOW, whose direction bits differ from one processor to
 * another, so every build sends the board's numbers. Commands
 * of write direction take their 32-bit argument by value; the two of read
 * direction take a pointer to an unsigned 32-bit word.
 *
 * Included by the C module (gnu89) and by the C++ daemon.
 */
#ifndef FERROW_DRIVERS_OFDMLINK_H
#define FERROW_DRIVERS_OFDMLINK_H

#define DSP_IOCTL_TEST              0xC0046401U
#define DSP_IOCTL_TRACE_LEVEL       0x80046402U
#define DSP_IOCTL_PROG_START        0x80046403U
#define DSP_IOCTL_SET_PROG_ADDR     0x80046404U
#define DSP_IOCTL_PROG_DONE         0x80046405U
#define DSP_IOCTL_GET_ASYNC_ERR     0x40046406U
#define DSP_IOCTL_SEND_CMD          0x80046407U
#define DSP_IOCTL_GET_STATUS        0x40046408U
#define DSP_IOCTL_NEXT_CMD          0x80046409U
#define DSP_IOCTL_MOVE_TO_FPGA      0x8004640AU
#define DSP_IOCTL_RESP_RESET        0x8004640BU
#define DSP_IOCTL_RESP_SET_ADDR     0x8004640CU
#define DSP_IOCTL_RESP_SET_MAX_ADDR 0x8004640DU
#define DSP_IOCTL_RESP_SET_RO_ADDR  0x8004640EU
#define DSP_IOCTL_TEST_ASYNC_ERR    0x8004640FU
#define DSP_IOCTL_ACCEPT_PACKET     0x80046410U
#define DSP_IOCTL_COPY_TO_FPGA      0x80046411U
#define DSP_IOCTL_SET_AM_DECIMATION 0x80046412U

/* Asynchronous error bits, ORed until DSP_IOCTL_GET_ASYNC_ERR reads them. */
#define DSP_ASYNC_WR_ERR       0x01U /* command does not fit, or too short to send */
#define DSP_ASYNC_RD_ERR       0x02U
#define DSP_ASYNC_DMA_ERR      0x04U
#define DSP_ASYNC_PROG_ERR     0x08U /* a programming write could not be taken */
#define DSP_ASYNC_FIFO_FULL    0x10U /* no free slot in the sample ring */
#define DSP_ASYNC_MEMTEST_ERR  0x20U /* a buffer memory test found a bad word */

#endif
