/*
 * wavepump.h - what the FPGA module shares with the daemon and with the
 * modules that import its symbols.
 *
 * The daemon reads fpga_info_t as raw bytes and hands fpga_fracdiv_t to the
 * module through an ioctl, so both layouts are part of the interface: the
 * checks at the end hold the sizes and offsets fixed for the module's
 * compiler and the daemon's alike.
 *
 * Only plain C types are used, so that the modules need no libc header for
 * it: int is 32 bits, short 16 and char 8 on the board, and the checks below
 * say so.
 */
#ifndef FERROW_WAVEPUMP_H
#define FERROW_WAVEPUMP_H

#ifdef __cplusplus
extern "C" {
#endif

/* One event record, queued by the interrupt paths and read from
 * /dev/fpga_if in whole records. Native (board: big-endian) byte order. */
typedef struct fpga_info {
	unsigned int timestamp_msb;    /* processor time base, upper word */
	unsigned int timestamp_lsb;    /* processor time base, lower word */
	int dpll_update;               /* 1: count record */
	char count_type;               /* 0 VCXO count, 1 reference count */
	char pad_count_type[3];
	int dpll_count;                /* the latched 32-bit count */
	int clk_change;                /* 1: clock-change record */
	unsigned short dpll_ctrl;      /* Clock Control as read then */
	unsigned short pad_dpll_ctrl;
	int buffer_underflow;          /* 1: the ring replayed its last packet */
} fpga_info_t;

#define FPGA_COUNT_TYPE_VCXO 0
#define FPGA_COUNT_TYPE_REF  1

/* One fractional-divider setting (FPGA_IOCTL_CONFIG_FRACDIV). */
typedef struct fpga_fracdiv {
	int unit;                      /* 0 the VCXO divider, else the reference divider */
	unsigned int div;              /* integer part */
	unsigned short num;            /* fractional part: num / den */
	unsigned short den;
	unsigned char high;            /* high pattern */
	unsigned char low;             /* low pattern */
	unsigned char pad[2];
} fpga_fracdiv_t;

/* The module's device record. Other modules hold it only as the handle that
 * fifo_get_dev returns; its fields are the module's own business. */
typedef struct fpga_dev fpga_dev_t;

/* Asynchronous error word, read and cleared by FPGA_IOCTL_GET_ASYNC_ERR. */
#define FPGA_ASYNC_FIFO_ERR    0x01
#define FPGA_ASYNC_FIFO_OF_ERR 0x02 /* the sample ring was full at a commit */
#define FPGA_ASYNC_FIFO_UF_ERR 0x04 /* the FPGA FIFO ran empty */
#define FPGA_ASYNC_NOMEM       0x08 /* the sample ring could not be mapped */

/* ioctl codes of /dev/fpga_if: type 'f', size field 4. The board's encoding
 * of the direction is part of the value; both sides use these numbers. */
#define FPGA_IOCTL_TRACE_LEVEL        0x80046601U
#define FPGA_IOCTL_GET_ASYNC_ERR      0x40046602U
#define FPGA_IOCTL_TESTY_ASYNC_ERR    0x40046603U
#define FPGA_IOCTL_GET_FIFO_PKTS      0x40046604U
#define FPGA_IOCTL_GET_HW_FIFO_COUNT  0x40046605U
#define FPGA_IOCTL_SET_TESTPOINT      0x40046606U
#define FPGA_IOCTL_CLR_TESTPOINT      0x40046607U
#define FPGA_IOCTL_WDT_SELECT         0x40046608U
#define FPGA_IOCTL_WDT_KICK           0x40046609U
#define FPGA_IOCTL_WDT_MODE           0x4004660aU
#define FPGA_IOCTL_WDT_ENABLE         0x4004660bU
#define FPGA_IOCTL_FIFO_ENABLE_READ   0x4004660cU
#define FPGA_IOCTL_FIFO_DISABLE_READ  0x4004660dU
#define FPGA_IOCTL_FIFO_RESET         0x4004660eU
#define FPGA_IOCTL_CLOCK_STROBE       0x4004660fU
#define FPGA_IOCTL_SET_DAC            0x40046610U
#define FPGA_IOCTL_SET_CLOCK_MODE     0x40046611U
#define FPGA_IOCTL_CONFIG_FRACDIV     0x40046612U
#define FPGA_IOCTL_SET_PIN18          0x40046613U
#define FPGA_IOCTL_SET_DRIVEN_CLOCK   0x40046615U
#define FPGA_IOCTL_GET_CLOCK_STATUS   0x40046616U
#define FPGA_IOCTL_DPLL_INT_ENABLE    0x40046617U
#define FPGA_IOCTL_GET_SAMPLES_QUEUED 0x40046618U
#define FPGA_IOCTL_GET_PFD_COUNT      0x40046619U
#define FPGA_IOCTL_SET_REG38          0x4004661aU
#define FPGA_IOCTL_SET_REG3C          0x4004661bU
#define FPGA_IOCTL_TESTPOINT_BIT15    0x4004661cU
#define FPGA_IOCTL_SET_PACKET_SIZE    0x4004661dU
#define FPGA_IOCTL_SET_FIFO_CONTROL   0x4004661eU
#define FPGA_IOCTL_GET_REVISION       0x8004661fU
#define FPGA_IOCTL_SET_CLEAR_FIFO     0x80046620U
#define FPGA_IOCTL_SET_CLEAR_I        0x80046621U
#define FPGA_IOCTL_SET_CLEAR_Q        0x80046622U
#define FPGA_IOCTL_SET_FLASH_BIT3     0x80046623U

/* Clock presence bits of FPGA_IOCTL_GET_CLOCK_STATUS and of dpll_ctrl. */
#define FPGA_CLOCK_10MHZ_PRESENT 0x0100
#define FPGA_CLOCK_1PPS_PRESENT  0x0200
#define FPGA_CLOCK_0673_PRESENT  0x0400

/* Driven clock output (FPGA_IOCTL_SET_DRIVEN_CLOCK). */
#define FPGA_DRIVEN_CLOCK_EXT10  0x2000
#define FPGA_DRIVEN_CLOCK_VCXO   0x4000

#ifdef __KERNEL__
/* Exported to the other modules. The ring's writer contract: take the write
 * slot's addresses with interrupts disabled, write at most
 * fifo_get_packet_size() bytes there, then call exactly one of
 * fifo_wr_packet or fifo_repeat_packet. Addresses stay valid only until the
 * next fifo_reset. */
fpga_dev_t *fifo_get_dev(void);
void fifo_reset(fpga_dev_t *dev);
unsigned long fifo_get_wrptr_phys_int(fpga_dev_t *dev);
unsigned long fifo_get_wrptr_phys(fpga_dev_t *dev);
unsigned long fifo_get_wrptr_virt_int(fpga_dev_t *dev);
unsigned long fifo_get_wrptr_virt(fpga_dev_t *dev);
unsigned long fifo_get_packet_size(fpga_dev_t *dev);
int fifo_wr_packet(fpga_dev_t *dev);
void fifo_repeat_packet(fpga_dev_t *dev);

void fpga_set_testpoint_bit(int n, int on);

void fpga_kick_wdt(fpga_dev_t *dev, unsigned int n, unsigned int period);
void fpga_set_wdt_mode(fpga_dev_t *dev, unsigned int n, unsigned int mode);
void fpga_enable_wdt(fpga_dev_t *dev, unsigned int n, unsigned int enable);
#endif

#ifdef __cplusplus
}
#endif

