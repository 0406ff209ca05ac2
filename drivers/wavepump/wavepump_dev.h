/*
 * wavepump_dev.h - the FPGA module's own declarations: its device record,
 * the FPGA's register map and what the module's files share.
 */
#ifndef FERROW_WAVEPUMP_DEV_H
#define FERROW_WAVEPUMP_DEV_H

#include <linux/types.h>
#include <linux/fs.h>
#include <linux/sched.h>
#include <linux/wait.h>
#include <linux/poll.h>
#include <linux/interrupt.h>
#include <asm/ppc4xx_dma.h>
#include <asm/semaphore.h>

#include <wavepump.h>

/* The device name passed elsewhere; WAVEPUMP_SRC below is what WP_ERROR prints, so every error
   starts with "ERROR in wavepump::<function>(): ". */
#define WAVEPUMP_NAME "FPGA Driver"
#define WAVEPUMP_SRC  "wavepump"

/* Register block, 16-bit registers in the processor's byte order. */
#define FPGA_REG_REVISION        0x00
#define FPGA_REG_CPLD_REVISION   0x02
/* fpga_isr handles only the bits set here and also in INT_MASK, and acknowledges a cause by
   writing its bit back to this register. */
#define FPGA_REG_INT_STATUS      0x04
#define FPGA_REG_INT_MASK        0x06
#define FPGA_REG_FIFO_COUNT      0x08
#define FPGA_REG_HOLDOFF_THRESH  0x0a
#define FPGA_REG_EMPTY_THRESH    0x0c
#define FPGA_REG_FULL_THRESH     0x0e
#define FPGA_REG_LOW_THRESH      0x10
#define FPGA_REG_HIGH_THRESH     0x12
/* fpga_set_pfd_release clears FPGA_FIFO_CTRL_HOLD here in the same interrupts-off section that
   writes the release time. */
#define FPGA_REG_FIFO_CONTROL    0x14
#define FPGA_REG_RESET_CONTROL   0x16
#define FPGA_REG_FLASH_CONTROL   0x18
#define FPGA_REG_TESTPOINTS      0x1a
#define FPGA_REG_FLOAT_SCALAR    0x1c
#define FPGA_REG_DAC             0x1e
#define FPGA_REG_DAC_LOAD        0x20
/* Bits as the shown code uses them: 0x0007 clock mode, 0x0030 counter select with 0x0040 set
   alongside it, 0x0700 clock presence, 0x6000 driven clock, 0x8000 strobe. */
#define FPGA_REG_CLOCK_CONTROL   0x22
/* Read as a pair after read_counter writes the select, and combined as (high << 16) | low. */
#define FPGA_REG_COUNT_HIGH      0x24
#define FPGA_REG_COUNT_LOW       0x26
/* For timer n (0 to 3): mode bit 0x80 >> n, enable bit 0x08 >> n and expired bit 0x800 >> n, so
   0x0f00 holds all four expired flags. */
#define FPGA_REG_WDT_CONTROL     0x28
#define FPGA_REG_WDT_COUNT       0x2a
/* Timer n's compare register sits at this offset + 2 * n, which covers 0x2c to 0x32 for n up to 3. */
#define FPGA_REG_WDT_COMPARE0    0x2c
/* config_fracdiv writes each word to DIVIDER_DATA first and only then writes its index here. */
#define FPGA_REG_DIVIDER_ADDRESS 0x34
#define FPGA_REG_DIVIDER_DATA    0x36
/* Each 32-bit PFD time is split into an upper and a lower half, and the high register is always
   written first, with interrupts off. */
#define FPGA_REG_PFD_START_HIGH  0x38
#define FPGA_REG_PFD_START_LOW   0x3a
#define FPGA_REG_PFD_REL_HIGH    0x3c
#define FPGA_REG_PFD_REL_LOW     0x3e
#define FPGA_REGS_SIZE           0x10000

