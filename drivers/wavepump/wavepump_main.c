/*
 * wavepump_main.c - the FPGA module's frame: load parameters, load and
 * unload, open, release and write, the /proc entries, test points, FIFO read
 * control and the asynchronous error word.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/init.h>
#include <linux/fs.h>
#include <linux/proc_fs.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/errno.h>
#include <linux/interrupt.h>
#include <asm/io.h>
#include <asm/system.h>

#include "wavepump_dev.h"
#include <pinctl.h>

/* Sets up and tears down the wavepump FPGA driver. init_module checks the load parameters,
   registers a character device and three /proc entries, and maps the FPGA registers. It then maps
   and resets the sample ring, sets up the DMA channel, installs the FPGA and DMA interrupt
   handlers and programs the FPGA's start-up values. cleanup_module stops the hardware before
   undoing the rest. Everything works on one device structure, reached through fpga_device, whose
   registers are read and written 16 bits at a time, big-endian. Registers and fields that
   interrupt paths also change are touched with local interrupts disabled. */
long ferrow_fifo_addr = 0x01e00000;
long ferrow_fifo_size = 7;
long ferrow_packet_size = 0x43800;
long ferrow_fpga_addr = 0x70000000;
long ferrow_fifo_offset = 0x18;
MODULE_PARM(ferrow_fifo_addr, "l");
MODULE_PARM(ferrow_fifo_size, "l");
MODULE_PARM(ferrow_packet_size, "l");
MODULE_PARM(ferrow_fpga_addr, "l");
MODULE_PARM(ferrow_fifo_offset, "l");
MODULE_LICENSE("GPL");

int trace_level;
/* The one device; NULL until init_module has mapped its registers, and NULL again from the start
   of unload or a failed load. The open, /proc, FIFO-control and test-point paths check for NULL
   first. */
fpga_dev_t *fpga_device;

/* Offsets are in bytes from the mapped base, so consecutive 16-bit registers are 2 apart, as in
   the /proc dump. */
u16 fpga_reg_read(fpga_dev_t *dev, unsigned int off)
{
	return in_be16((volatile u16 *)(dev->fpga_regs + off));
}

void fpga_reg_write(fpga_dev_t *dev, unsigned int off, u16 value)
{
	out_be16((volatile u16 *)(dev->fpga_regs + off), value);
}

/* Writes the cached dev->int_mask to the hardware, so callers change the field first and then call
   this. */
void fpga_write_int_mask(fpga_dev_t *dev)
{
	fpga_reg_write(dev, FPGA_REG_INT_MASK, dev->int_mask);
}

/* Two writes set and then clear the reset bit; every other bit of the register keeps the value
   read before the pulse. */
void fpga_reset_pulse(fpga_dev_t *dev)
{
	u16 v = fpga_reg_read(dev, FPGA_REG_RESET_CONTROL);

	fpga_reg_write(dev, FPGA_REG_RESET_CONTROL, v | FPGA_RESET_PULSE);
	fpga_reg_write(dev, FPGA_REG_RESET_CONTROL, v & ~FPGA_RESET_PULSE);
}

/* Bits already set stay set. Interrupts are off around the OR because other paths set bits in the
   same word with interrupts disabled. */
void async_error(fpga_dev_t *dev, unsigned int bits)
{
	unsigned long flags;

	save_flags(flags);
	cli();
	dev->async_err |= bits;
	restore_flags(flags);
}

/* FIFO Control is also changed from the FPGA interrupt handler. */
static void fifo_control_update(u16 clear, u16 set)
{
	fpga_dev_t *dev = fpga_device;
	unsigned long flags;
	u16 v;

	/* Before load has published the device, or after unload has cleared it, there are no registers
	   to touch, so the call does nothing. */
	if (!dev)
		return;
	save_flags(flags);
	cli();
	/* Clear bits are removed before set bits are added, so a bit named in both ends up set. */
	v = fpga_reg_read(dev, FPGA_REG_FIFO_CONTROL);
	fpga_reg_write(dev, FPGA_REG_FIFO_CONTROL, (v & ~clear) | set);
	restore_flags(flags);
}

void fifo_enable_read(void)
{
	/* Lifts the hold and sets the read bit; READ2 is left as it is. */
	fifo_control_update(FPGA_FIFO_CTRL_HOLD, FPGA_FIFO_CTRL_READ);
}

