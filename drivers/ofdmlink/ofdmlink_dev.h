/*
 * ofdmlink_dev.h - the DSP driver's device record and what its files share.
 */
#ifndef FERROW_OFDMLINK_DEV_H
#define FERROW_OFDMLINK_DEV_H

#include <linux/types.h>
#include <linux/module.h>
#include <linux/fs.h>
#include <linux/pci.h>
#include <linux/poll.h>
#include <linux/wait.h>
#include <asm/semaphore.h>

struct pt_regs;

#include <ofdmlink.h>

/* Exchange states. */
#define DSP_MODE_PROG  0
#define DSP_MODE_READY 1
#define DSP_MODE_RESP  2
#define DSP_MODE_SENT  3
#define DSP_MODE_DMA   4

/* DSP memory map. */
#define DSP_CMD_BASE        0x80000000UL
#define DSP_RESP_BASE       0x81000000UL
#define DSP_LOG_BASE        0x90000000UL
#define DSP_PAGE_SHIFT      22
#define DSP_PAGE_SIZE       0x400000UL
#define DSP_PAGE_MASK       0x3FFFFFUL
#define DSP_CMD_BUFFER_SIZE 0x400000UL

/* Host port registers (I/O window) and their bits. */
#define DSP_HSR  0x0
#define DSP_HDCR 0x4
#define DSP_DSPP 0x8
#define DSP_HDCR_RESET  0x1
#define DSP_HDCR_DSPINT 0x2
#define DSP_HSR_HELD    0x4

/* Register window. */
#define DSP_INT_ACK_OFFSET 0x400000UL
#define DSP_INT_ACK_BIT    0x10

#define DSP_PCI_VENDOR 0x104c
#define DSP_PCI_DEVICE 0xa106
#define DSP_PCI_IO_BASE 0xE8000000UL

#define DSP_IRQ      29
#define DSP_IRQ_GPIO 21
#define DSP_DMA_IRQ  8
#define DSP_DMA_CHAN 3

/* FM response layout, as offsets from the response buffer. */
#define DSP_FM_AUDIO_OFFSET 0x43818UL  /* 24 + 276480 */
#define DSP_AUDIO_BLOCK     0x4000UL
#define DSP_AUDIO_RING      0xC000UL

/* DMA chunking: a chunk is at most 0x3FFFF bytes; longer runs go in 0x3FFE0. */
#define DSP_DMA_MAX   0x3FFFFUL
#define DSP_DMA_CHUNK 0x3FFE0UL

/* AM: 1620 words a symbol, sixteen symbols a packet. */
#define DSP_AM_SYMBOL_WORDS  1620
#define DSP_AM_SYMBOLS       16

/* User copies go through this kernel buffer, never straight to the window. */
#define DSP_BOUNCE_SIZE 4096

typedef struct dsp_device {
	int dsp_mode;
	int ofdm_data_waiting;
	unsigned int open_count;
	int audio_major;
	int major;
	int minor;
	int audio_opened;
	unsigned int audio_wptr, audio_rptr;
	unsigned int audio_bytes;
	unsigned char *audio_buffer;
	unsigned long cmd_size;
	unsigned long rd_offset;
	unsigned long rd_max_size;
	unsigned long rd_rollover_start;
	unsigned int async_err;
	struct semaphore sem;
	struct fasync_struct *async_queue;
	unsigned long wrptr_virt, wrptr_phys;
	unsigned long dma_xfer_size;
	int dma_in_progress;
	struct pci_dev *pci_dev;
	unsigned long pci_regs_phys, pci_regs;
	unsigned long dsp_regs_phys, dsp_regs;
	unsigned long dsp_mem_phys, dsp_mem;
	unsigned long prog_addr;
	int dsp_irq_active;
	int dma_irq_active;
	wait_queue_head_t inq, outq;
	wait_queue_head_t audio_inq;
	unsigned int num_am_symbols;
	int am_decimation;
	int reject_pending;

	/* Beyond the board's record: */
	unsigned long pci_regs_size, dsp_regs_size, dsp_mem_size;
	unsigned long dma_pos;       /* response offset the running FM transfer reads next */
	unsigned long dma_end;       /* response offset where it stops: at most a slot behind its start */
	int dma_irq_masked;          /* completion interrupt masked by a spurious one */
	unsigned char *bounce;       /* DSP_BOUNCE_SIZE bytes for user copies */
} dsp_device_t;

extern dsp_device_t *dsp_device;
extern int trace_level;

/* An error report: two kernel log lines, whatever the trace level. */
#define dsp_report(fn, fmt, args...) \
	do { \
		printk("ERROR in %s::%s(): ", "ofdmlink", fn); \
		printk(fmt, ## args); \
	} while (0)

#define dsp_trace(level, fmt, args...) \
	do { \
		if (trace_level > (level)) \
			printk(fmt, ## args); \
	} while (0)

/* dsp_pci.c */
u32 dsp_host_read(dsp_device_t *dev, unsigned int reg);
void dsp_host_write(dsp_device_t *dev, unsigned int reg, u32 value);
u32 dsp_reg_read(dsp_device_t *dev, unsigned long offset);
void dsp_reg_write(dsp_device_t *dev, unsigned long offset, u32 value);
unsigned long set_dspp(dsp_device_t *dev, unsigned long addr);
int dsp_setup_sdram(dsp_device_t *dev);
int probe_pci(dsp_device_t *dev);
void dsp_unmap_windows(dsp_device_t *dev);
int dsp_window_from_user(dsp_device_t *dev, unsigned long addr, const char *buf, size_t count);
int dsp_window_to_user(dsp_device_t *dev, unsigned long addr, char *buf, size_t count);

/* dsp_prog.c */
int dsp_prog_start(dsp_device_t *dev, unsigned long addr);
ssize_t dsp_prog_write(dsp_device_t *dev, const char *buf, size_t count);
int dsp_prog_done(dsp_device_t *dev);
int memtest(dsp_device_t *dev, unsigned long addr, unsigned long size,
	    int pattern_size, const u32 *pattern);

/* dsp_exchange.c */
extern struct file_operations dsp_fops;
void async_error(dsp_device_t *dev, unsigned int bits);
void dsp_send_cmd(dsp_device_t *dev);
void dsp_next_cmd(dsp_device_t *dev);
void dsp_pci_interrupt(int irq, void *dev_id, struct pt_regs *regs);

/* dsp_transfer.c */
int dsp_dma_init(void);
int dsp_move_to_fpga(dsp_device_t *dev, unsigned long window_end);
int dsp_copy_to_fpga(dsp_device_t *dev, unsigned long window_end);
void dsp_dma_stop(void);
void dsp_accept_packet(dsp_device_t *dev, unsigned long accept);
void dsp_dma_interrupt(int irq, void *dev_id, struct pt_regs *regs);

/* dsp_audio.c */
extern struct file_operations audio_fops;
void dsp_audio_add_block(dsp_device_t *dev, unsigned long window_offset);

/* dsp_ioctl.c */
int dsp_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg);

/* dsp_module.c */
int read_proc_dsp_info(char *page, char **start, off_t off, int count, int *eof, void *data);

#endif