/* Int Status / Int Mask bits */
#define FPGA_INT_FIFO_GOOD_LOW   0x001
#define FPGA_INT_FIFO_EMPTY      0x002
#define FPGA_INT_FIFO_GOOD_HIGH  0x004
#define FPGA_INT_VCXO_COUNT      0x080
#define FPGA_INT_WDT             0x100
#define FPGA_INT_REF_COUNT       0x200
#define FPGA_INT_CLOCK_CHANGE    0x400
/* FPGA_INT_CLOCK_CHANGE | FPGA_INT_WDT | FPGA_INT_FIFO_GOOD_HIGH | FPGA_INT_FIFO_GOOD_LOW. The
   count interrupts stay off until fpga_count_interrupts enables them, and FIFO_EMPTY stays off
   until a good-level interrupt arms it. */
#define FPGA_INT_MASK_AT_LOAD    0x0505

#define FPGA_FIFO_CTRL_READ      0x0001
#define FPGA_FIFO_CTRL_READ2     0x0002
#define FPGA_FIFO_CTRL_HOLD      0x0200
#define FPGA_RESET_PULSE         0x8000

/* Start-up values of the registers */
#define FPGA_HIGH_THRESH_AT_LOAD 0x1f00
#define FPGA_LOW_THRESH_AT_LOAD  0x1e00
#define FPGA_EMPTY_THRESH_AT_LOAD 0x0600
#define FPGA_TESTPOINTS_AT_LOAD  0x07ff
#define FPGA_DAC_MID_SCALE       0x7fff /* the VCXO in the middle of its range */
/* fpga_set_dac ORs this bit into DAC_LOAD after it writes the DAC value. */
#define FPGA_DAC_LOAD_STROBE     0x8000
/* Strobe, driven clock the external 10 MHz, clock mode 0 */
#define FPGA_CLOCK_CONTROL_AT_LOAD (0x8000 | FPGA_DRIVEN_CLOCK_EXT10)
/* Both dividers start dividing by 7430385 + 215/441, patterns 1 and 1. */
#define FPGA_FRACDIV_DIV_AT_LOAD 7430385
#define FPGA_FRACDIV_NUM_AT_LOAD 215
#define FPGA_FRACDIV_DEN_AT_LOAD 441
/* config_fracdiv treats unit 0 as the VCXO divider (words 0x10 to 0x14) and any nonzero unit as
   the reference divider (words 0x18 to 0x1c). */
#define FPGA_FRACDIV_UNIT_VCXO   0
#define FPGA_FRACDIV_UNIT_REF    8

#define FPGA_IRQ                 25
#define FPGA_DMA_IRQ             5
#define FPGA_DMA_CHANNEL         0
#define FPGA_IRQ_PIN             17
#define FPGA_OUTPUT_PIN          18

/* The event ring keeps one slot empty to tell full from empty, so it holds at most 15 records. */
#define FPGA_INFO_QUEUE_LEN      16
#define FPGA_DMA_CHUNK_MAX       129600 /* 64800 16-bit transfers */
#define FPGA_RING_SPARE          32

/* The device record is shared by the file operations, the interrupt handler and the ring
   functions. */
struct fpga_dev {
	/* While this is zero, add_fpga_info drops records and reports no error, so no records queue
	   while the device is closed. */
	unsigned int open_count;
	int major;
	int minor;
	/* Serialises fpga_read and fpga_poll over the event ring. The interrupt side never takes this
	   semaphore and disables interrupts instead. */
	struct semaphore sem;
	struct fasync_struct *async_queue;
	unsigned int async_err;
	unsigned long fpga_regs_phys;
	unsigned long fpga_regs;
	/* Software copy of INT_MASK. Handlers edit it, and it reaches the FPGA only through
	   fpga_write_int_mask, which fpga_isr calls at its end. */
	u16 int_mask;
	unsigned long fifo_ptr;
	unsigned long fifo_ptr_phys;
	unsigned long packet_size;
	unsigned long max_packets;
	unsigned long fifo_offset;
	unsigned long fifo_repeats;
	unsigned long num_packets;
	unsigned long wrptr;
	unsigned long rdptr;
	int fpga_irq_active;
	int fpga_dma_irq_active;
	unsigned long packet_offset;
	int dma_in_progress;
	unsigned long dma_size;
	unsigned int wdt_select;
	fpga_fracdiv_t fpga_fracdiv;
	/* The ring is empty when fpga_info_wptr equals fpga_info_rptr. add_fpga_info moves only the
	   write index and fpga_read moves only the read index, each modulo FPGA_INFO_QUEUE_LEN. */
	fpga_info_t fpga_info_fifo[FPGA_INFO_QUEUE_LEN];
	u16 fpga_info_wptr;
	u16 fpga_info_rptr;
	/* Scratch record that the interrupt paths fill with interrupts off and pass to add_fpga_info,
	   which copies it into the ring. */
	fpga_info_t dpll_update;
	/* add_fpga_info wakes this queue for each record it queues; fpga_poll waits on it and on outq. */
	wait_queue_head_t inq;
	wait_queue_head_t outq;
	int dsp_dma_in_progress;
	unsigned int partial_samples;
	int clear_fifo_buffer;
	s16 clear_fifo_buffer_i;
	s16 clear_fifo_buffer_q;
	/* The ring region is mapped once, at load, at its largest size. */
	unsigned long fifo_map_size;
};

