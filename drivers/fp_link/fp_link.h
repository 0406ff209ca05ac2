/*
 * The RS-485 front-panel link on UART1, shared by `panelbus` and
 * `panelbus2`. Both modules compile these sources; each supplies its own
 * device record and values in its "fp_module.h", where the common fields
 * carry the same names, and the hooks declared at the end of this file.
 */
#ifndef FP_LINK_H
#define FP_LINK_H

#include "fp_module.h"

/* UART1, a 16550 with its FIFOs off */
#define FP_UART_PHYS		0xef600400UL
#define FP_UART_WINDOW		8
#define FP_UART_IRQ		1

#define UART_RBR		0	/* read */
#define UART_THR		0	/* write */
#define UART_DLL		0	/* while LCR_DLAB */
#define UART_IER		1
#define UART_DLM		1	/* while LCR_DLAB */
#define UART_IIR		2	/* read */
#define UART_FCR		2	/* write */
#define UART_LCR		3
#define UART_LSR		5

#define IER_RDI			0x01
#define IER_THRI		0x02
#define IIR_NO_INT		0x01
#define IIR_ID_MASK		0x0e
#define IIR_THRI		0x02
#define IIR_RDI			0x04
#define IIR_TIMEOUT		0x0c
#define FCR_CLEAR_RCVR		0x02
#define LCR_DLAB		0x80
#define LCR_EVEN_PARITY		0x10
#define LSR_DR			0x01
#define LSR_THRE		0x20
#define LSR_TEMT		0x40

/* The transceiver's enables: receiver active low, driver active high */
#define FP_PIN_RX_ENABLE_N	22
#define FP_PIN_TX_ENABLE	23

/* Test points for a logic analyser */
#define TP_RX_STATE_HIGH	0
#define TP_RX_STATE_LOW		1
#define TP_RX_BYTE		3
#define TP_RX_ENABLED		4
#define TP_POLL			5

/* Receive states */
#define RX_HUNTING		0
#define RX_RECEIVING		1
#define RX_PACKET_READY		2
#define RX_DROPPING		3

#define FP_RX_LENGTH_UNKNOWN	0xffff
#define FP_RX_BYTES_PER_PASS	20
#define FP_ISR_MAX_PASSES	202
#define FP_PUTC_THRE_POLLS	100000
#define FP_RX_OFF_DRAIN_BYTES	20
#define FP_RX_OFF_DELAY_US	600
/* Silence is counted in units of this many time-base ticks. */
#define FP_SILENCE_UNIT		200
/* A transmission not over after this long is ended by force: the longest
 * packet takes well under a fifth of it at the slower rate. */
#define FP_TX_TIMEOUT		HZ

extern fp_link_dev_t *fp_device;
extern int trace_level;

/* Error report, printed at every trace level: the source and function,
 * then the message, two printk calls that the log joins into one line. */
#define fp_error(func, ...) \
	do { \
		printk("ERROR in %s::%s(): ", FP_SOURCE_NAME, func); \
		printk(__VA_ARGS__); \
	} while (0)
#define fp_trace(level, ...) \
	do { \
		if (trace_level > (level)) \
			printk(__VA_ARGS__); \
	} while (0)

/* UART register access */
unsigned char uart_in(fp_link_dev_t *dev, int reg);
void uart_out(fp_link_dev_t *dev, int reg, unsigned char value);

/* The time base's lower and upper words as one 64-bit count. */
u64 fp_read_time_base(void);

void uart_isr(int irq, void *dev_id, struct pt_regs *regs);
void rx_packet_data(fp_link_dev_t *dev, unsigned char byte);
void fp_putc(fp_link_dev_t *dev, unsigned char byte);
void done_tx_packet(fp_link_dev_t *dev);
/* The guard that ends a transmission that never finishes: set up at load,
 * started with every transmission, stopped at its end. */
void fp_tx_guard_init(fp_link_dev_t *dev);
void fp_tx_started(fp_link_dev_t *dev);
/* Ends the transmission: driver off, receiver as enabled, hunting again. */
void fp_end_tx(fp_link_dev_t *dev);
void enable_rx(fp_link_dev_t *dev, int on);
void next_rx_packet(fp_link_dev_t *dev);
void fp_set_rx_state_testpoints(int rx_state);
void hexdump(const unsigned char *bytes, unsigned int count);

int fp_open(struct inode *inode, struct file *file);
int fp_close(struct inode *inode, struct file *file);
int fp_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg);
int read_proc_fp_info(char *page, char **start, off_t off, int count, int *eof, void *data);

/*
 * What each module supplies.
 */
extern struct file_operations fp_fops;

/* Load: allocate the module's buffers (0 or -ENOMEM), set up its own state
 * after the common indices are zeroed, and free what was allocated. */
int fp_alloc_buffers(fp_link_dev_t *dev);
void fp_module_setup(fp_link_dev_t *dev);
void fp_free_buffers(fp_link_dev_t *dev);
/* Open clears the module's statistics counters. */
void fp_clear_stats(fp_link_dev_t *dev);
/* The module's ioctl commands besides the common ones; 1 when handled. */
int fp_module_ioctl(fp_link_dev_t *dev, unsigned int cmd, unsigned long arg, int *result);
/* The /proc text after its first line; returns the characters written. */
int fp_proc_body(fp_link_dev_t *dev, char *page);

/* Receive framing: a packet starts (was_receiving: one was cut short), a
 * byte was stored at rxpkt[rxpkt_wptr - 1], and a packet reached its
 * header's length: check it (non-zero when good), then hand it on. */
void fp_rx_packet_start(fp_link_dev_t *dev, int was_receiving);
void fp_rx_byte_stored(fp_link_dev_t *dev, unsigned char byte);
int fp_rx_check_packet(fp_link_dev_t *dev);
void fp_rx_packet_good(fp_link_dev_t *dev, u64 tb);

/* Transmission: work before the packet's bytes (non-zero when that work
 * took this interrupt), and work before each packet byte is written. */
int fp_tx_before_packet(fp_link_dev_t *dev);
void fp_tx_before_byte(fp_link_dev_t *dev);

#endif
