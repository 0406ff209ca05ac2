/*
 * wavepump_ioctl.c - the commands of /dev/fpga_if. Every known command
 * returns 0, except that a user pointer that cannot be reached gives -EFAULT
 * and changes nothing, and a packet size that is not whole samples is
 * refused with -EINVAL.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <asm/system.h>
#include <asm/uaccess.h>

#include "wavepump_dev.h"
#include <pinctl.h>

/* put_user gives non-zero when the user word cannot be written. That becomes -EFAULT, which is how
   every GET command reports a bad pointer. */
static int store_word(unsigned long arg, unsigned int value)
{
	return put_user(value, (unsigned int *)arg) ? -EFAULT : 0;
}

/* Reports the error word and clears only what was reported, so bits raised
 * while the copy ran are kept for the next call. */
static int get_async_err(fpga_dev_t *dev, unsigned long arg)
{
	unsigned long flags;
	unsigned int bits;

	/* The word is read with interrupts off so the snapshot is one consistent value; the copy to
	   user space runs after interrupts are back on. */
	save_flags(flags);
	cli();
	bits = dev->async_err;
	restore_flags(flags);
	/* A failed copy returns before anything is cleared, so the next good call sees the same bits. */
	if (store_word(arg, bits))
		return -EFAULT;
	save_flags(flags);
	cli();
	dev->async_err &= ~bits;
	restore_flags(flags);
	return 0;
}

static int configure_divider(fpga_dev_t *dev, unsigned long arg)
{
	fpga_fracdiv_t setting;

	/* Whole record first: a partial copy must not program a divider. */
	if (copy_from_user(&setting, (void *)arg, sizeof(setting)))
		return -EFAULT;
	/* The setting is kept in the device record, and config_fracdiv is given that stored copy, not
	   the one on the stack. */
	dev->fpga_fracdiv = setting;
	config_fracdiv(dev, &dev->fpga_fracdiv);
	return 0;
}

/* This is a read-modify-write with interrupts off, so no other write to the register can land
   between the read and the write and be lost. */
static void set_bit_of(fpga_dev_t *dev, unsigned int reg, u16 bit, int on)
{
	unsigned long flags;
	u16 v;

	save_flags(flags);
	cli();
	v = fpga_reg_read(dev, reg);
	fpga_reg_write(dev, reg, on ? (v | bit) : (v & ~bit));
	restore_flags(flags);
}

static void set_fifo_control(fpga_dev_t *dev, unsigned long value)
{
	unsigned long flags;
	u16 v;

	save_flags(flags);
	cli();
	v = fpga_reg_read(dev, FPGA_REG_FIFO_CONTROL);
	/* Bits 0-1 keep their hardware value and bits 2-15 come from the argument. With 0x0001 in the
	   register, 0xffff gives 0xfffd and 0x0200 gives 0x0201. */
	fpga_reg_write(dev, FPGA_REG_FIFO_CONTROL, (v & 0x0003) | (value & 0xfffc));
	restore_flags(flags);
}

/* Codes not listed give -ENOTTY. Commands that take a plain value never touch user memory, so only
   the store and copy commands can fail with -EFAULT. */