/* Load parameters */
extern long ferrow_fifo_addr;
extern long ferrow_fifo_size;
extern long ferrow_packet_size;
extern long ferrow_fpga_addr;
extern long ferrow_fifo_offset;

/* WP_TRACE prints only when trace_level is greater than the message's level, so level 0 messages
   need trace_level 1 or more. */
extern int trace_level;
extern fpga_dev_t *fpga_device;

#define WP_TRACE(level, args...) \
	do { if (trace_level > (level)) printk(args); } while (0)
#define WP_ERROR(func, args...) \
	do { printk("ERROR in %s::%s(): ", WAVEPUMP_SRC, func); printk(args); } while (0)

/* Registers */
u16 fpga_reg_read(fpga_dev_t *dev, unsigned int off);
void fpga_reg_write(fpga_dev_t *dev, unsigned int off, u16 value);
/* Every shown caller calls this with interrupts disabled. */
void fpga_write_int_mask(fpga_dev_t *dev);
void fpga_reset_pulse(fpga_dev_t *dev);

/* Frame */
void async_error(fpga_dev_t *dev, unsigned int bits);
void fifo_enable_read(void);
void fifo_disable_read(void);
void hexdump(unsigned char *ptr, int count);

/* Ring */
int fifo_map_region(fpga_dev_t *dev);
void fifo_unmap_region(fpga_dev_t *dev);
void fifo_map_if_unmapped(fpga_dev_t *dev);
void fifo_setup_dma(void);
unsigned long fifo_get_rdptr_phys_int(fpga_dev_t *dev);
unsigned long fifo_get_rdptr_phys(fpga_dev_t *dev);
unsigned long fifo_get_rdptr_virt_int(fpga_dev_t *dev);
unsigned long fifo_get_rdptr_virt(fpga_dev_t *dev);
int fifo_rd_packet(fpga_dev_t *dev);
int dma_transfer(fpga_dev_t *dev);
int dma_transfer_int(fpga_dev_t *dev);
void dma_complete_interrupt(int irq, void *dev_id, struct pt_regs *regs);
unsigned int fifo_samples_queued(fpga_dev_t *dev);
int fifo_set_packet_size(fpga_dev_t *dev, unsigned long size);

/* Events and clocks */
int add_fpga_info(fpga_dev_t *dev, fpga_info_t *info);
void fpga_isr(int irq, void *dev_id, struct pt_regs *regs);
int config_fracdiv(fpga_dev_t *dev, fpga_fracdiv_t *config);
ssize_t fpga_read(struct file *file, char *buf, size_t count, loff_t *ppos);
unsigned int fpga_poll(struct file *file, poll_table *wait);
int fpga_fasync(int fd, struct file *file, int mode);
void fpga_set_clock_mode(fpga_dev_t *dev, unsigned long mode);
void fpga_clock_strobe(fpga_dev_t *dev);
void fpga_set_driven_clock(fpga_dev_t *dev, unsigned long clock);
u16 fpga_clock_presence(fpga_dev_t *dev);
u32 fpga_read_pfd_count(fpga_dev_t *dev);
void fpga_set_pfd_start(fpga_dev_t *dev, u32 t);
void fpga_set_pfd_release(fpga_dev_t *dev, u32 t);
void fpga_set_dac(fpga_dev_t *dev, unsigned long v);
void fpga_count_interrupts(fpga_dev_t *dev, int on);

/* ioctl */
int fpga_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg);

#endif /* FERROW_WAVEPUMP_DEV_H */
