/*
 * The RS-485 front-panel link on UART1, shared by `panelbus` and
 * `panelbus2`: the link's part of the device record, which each module's
 * record embeds as its member `link`, the values each module gives the
 * link in `fp_link_params`, and the hooks declared at the end of this
 * file, which each module supplies.
 */
#ifndef FP_LINK_H
#define FP_LINK_H

#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/types.h>
#include <linux/stddef.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/proc_fs.h>
#include <linux/poll.h>
#include <linux/sched.h>
#include <linux/wait.h>
#include <linux/timer.h>
#include <linux/delay.h>
#include <linux/interrupt.h>
#include <asm/io.h>
#include <asm/irq.h>
#include <asm/system.h>
#include <asm/semaphore.h>
#include <asm/uaccess.h>
#include <asm/time.h>

#include <pinctl.h>
#include <wavepump.h>
#include <fp_protocol.h>

/* The link's part of a panel module's device record. */
struct fp_link {
	unsigned int open_count;
	int major;
	int minor;
	struct semaphore sem;
	unsigned long uart_regs;
	unsigned long uart_regs_phys;
	unsigned char *txpkt;		/* FP_MAX_PACKET_SIZE bytes */
	unsigned char *rxpkt;		/* FP_MAX_PACKET_SIZE bytes */
	unsigned int txpkt_rptr;
	unsigned int txpkt_wptr;
	int rx_enable;
	unsigned int rxpkt_wptr;
	int tx_in_progress;
	u64 last_tb;
	int rx_state;
	u16 rx_length;
	wait_queue_head_t inq;
	wait_queue_head_t outq;
	u32 rx_all_bytes;
	u32 rx_bytes;
	u32 rx_packets;
	u32 rx_errors;
	struct timer_list tx_guard;
	int irq_given_up;
	int proc_created;		/* a refused /proc entry is no failure */
};

/* The module's record that holds `link` as its member `member`. */
#define fp_link_record(link, type, member) \
	((type *)((char *)(link) - offsetof(type, member)))

/* What each module tells the link about itself. */
struct fp_link_params {
	const char *device_name;	/* of the character device and the irq */
	const char *source_name;	/* in error reports */
	unsigned int record_size;	/* the module's whole device record */
	unsigned int uart_divisor;
	unsigned char lcr_format;	/* LCR bits 0-6: data, parity, stop */
	unsigned int silence;		/* the gap that starts a packet, in FP_SILENCE_UNITs */
};
extern const struct fp_link_params fp_link_params;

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

extern struct fp_link *fp_device;
extern int trace_level;

/* Error report, printed at every trace level: the source and function,
 * then the message, two printk calls that the log joins into one line. */
#define fp_error(func, args...) \
	do { \
		printk("ERROR in %s::%s(): ", fp_link_params.source_name, func); \
		printk(args); \
	} while (0)
#define fp_trace(level, args...) \
	do { \
		if (trace_level > (level)) \
			printk(args); \
	} while (0)

/* UART register access */
unsigned char uart_in(struct fp_link *dev, int reg);
void uart_out(struct fp_link *dev, int reg, unsigned char value);

/* The time base's lower and upper words as one 64-bit count. */
u64 fp_read_time_base(void);

void uart_isr(int irq, void *dev_id, struct pt_regs *regs);
void rx_packet_data(struct fp_link *dev, unsigned char byte);
void fp_putc(struct fp_link *dev, unsigned char byte);
void done_tx_packet(struct fp_link *dev);
/* The guard that ends a transmission that never finishes: set up at load,
 * started with every transmission, stopped at its end. */
void fp_tx_guard_init(struct fp_link *dev);
void fp_tx_started(struct fp_link *dev);
/* Ends the transmission: driver off, receiver as enabled, hunting again. */
void fp_end_tx(struct fp_link *dev);
void enable_rx(struct fp_link *dev, int on);
void next_rx_packet(struct fp_link *dev);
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

/* Load: allocate the module's own buffers (0, or -ENOMEM with none left
 * allocated), set up its own state after the link's is zeroed, and free
 * the module's buffers at unload. */
int fp_alloc_buffers(struct fp_link *link);
void fp_module_setup(struct fp_link *link);
void fp_free_buffers(struct fp_link *link);
/* Open clears the module's statistics counters. */
void fp_clear_stats(struct fp_link *link);
/* The module's ioctl commands besides the common ones; 1 when handled. */
int fp_module_ioctl(struct fp_link *link, unsigned int cmd, unsigned long arg, int *result);
/* The /proc text after its first line; returns the characters written. */
int fp_proc_body(struct fp_link *link, char *page);

/* Receive framing: a packet starts (was_receiving: one was cut short), a
 * byte was stored at rxpkt[rxpkt_wptr - 1], and a packet reached its
 * header's length: check it (non-zero when good), then hand it on. */
void fp_rx_packet_start(struct fp_link *link, int was_receiving);
void fp_rx_byte_stored(struct fp_link *link, unsigned char byte);
int fp_rx_check_packet(struct fp_link *link);
void fp_rx_packet_good(struct fp_link *link, u64 tb);

/* Transmission: work before the packet's bytes (non-zero when that work
 * took this interrupt), and work before each packet byte is written. */
int fp_tx_before_packet(struct fp_link *link);
void fp_tx_before_byte(struct fp_link *link);

#endif