static int run_command(fpga_dev_t *dev, unsigned int cmd, unsigned long arg)
{
	switch (cmd) {
	case FPGA_IOCTL_TRACE_LEVEL:
		WP_TRACE(8, "FPGA_IOCTL_TRACE_LEVEL ...\n");
		trace_level = (int)arg;
		return 0;
	case FPGA_IOCTL_GET_ASYNC_ERR:
		WP_TRACE(8, "FPGA_IOCTL_GET_ASYNC_ERR ...\n");
		return get_async_err(dev, arg);
	case FPGA_IOCTL_TESTY_ASYNC_ERR:
		WP_TRACE(8, "FPGA_IOCTL_TESTY_ASYNC_ERR ...\n");
		async_error(dev, 0);
		return 0;
	case FPGA_IOCTL_GET_FIFO_PKTS:
		WP_TRACE(8, "FPGA_IOCTL_GET_FIFO_PKTS ...\n");
		return store_word(arg, (unsigned int)dev->num_packets);
	case FPGA_IOCTL_GET_HW_FIFO_COUNT:
		WP_TRACE(8, "FPGA_IOCTL_GET_HW_FIFO_COUNT ...\n");
		return store_word(arg, fpga_reg_read(dev, FPGA_REG_FIFO_COUNT));
	case FPGA_IOCTL_SET_TESTPOINT:
		fpga_set_testpoint_bit((int)arg, 1);
		return 0;
	case FPGA_IOCTL_CLR_TESTPOINT:
		fpga_set_testpoint_bit((int)arg, 0);
		return 0;
	case FPGA_IOCTL_WDT_SELECT:
		/* Values above 3 are ignored and the previous selection stays. KICK, MODE and ENABLE act
		   on whichever watchdog is selected. */
		if (arg <= 3)
			dev->wdt_select = (unsigned int)arg;
		return 0;
	case FPGA_IOCTL_WDT_KICK:
		fpga_kick_wdt(dev, dev->wdt_select, (unsigned int)arg);
		return 0;
	case FPGA_IOCTL_WDT_MODE:
		fpga_set_wdt_mode(dev, dev->wdt_select, (unsigned int)arg);
		return 0;
	case FPGA_IOCTL_WDT_ENABLE:
		fpga_enable_wdt(dev, dev->wdt_select, (unsigned int)arg);
		return 0;
	case FPGA_IOCTL_FIFO_ENABLE_READ:
		fifo_enable_read();
		return 0;
	case FPGA_IOCTL_FIFO_DISABLE_READ:
		fifo_disable_read();
		return 0;
	case FPGA_IOCTL_FIFO_RESET:
		/* The ring is mapped first if needed, then reset, then reading is turned off, so reading
		   is off after this command whatever its state before. */
		fifo_map_if_unmapped(dev);
		fifo_reset(dev);
		fifo_disable_read();
		return 0;
	case FPGA_IOCTL_CLOCK_STROBE:
		fpga_clock_strobe(dev);
		return 0;
	case FPGA_IOCTL_SET_DAC:
		fpga_set_dac(dev, arg);
		return 0;
	case FPGA_IOCTL_SET_CLOCK_MODE:
		fpga_set_clock_mode(dev, arg);
		return 0;
	case FPGA_IOCTL_CONFIG_FRACDIV:
		return configure_divider(dev, arg);
	case FPGA_IOCTL_SET_PIN18:
		/* Any non-zero argument drives the pin high. */
		gpio_setval(FPGA_OUTPUT_PIN, arg != 0);
		return 0;
	case FPGA_IOCTL_SET_DRIVEN_CLOCK:
		fpga_set_driven_clock(dev, arg);
		return 0;
	case FPGA_IOCTL_GET_CLOCK_STATUS:
		return store_word(arg, fpga_clock_presence(dev));
	case FPGA_IOCTL_DPLL_INT_ENABLE:
		fpga_count_interrupts(dev, arg != 0);
		return 0;
	case FPGA_IOCTL_GET_SAMPLES_QUEUED:
		return store_word(arg, fifo_samples_queued(dev));
	case FPGA_IOCTL_GET_PFD_COUNT:
		return store_word(arg, fpga_read_pfd_count(dev));
	case FPGA_IOCTL_SET_REG38:
		fpga_set_pfd_start(dev, (u32)arg);
		return 0;
	case FPGA_IOCTL_SET_REG3C:
		fpga_set_pfd_release(dev, (u32)arg);
		return 0;
	case FPGA_IOCTL_TESTPOINT_BIT15:
		set_bit_of(dev, FPGA_REG_TESTPOINTS, 0x8000, arg != 0);
		return 0;
	case FPGA_IOCTL_SET_PACKET_SIZE:
		return fifo_set_packet_size(dev, arg);
	case FPGA_IOCTL_SET_FIFO_CONTROL:
		set_fifo_control(dev, arg);
		return 0;
	case FPGA_IOCTL_GET_REVISION:
		return store_word(arg, fpga_reg_read(dev, FPGA_REG_REVISION));
	case FPGA_IOCTL_SET_CLEAR_FIFO:
		dev->clear_fifo_buffer = (int)arg;
		return 0;
	case FPGA_IOCTL_SET_CLEAR_I:
		dev->clear_fifo_buffer_i = (s16)(arg & 0xffff);
		return 0;
	case FPGA_IOCTL_SET_CLEAR_Q:
		dev->clear_fifo_buffer_q = (s16)(arg & 0xffff);
		return 0;
	case FPGA_IOCTL_SET_FLASH_BIT3:
		set_bit_of(dev, FPGA_REG_FLASH_CONTROL, 0x0008, arg != 0);
		return 0;
	default:
		return -ENOTTY;
	}
}

int fpga_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg)
{
	fpga_dev_t *dev = file->private_data;
	int rc;

	(void)inode;
	/* Commands are serialised on dev->sem. An interrupted wait returns -ERESTARTSYS without
	   running anything. */
	if (down_interruptible(&dev->sem))
		return -ERESTARTSYS;
	WP_TRACE(8, "fpga_ioctl() ...\n");
	rc = run_command(dev, cmd, arg);
	/* run_command always returns rather than leaving early, so the semaphore is released on every
	   path, including -ENOTTY and -EFAULT. */
	up(&dev->sem);
	return rc;
}