void fifo_disable_read(void)
{
	/* Clears both read bits and sets the hold: the state that open and start-up leave the FIFO in
	   until reading is enabled. */
	fifo_control_update(FPGA_FIFO_CTRL_READ | FPGA_FIFO_CTRL_READ2, FPGA_FIFO_CTRL_HOLD);
}

void fpga_set_testpoint_bit(int n, int on)
{
	fpga_dev_t *dev = fpga_device;
	unsigned long flags;
	u16 v;

	/* Test points are numbered from the top bit: n 0 drives 0x80 and n 7 drives 0x01. Any other n
	   is ignored. */
	if (!dev || n < 0 || n > 7)
		return;
	save_flags(flags);
	cli();
	v = fpga_reg_read(dev, FPGA_REG_TESTPOINTS);
	if (on)
		v |= 0x80 >> n;
	else
		v &= ~(0x80 >> n);
	fpga_reg_write(dev, FPGA_REG_TESTPOINTS, v);
	restore_flags(flags);
}

void hexdump(unsigned char *ptr, int count)
{
	char hex[16 * 3 + 1];
	char text[16 + 1];
	int line, i;

	/* Prints 16 bytes per line, as hex and then as text. Bytes from 0x21 to 0x7e print as
	   themselves and all others as dots. A count of 20 gives one full line and one line of 4; a
	   count of 0 prints nothing. */
	for (line = 0; line < count; line += 16) {
		int n = count - line < 16 ? count - line : 16;

		hex[0] = '\0';
		for (i = 0; i < n; i++) {
			unsigned char c = ptr[line + i];

			sprintf(hex + 3 * i, " %02x", c);
			text[i] = (c >= 0x21 && c <= 0x7e) ? c : '.';
		}
		text[n] = '\0';
		/* The address shown is the kernel virtual address cut to 32 bits; %-48s pads a short last
		   line so its text column lines up. */
		printk("%08x: %-48s | %-16s\n", (unsigned int)(unsigned long)(ptr + line), hex, text);
	}
}

/* --- /proc ------------------------------------------------------------- */

static int proc_finish(char *page, char **start, off_t off, int count, int *eof, int len)
{
	*eof = 1;
	/* The whole text is built on every call and the caller's window is cut out of it. With len
	   300, off 100 and count 1024 it returns 200 bytes starting at page + 100; an offset at or
	   past the end returns 0. */
	if (off >= len)
		return 0;
	*start = page + off;
	len -= off;
	return len > count ? count : len;
}

/* snprintf returns the length it wanted once the page fills, so len can pass PAGE_SIZE; the guard
   then skips further lines, and the caller clamps len. */