/* A size that is wrong makes an array of negative size: the build stops
 * here, on any compiler. The offsets are checked with them in
 * shared_header_c.c and, for the daemon, below. */
typedef char wavepump_int_is_32_bits[sizeof(int) == 4 ? 1 : -1];
typedef char wavepump_short_is_16_bits[sizeof(short) == 2 ? 1 : -1];
typedef char wavepump_fpga_info_is_32_bytes[sizeof(fpga_info_t) == 32 ? 1 : -1];
typedef char wavepump_fpga_fracdiv_is_16_bytes[sizeof(fpga_fracdiv_t) == 16 ? 1 : -1];

#ifdef __cplusplus
#include <cstddef>
static_assert(offsetof(fpga_info_t, timestamp_msb) == 0, "timestamp_msb at 0");
static_assert(offsetof(fpga_info_t, timestamp_lsb) == 4, "timestamp_lsb at 4");
static_assert(offsetof(fpga_info_t, dpll_update) == 8, "dpll_update at 8");
static_assert(offsetof(fpga_info_t, count_type) == 12, "count_type at 12");
static_assert(offsetof(fpga_info_t, dpll_count) == 16, "dpll_count at 16");
static_assert(offsetof(fpga_info_t, clk_change) == 20, "clk_change at 20");
static_assert(offsetof(fpga_info_t, dpll_ctrl) == 24, "dpll_ctrl at 24");
static_assert(offsetof(fpga_info_t, buffer_underflow) == 28, "buffer_underflow at 28");
static_assert(offsetof(fpga_fracdiv_t, unit) == 0, "unit at 0");
static_assert(offsetof(fpga_fracdiv_t, div) == 4, "div at 4");
static_assert(offsetof(fpga_fracdiv_t, num) == 8, "num at 8");
static_assert(offsetof(fpga_fracdiv_t, den) == 10, "den at 10");
static_assert(offsetof(fpga_fracdiv_t, high) == 12, "high at 12");
static_assert(offsetof(fpga_fracdiv_t, low) == 13, "low at 13");
#endif

#endif /* FERROW_WAVEPUMP_H */