#define PROC_LINE(fmt, args...) \
	do { if (len < (int)PAGE_SIZE) len += snprintf(page + len, PAGE_SIZE - len, fmt, ## args); } while (0)

static int read_proc_fpga_info(char *page, char **start, off_t off, int count, int *eof, void *data)
{
	/* One label per register, in register order: label i prints the register at byte offset 2 * i. */
	static const char *const labels[] = {
		" Revision ID:         0x%04x\n", " CPLD Revision:       0x%04x\n",
		" Int Status:          0x%04x\n", " Int Mask:            0x%04x\n",
		" FIFO Count:          0x%04x\n", " Holdoff Threshold:   0x%04x\n",
		" Empty Threshold:     0x%04x\n", " Full Threshold:      0x%04x\n",
		" Low Threshold:       0x%04x\n", " High Threshold:      0x%04x\n",
		" FIFO Control:        0x%04x\n", " Reset Control:       0x%04x\n",
		" FLASH Control:       0x%04x\n", " Testpoints:          0x%04x\n",
		" Floating Pt Scalar:  0x%04x\n",
	};
	fpga_dev_t *dev = fpga_device;
	unsigned long flags;
	int len = 0;
	int i;

	(void)data;
	WP_TRACE(8, "read_proc_fpga_info() ...\n");
	if (!dev) {
		printk("ERROR: read_proc_fpga_info() the device is NULL.\n");
		return -ENXIO;
	}
	/* Interrupts stay off over the whole dump, so the ring counters and the registers are read at
	   the same moment. */
	save_flags(flags);
	cli();
	PROC_LINE("FERROW FPGA Proc Entry\n");
	PROC_LINE(" Major: %d Minor: %d\n", dev->major, dev->minor);
	PROC_LINE(" Open Count:          %d\n", dev->open_count);
	PROC_LINE(" FIFO Count:          %d\n", (int)dev->num_packets);
	PROC_LINE(" ferrow_fifo_addr:    %d\n", (int)ferrow_fifo_addr);
	PROC_LINE(" ferrow_fifo_size:    %d\n", (int)ferrow_fifo_size);
	PROC_LINE(" ferrow_packet_size:  %d %d\n", (int)ferrow_packet_size, (int)dev->packet_size);
	PROC_LINE(" ferrow_fpga_addr:    %d\n", (int)ferrow_fpga_addr);
	PROC_LINE(" pointers:            %d %d %d (%d)\n", (int)dev->wrptr, (int)dev->rdptr,
		  (int)dev->num_packets, (int)dev->fifo_repeats);
	PROC_LINE("FPGA Registers:\n");
	for (i = 0; i < (int)(sizeof(labels) / sizeof(labels[0])); i++)
		PROC_LINE(labels[i], fpga_reg_read(dev, 2 * i));
	PROC_LINE("DMA channel %d (0x%08x TC: %d)\n", FPGA_DMA_CHANNEL,
		  (unsigned int)ppc4xx_get_dma_status(), ppc4xx_get_dma_residue(FPGA_DMA_CHANNEL));
	restore_flags(flags);
	/* The clamp covers the case where the last line was cut short at the page end. */
	return proc_finish(page, start, off, count, eof, len > (int)PAGE_SIZE ? (int)PAGE_SIZE : len);
}

/* Reading either flash /proc entry performs the switch. Bit 0x0004 of the flash control register
   is set or cleared, other bits are kept, and the returned text describes the change. Every read
   repeats the switch. */
static int flash_write_switch(char *page, char **start, off_t off, int count, int *eof, int enable)
{
	fpga_dev_t *dev = fpga_device;
	const char *text = enable ? "Enabling FLASH write access\n" : "Disabling FLASH write access\n";
	u16 v;

	if (!dev) {
		printk("ERROR: read_proc_fpga_info() the device is NULL.\n");
		return -ENXIO;
	}
	v = fpga_reg_read(dev, FPGA_REG_FLASH_CONTROL);
	fpga_reg_write(dev, FPGA_REG_FLASH_CONTROL, enable ? (v | 0x0004) : (v & ~0x0004));
	strcpy(page, text);
	return proc_finish(page, start, off, count, eof, strlen(text));
}

static int read_proc_flash_enable(char *page, char **start, off_t off, int count, int *eof, void *data)
{
	(void)data;
	return flash_write_switch(page, start, off, count, eof, 1);
}

static int read_proc_flash_disable(char *page, char **start, off_t off, int count, int *eof, void *data)
{
	(void)data;
	return flash_write_switch(page, start, off, count, eof, 0);
}

/* --- file operations ---------------------------------------------------- */

static int fpga_open(struct inode *inode, struct file *file)
{
	fpga_dev_t *dev = fpga_device;

	(void)inode;
	if (!dev) {
		printk("ERROR: fpga_open() device is NULL.\n");
		return -ENXIO;
	}
	/* init_module holds this semaphore until the hardware is started, so an open during load waits
	   here instead of seeing a half-set-up device. */
	if (down_interruptible(&dev->sem))
		return -ERESTARTSYS;
	/* Only one opener at a time; a second open fails with -ENODEV. */
	if (dev->open_count) {
		printk("ERROR: fpga_open() device count is non-zero.\n");
		up(&dev->sem);
		return -ENODEV;
	}
	dev->open_count++;
	file->private_data = dev;
	WP_TRACE(8, "fpga_open(0x%08x) ...\n", (unsigned int)(unsigned long)dev);
	/* Each open resets the FPGA and holds the FIFO, so a new client starts with reading stopped
	   until it enables it. */
	fpga_reset_pulse(dev);
	fifo_disable_read();
	up(&dev->sem);
	return 0;
}

static int fpga_release(struct inode *inode, struct file *file)
{
	fpga_dev_t *dev = file->private_data;

	(void)inode;
	WP_TRACE(8, "fpga_close(0x%08x / 0x%08x) ...\n", (unsigned int)(unsigned long)file,
		 (unsigned int)(unsigned long)dev);
	/* private_data was set by fpga_open; a zero count here means a release without a matching
	   open. */
	if (!dev || dev->open_count == 0) {
		printk("ERROR: fpga_close() device open count is zero\n");
		return -EFAULT;
	}
	/* Takes this file off the async notification list before the count drops. */
	fpga_fasync(-1, file, 0);
	dev->open_count--;
	return 0;
}

/* The data is discarded; the log line is the only effect, and the full count is returned. */
static ssize_t fpga_write(struct file *file, const char *buf, size_t count, loff_t *ppos)
{
	(void)file;
	(void)buf;
	(void)ppos;
	printk("ERROR: fpga_write() FPGA cannot be written.\n");
	return count;
}

static struct file_operations fpga_fops = {
	owner:   THIS_MODULE,
	read:    fpga_read,
	write:   fpga_write,
	poll:    fpga_poll,
	ioctl:   fpga_ioctl,
	open:    fpga_open,
	release: fpga_release,
	fasync:  fpga_fasync,
};

/* --- load and unload ---------------------------------------------------- */

static int check_parameters(void)
{
	/* The first slot starts this many bytes into the region, and the mapping has only
	   FPGA_RING_SPARE bytes beyond the slots. A larger offset would run the last slot past the
	   mapping. */
	if (ferrow_fifo_offset < 0 || ferrow_fifo_offset > FPGA_RING_SPARE) {
		WP_ERROR("init_module", "ferrow_fifo_offset %ld is out of range (0 to %d)\n",
			 ferrow_fifo_offset, FPGA_RING_SPARE);
		return -EINVAL;
	}
	/* fifo_reset counts two fill slots as queued, so with two slots the ring would already be full
	   and the writer would get no slot. */
	if (ferrow_fifo_size < 3) {
		WP_ERROR("init_module", "ferrow_fifo_size %ld is too small (at least 3)\n", ferrow_fifo_size);
		return -EINVAL;
	}
	/* A sample is 4 bytes (16-bit Q and I), so a slot must hold whole samples. */
	if (ferrow_packet_size < 4 || (ferrow_packet_size & 3)) {
		WP_ERROR("init_module", "ferrow_packet_size %ld is not a non-zero multiple of 4\n",
			 ferrow_packet_size);
		return -EINVAL;
	}
	/* Guards the product packet_size * fifo_size + FPGA_RING_SPARE, which fifo_map_region
	   computes, against wrapping in unsigned long. */
	if ((unsigned long)ferrow_packet_size > (~0UL - FPGA_RING_SPARE) / (unsigned long)ferrow_fifo_size) {
		WP_ERROR("init_module", "ring of %ld slots of %ld bytes is too large\n",
			 ferrow_fifo_size, ferrow_packet_size);
		return -EINVAL;
	}
	return 0;
}

static void program_divider(fpga_dev_t *dev, int unit)
{
	fpga_fracdiv_t setting;

	/* Zeroed first, so fields not set below reach config_fracdiv as 0. */
	memset(&setting, 0, sizeof(setting));
	setting.unit = unit;
	setting.div = FPGA_FRACDIV_DIV_AT_LOAD;
	setting.num = FPGA_FRACDIV_NUM_AT_LOAD;
	setting.den = FPGA_FRACDIV_DEN_AT_LOAD;
	setting.high = 1;
	setting.low = 1;
	config_fracdiv(dev, &setting);
	/* Only the VCXO unit's setting is kept in the device; the reference unit's is not recorded. */
	if (unit == FPGA_FRACDIV_UNIT_VCXO)
		dev->fpga_fracdiv = setting;
}

static void create_proc_entries(void)
{
	struct proc_dir_entry *entry;

	/* A failed create is skipped and leaves that entry absent; remove_proc_entries still removes
	   all three names. */
	entry = create_proc_entry("fpga_info", 0444, NULL);
	if (entry)
		entry->read_proc = read_proc_fpga_info;
	entry = create_proc_entry("flash_write_enable", 0444, NULL);
	if (entry)
		entry->read_proc = read_proc_flash_enable;
	entry = create_proc_entry("flash_write_disable", 0444, NULL);
	if (entry)
		entry->read_proc = read_proc_flash_disable;
}

static void remove_proc_entries(void)
{
	remove_proc_entry("fpga_info", NULL);
	remove_proc_entry("flash_write_enable", NULL);
	remove_proc_entry("flash_write_disable", NULL);
}

/* The FPGA interrupts nothing and the ring's DMA stands still. */
static void fpga_stop(fpga_dev_t *dev)
{
	unsigned long flags;

	save_flags(flags);
	cli();
	/* Zeroing the cached mask and writing it masks every FPGA interrupt. dma_in_progress is
	   cleared to match the stopped channel. */
	dev->int_mask = 0;
	fpga_write_int_mask(dev);
	ppc4xx_disable_dma_interrupt(FPGA_DMA_CHANNEL);
	ppc4xx_disable_dma(FPGA_DMA_CHANNEL);
	dev->dma_in_progress = 0;
	restore_flags(flags);
}

/* The registers' start-up values, the dividers and the GPIO output, once
 * both interrupt handlers are in. */
static void fpga_start(fpga_dev_t *dev)
{
	unsigned long flags;

	/* Order of steps: interrupt mask, thresholds and test points; FIFO held; DAC given its
	   mid-scale value before the load strobe; both dividers programmed before the clock control
	   register is written. */
	dev->int_mask = FPGA_INT_MASK_AT_LOAD;
	fpga_write_int_mask(dev);
	fpga_reg_write(dev, FPGA_REG_HIGH_THRESH, FPGA_HIGH_THRESH_AT_LOAD);
	fpga_reg_write(dev, FPGA_REG_LOW_THRESH, FPGA_LOW_THRESH_AT_LOAD);
	fpga_reg_write(dev, FPGA_REG_EMPTY_THRESH, FPGA_EMPTY_THRESH_AT_LOAD);
	fpga_reg_write(dev, FPGA_REG_TESTPOINTS, FPGA_TESTPOINTS_AT_LOAD);
	fifo_disable_read();
	fpga_reg_write(dev, FPGA_REG_DAC, FPGA_DAC_MID_SCALE);
	fpga_reg_write(dev, FPGA_REG_DAC_LOAD, FPGA_DAC_LOAD_STROBE);

	program_divider(dev, FPGA_FRACDIV_UNIT_REF);
	program_divider(dev, FPGA_FRACDIV_UNIT_VCXO);
	fpga_reg_write(dev, FPGA_REG_CLOCK_CONTROL, FPGA_CLOCK_CONTROL_AT_LOAD);

	/* The FPGA interrupt handler is already installed, so the mask change is made under cli. The
	   reset pulse and the write of the FIFO-empty bit to the status register then follow, as in
	   fifo_reset. */
	save_flags(flags);
	cli();
	dev->int_mask &= ~FPGA_INT_FIFO_EMPTY;
	fpga_write_int_mask(dev);
	restore_flags(flags);
	fpga_reset_pulse(dev);
	fpga_reg_write(dev, FPGA_REG_INT_STATUS, FPGA_INT_FIFO_EMPTY);

	/* Direction, open-drain setting and level 0 are set before the pin is enabled, so it is driven
	   low from the moment it is on. */
	gpio_setdir(FPGA_OUTPUT_PIN, 1);
	gpio_setod(FPGA_OUTPUT_PIN, 0);
	gpio_setval(FPGA_OUTPUT_PIN, 0);
	gpio_enable(FPGA_OUTPUT_PIN, 1);
}

int init_module(void)
{
	fpga_dev_t *dev;
	int major;
	int rc;

	trace_level = 0;
	rc = check_parameters();
	if (rc)
		goto fail;

	/* Proc entries come first and are removed last on every failure path. Their handlers check
	   fpga_device, so reads before it is set fail with -ENXIO. */
	create_proc_entries();
	/* Major 0 asks for a dynamic major, which is returned. */
	major = register_chrdev(0, WAVEPUMP_NAME, &fpga_fops);
	if (major < 0) {
		WP_ERROR("init_module", "character device could not be registered (%d)\n", major);
		rc = major;
		goto fail_chrdev;
	}
	WP_TRACE(7, "fpga_major == %d\n", major);

	rc = -ENOMEM;
	dev = kmalloc(sizeof(*dev), GFP_KERNEL);
	if (!dev) {
		WP_ERROR("setup_device", "out of memory.\n");
		goto fail_alloc;
	}
	memset(dev, 0, sizeof(*dev));
	sema_init(&dev->sem, 1);
	/* Taken at once and released only after fpga_start, so an open that finds fpga_device set
	   during load blocks until the device is ready. */
	down(&dev->sem);
	dev->major = major;
	dev->minor = 0;
	dev->async_queue = NULL;
	dev->packet_size = ferrow_packet_size;
	init_waitqueue_head(&dev->inq);
	init_waitqueue_head(&dev->outq);

	dev->fpga_regs_phys = ferrow_fpga_addr;
	dev->fpga_regs = (unsigned long)ioremap(ferrow_fpga_addr, FPGA_REGS_SIZE);
	if (!dev->fpga_regs) {
		WP_ERROR("setup_device", "fpga regs could not be assigned\n");
		goto fail_map;
	}
	WP_TRACE(5, "Ferrow FPGA at 0x%08x (phys: 0x%08x)\n", (unsigned int)dev->fpga_regs,
		 (unsigned int)dev->fpga_regs_phys);
	/* Published before the ring is set up, because fifo_disable_read in fpga_start reaches the
	   device only through fpga_device. */
	fpga_device = dev;

	dev->partial_samples = dev->packet_size / 4;
	/* The region must be mapped before fifo_reset, which fills the slots through the mapping. */
	fifo_map_region(dev);
	fifo_reset(dev);
	fifo_setup_dma();

	rc = -EBUSY;
	gpio_enable(FPGA_IRQ_PIN, 0);
	if (request_irq(FPGA_IRQ, fpga_isr, 0, "FPGA Driver FPGA Int", dev)) {
		WP_ERROR("setup_device", "interrupt %d could not be installed\n", FPGA_IRQ);
		goto fail_irq;
	}
	/* SA_INTERRUPT makes the DMA handler run with interrupts disabled. Both handlers get dev as
	   their cookie, which free_irq must match. */
	if (request_irq(FPGA_DMA_IRQ, dma_complete_interrupt, SA_INTERRUPT, "FPGA Driver DMA Int", dev)) {
		WP_ERROR("setup_device", "interrupt %d could not be installed\n", FPGA_DMA_IRQ);
		goto fail_dma_irq;
	}

	fpga_start(dev);
	up(&dev->sem);
	return 0;

/* The labels undo setup in reverse order. rc keeps the first failure's code: the check's error,
   the register failure, -ENOMEM for the allocation or mapping, or -EBUSY for an interrupt. */
fail_dma_irq:
	free_irq(FPGA_IRQ, dev);   /* nothing is unmasked yet */
fail_irq:
	/* The FPGA is masked and the channel stopped before fpga_device is cleared and the mappings
	   go. */
	fpga_stop(dev);
	fpga_device = NULL;
	fifo_unmap_region(dev);
	iounmap((void *)dev->fpga_regs);
fail_map:
	up(&dev->sem);
	kfree(dev);
fail_alloc:
	unregister_chrdev(major, WAVEPUMP_NAME);
fail_chrdev:
	remove_proc_entries();
fail:
	return rc;
}

void cleanup_module(void)
{
	fpga_dev_t *dev = fpga_device;
	int major = dev->major;

	WP_TRACE(8, "<1>Cleanup ...\n");
	/* Stop the hardware first, then let go of what may sleep. */
	fpga_stop(dev);
	free_irq(FPGA_DMA_IRQ, dev);
	free_irq(FPGA_IRQ, dev);
	/* Cleared before the mappings go, so the FIFO-control and test-point helpers, which check it,
	   stop touching registers. */
	fpga_device = NULL;
	fifo_unmap_region(dev);
	iounmap((void *)dev->fpga_regs);
	kfree(dev);
	unregister_chrdev(major, WAVEPUMP_NAME);
	remove_proc_entries();
}

/* Lets other modules drive test points; calls do nothing while no device is loaded. */
EXPORT_SYMBOL(fpga_set_testpoint_bit);
