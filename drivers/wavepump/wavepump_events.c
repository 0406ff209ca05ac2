/*
 * wavepump_events.c - the FPGA interrupt, the event queue that the daemon
 * reads from /dev/fpga_if, the clock operations and the watchdog timers.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/string.h>
#include <linux/poll.h>
#include <linux/delay.h>
#include <linux/interrupt.h>
#include <asm/io.h>
#include <asm/system.h>
#include <asm/uaccess.h>
#include <asm/time.h>

#include "wavepump_dev.h"

/* The period the interrupt handler uses to kick an expired timer. The new compare is count +
   period, kept to 16 bits. */
#define WDT_KICK_PERIOD_ISR   60000
/* The number of kicks allowed in one watchdog pass before FPGA_INT_WDT is dropped from the mask. */
#define WDT_KICKS_BEFORE_MASK 10

/* The 64-bit time base is read as two words; a carry between the two reads
 * would pair a new upper word with an old lower one, so read the upper word
 * again and start over when it moved. */
static void read_time_base(unsigned int *msb, unsigned int *lsb)
{
	unsigned int hi, lo;

	do {
		hi = get_tbu();
		lo = get_tbl();
	} while (get_tbu() != hi);
	*msb = hi;
	*lsb = lo;
}

/* Stamps the caller's record with the time base, copies it into the ring and wakes readers, all
   with interrupts off. It returns 0 when the device is closed and the record is dropped, and -1
   when the ring is full. For example, with 16 slots, wptr 15 and rptr 0 give (15 + 1) % 16 == 0,
   which counts as full. */
int add_fpga_info(fpga_dev_t *dev, fpga_info_t *info)
{
	unsigned long flags;
	int rc = 0;

	save_flags(flags);
	cli();
	if (dev->open_count == 0)
		goto out;
	if ((dev->fpga_info_wptr + 1) % FPGA_INFO_QUEUE_LEN == dev->fpga_info_rptr) {
		WP_ERROR("add_fpga_info", "fpga_info_fifo is full\n");
		rc = -1;
		goto out;
	}
	/* The record is stamped only after a free slot is confirmed, so a rejected record keeps its
	   old timestamp. */
	read_time_base(&info->timestamp_msb, &info->timestamp_lsb);
	memcpy(&dev->fpga_info_fifo[dev->fpga_info_wptr], info, sizeof(*info));
	dev->fpga_info_wptr = (dev->fpga_info_wptr + 1) % FPGA_INFO_QUEUE_LEN;
	wake_up_interruptible(&dev->inq);
out:
	restore_flags(flags);
	return rc;
}

/* Copies whole records only: as many as are queued and fit in count. A count smaller than one
   record returns 0 and consumes nothing. ppos is ignored, so the file has no position. */
ssize_t fpga_read(struct file *file, char *buf, size_t count, loff_t *ppos)
{
	fpga_dev_t *dev = file->private_data;
	ssize_t done = 0;

	(void)ppos;
	if (down_interruptible(&dev->sem))
		return -ERESTARTSYS;
	while (count - done >= sizeof(fpga_info_t) && dev->fpga_info_rptr != dev->fpga_info_wptr) {
		/* A record is consumed only once the reader has it. */
		if (copy_to_user(buf + done, &dev->fpga_info_fifo[dev->fpga_info_rptr], sizeof(fpga_info_t))) {
			/* If at least one record was copied, a fault ends the read and returns the bytes
			   already copied; -EFAULT is returned only when nothing was copied. */
			if (done == 0)
				done = -EFAULT;
			break;
		}
		dev->fpga_info_rptr = (dev->fpga_info_rptr + 1) % FPGA_INFO_QUEUE_LEN;
		done += sizeof(fpga_info_t);
	}
	up(&dev->sem);
	return done;
}

/* Reports POLLIN | POLLRDNORM while the ring holds a record and never sets any write bits. */
unsigned int fpga_poll(struct file *file, poll_table *wait)
{
	fpga_dev_t *dev = file->private_data;
	unsigned int mask = 0;

	/* A mask, never an error code: an interrupted wait reports nothing ready. */
	if (down_interruptible(&dev->sem))
		return 0;
	poll_wait(file, &dev->inq, wait);
	poll_wait(file, &dev->outq, wait);
	if (dev->fpga_info_rptr != dev->fpga_info_wptr)
		mask |= POLLIN | POLLRDNORM;
	up(&dev->sem);
	return mask;
}

int fpga_fasync(int fd, struct file *file, int mode)
{
	fpga_dev_t *dev = file->private_data;

	/* With no device record on the file, fasync does nothing and reports success. */
	if (!dev)
		return 0;
	return fasync_helper(fd, file, mode, &dev->async_queue);
}

/* --- clock operations ---------------------------------------------------- */

static void clock_control_update(fpga_dev_t *dev, u16 keep, u16 set)
{
	unsigned long flags;
	u16 v;

	save_flags(flags);
	cli();
	/* Read-modify-write with interrupts off, so the handler's read_counter, which writes the same
	   register, cannot run between the read and the write. */
	v = fpga_reg_read(dev, FPGA_REG_CLOCK_CONTROL);
	fpga_reg_write(dev, FPGA_REG_CLOCK_CONTROL, (v & keep) | set);
	restore_flags(flags);
}

/* Selects a counter and reads it; the caller has interrupts disabled. */
static u32 read_counter(fpga_dev_t *dev, u16 select)
{
	u16 v = fpga_reg_read(dev, FPGA_REG_CLOCK_CONTROL);
	u32 hi, lo;

	/* Replaces the select bits 0x0030 with select << 4 and sets 0x0040. Select 0 is the VCXO, 1
	   the reference and 2 the PFD, so select 2 leaves 0x0060 in bits 0x0070. */
	fpga_reg_write(dev, FPGA_REG_CLOCK_CONTROL, (v & ~0x0030) | 0x0040 | (select << 4));
	hi = fpga_reg_read(dev, FPGA_REG_COUNT_HIGH);
	lo = fpga_reg_read(dev, FPGA_REG_COUNT_LOW);
	return (hi << 16) | lo;
}

/* Modes above 4 become 0. The mode replaces the low three bits and 0x8000 is set; for example,
   register 0x0303 with mode 4 becomes 0x8304. */
void fpga_set_clock_mode(fpga_dev_t *dev, unsigned long mode)
{
	if (mode > 4)
		mode = 0;
	clock_control_update(dev, 0xfff8, (u16)mode | 0x8000);
}

void fpga_clock_strobe(fpga_dev_t *dev)
{
	clock_control_update(dev, 0xffff, 0x8000);
}

/* Only bits 0x6000 of clock are used. They replace bits 0x6000 of the register, and every other
   bit is kept. */
void fpga_set_driven_clock(fpga_dev_t *dev, unsigned long clock)
{
	clock_control_update(dev, 0x9fff, (u16)(clock & 0x6000));
}

/* The presence bits are returned in place, not shifted; for example, bits 8 and 9 give 0x0300. */
u16 fpga_clock_presence(fpga_dev_t *dev)
{
	return fpga_reg_read(dev, FPGA_REG_CLOCK_CONTROL) & 0x0700;
}

u32 fpga_read_pfd_count(fpga_dev_t *dev)
{
	unsigned long flags;
	u32 count;

	save_flags(flags);
	cli();
	count = read_counter(dev, 2);
	restore_flags(flags);
	return count;
}

/* Both halves are written with interrupts off, so the handler cannot run between them. */
void fpga_set_pfd_start(fpga_dev_t *dev, u32 t)
{
	unsigned long flags;

	save_flags(flags);
	cli();
	fpga_reg_write(dev, FPGA_REG_PFD_START_HIGH, (u16)(t >> 16));
	fpga_reg_write(dev, FPGA_REG_PFD_START_LOW, (u16)(t & 0xffff));
	restore_flags(flags);
}

/* Writes the release time and clears FPGA_FIFO_CTRL_HOLD in one interrupts-off section, keeping
   the other FIFO_CONTROL bits. */
void fpga_set_pfd_release(fpga_dev_t *dev, u32 t)
{
	unsigned long flags;
	u16 v;

	save_flags(flags);
	cli();
	fpga_reg_write(dev, FPGA_REG_PFD_REL_HIGH, (u16)(t >> 16));
	fpga_reg_write(dev, FPGA_REG_PFD_REL_LOW, (u16)(t & 0xffff));
	v = fpga_reg_read(dev, FPGA_REG_FIFO_CONTROL);
	fpga_reg_write(dev, FPGA_REG_FIFO_CONTROL, v & ~FPGA_FIFO_CTRL_HOLD);
	restore_flags(flags);
}

/* Writes the value, then sets 0x8000 in DAC_LOAD by read-modify-write. Unlike the setters around
   it, this runs with interrupts enabled. */
void fpga_set_dac(fpga_dev_t *dev, unsigned long v)
{
	fpga_reg_write(dev, FPGA_REG_DAC, (u16)v);
	fpga_reg_write(dev, FPGA_REG_DAC_LOAD, fpga_reg_read(dev, FPGA_REG_DAC_LOAD) | 0x8000);
}

/* Turns both count interrupts on or off together and writes the mask immediately. */
void fpga_count_interrupts(fpga_dev_t *dev, int on)
{
	unsigned long flags;

	save_flags(flags);
	cli();
	if (on)
		dev->int_mask |= FPGA_INT_VCXO_COUNT | FPGA_INT_REF_COUNT;
	else
		dev->int_mask &= ~(FPGA_INT_VCXO_COUNT | FPGA_INT_REF_COUNT);
	fpga_write_int_mask(dev);
	restore_flags(flags);
}

/* Splits the settings into five 16-bit words and writes each to DIVIDER_DATA before writing its
   index 0x10 + base + k. For example, div 7430385 gives 0x0071 and 0x60f1, and high 1 with low 10
   gives (1 | 10) << 8 = 0x0b00. Returns -1 only for a null config. */
int config_fracdiv(fpga_dev_t *dev, fpga_fracdiv_t *config)
{
	u16 values[5];
	unsigned int base, k;

	if (!config) {
		WP_ERROR("config_fracdiv", "config == NULL\n");
		return -1;
	}
	base = config->unit == 0 ? 0 : 8;
	WP_TRACE(8, "Configuring Fractional Divider:\n");
	WP_TRACE(8, "  Unit:         %s\n", config->unit == 0 ? "VCXO" : "Reference");
	WP_TRACE(8, "  Divider:      %d\n", (int)config->div);
	WP_TRACE(8, "  Numerator:    %d\n", config->num);
	WP_TRACE(8, "  Denominator:  %d\n", config->den);
	WP_TRACE(8, "  High Pattern: %d\n", config->high);
	WP_TRACE(8, "  Low Pattern:  %d\n", config->low);
	values[0] = (u16)(config->div >> 16);
	values[1] = (u16)(config->div & 0xffff);
	values[2] = config->num;
	values[3] = config->den;
	values[4] = (u16)((config->high | config->low) << 8);
	for (k = 0; k < 5; k++) {
		fpga_reg_write(dev, FPGA_REG_DIVIDER_DATA, values[k]);
		fpga_reg_write(dev, FPGA_REG_DIVIDER_ADDRESS, (u16)(0x10 + base + k));
	}
	return 0;
}

/* --- watchdogs ------------------------------------------------------------ */

void fpga_kick_wdt(fpga_dev_t *dev, unsigned int n, unsigned int period)
{
	u16 count;

	if (!dev || n > 3)
		return;
	count = fpga_reg_read(dev, FPGA_REG_WDT_COUNT);
	WP_TRACE(5, "fpga_kick_wdt(%d:(tmr 0: %d/ cnt: %d / per: %d)) ...\n", n,
		 fpga_reg_read(dev, FPGA_REG_WDT_COMPARE0), count, period);
	fpga_reg_write(dev, FPGA_REG_WDT_COMPARE0 + 2 * n, (u16)(count + period));
}

/* Sets or clears mode bit 0x80 >> n: 0x80 for timer 0, 0x10 for timer 3. Any n above 3 is ignored. */
void fpga_set_wdt_mode(fpga_dev_t *dev, unsigned int n, unsigned int mode)
{
	u16 v;

	if (!dev || n > 3)
		return;
	WP_TRACE(5, "fpga_set_wdt_mode()...\n");
	v = fpga_reg_read(dev, FPGA_REG_WDT_CONTROL);
	if (mode)
		v |= 0x80 >> n;
	else
		v &= ~(0x80 >> n);
	fpga_reg_write(dev, FPGA_REG_WDT_CONTROL, v);
}

/* Kicks timer n with 60000 before changing enable bit 0x08 >> n, so an enabled timer starts from a
   fresh compare. Timer 1's enable bit is 0x04. */
void fpga_enable_wdt(fpga_dev_t *dev, unsigned int n, unsigned int enable)
{
	u16 v;

	if (!dev || n > 3)
		return;
	fpga_kick_wdt(dev, n, 60000);
	v = fpga_reg_read(dev, FPGA_REG_WDT_CONTROL);
	if (enable)
		v |= 0x08 >> n;
	else
		v &= ~(0x08 >> n);
	fpga_reg_write(dev, FPGA_REG_WDT_CONTROL, v);
}

/* --- the FPGA interrupt --------------------------------------------------- */

static void isr_watchdog(fpga_dev_t *dev)
{
	u16 cnt = fpga_reg_read(dev, FPGA_REG_WDT_COUNT);
	u16 ctl = fpga_reg_read(dev, FPGA_REG_WDT_CONTROL);
	int kicks = 0;

	while (ctl & 0x0f00) {
		unsigned int n = 0;
		u16 cmp;

		/* Takes the lowest-numbered expired timer first; for example, expired bits 0x0c00 pick n =
		   0. */
		while (!(ctl & (0x800 >> n)))
			n++;
		cmp = fpga_reg_read(dev, FPGA_REG_WDT_COMPARE0 + 2 * n);
		fpga_kick_wdt(dev, n, WDT_KICK_PERIOD_ISR);
		udelay(50);
		WP_ERROR("fpga_isr", "Watchdog Timer Interrupt (status: 0x%04x cnt: %d tmr%d: %d)\n",
			 ctl, cnt, n, cmp);
		/* Counts kicks across all timers in this pass. The loop also ends when the re-read control
		   register shows no expired bits. */
		if (++kicks >= WDT_KICKS_BEFORE_MASK) {
			/* Masked, not freed: the line is never released from its own handler. */
			WP_ERROR("fpga_isr", "WDT interrupts will not clear, disabling interrupt.\n");
			/* Only the software mask changes here; fpga_isr writes it to the FPGA at its end. */
			dev->int_mask &= ~FPGA_INT_WDT;
			break;
		}
		cnt = fpga_reg_read(dev, FPGA_REG_WDT_COUNT);
		ctl = fpga_reg_read(dev, FPGA_REG_WDT_CONTROL);
	}
}

/* Builds a count record with interrupts off, using counter select 0 for FPGA_COUNT_TYPE_VCXO and 1
   otherwise. It then acknowledges ack even if add_fpga_info dropped the record. */
static void isr_count(fpga_dev_t *dev, char type, u16 ack)
{
	unsigned long flags;

	save_flags(flags);
	cli();
	memset(&dev->dpll_update, 0, sizeof(dev->dpll_update));
	dev->dpll_update.dpll_update = 1;
	dev->dpll_update.count_type = type;
	dev->dpll_update.dpll_count = (int)read_counter(dev, type == FPGA_COUNT_TYPE_VCXO ? 0 : 1);
	add_fpga_info(dev, &dev->dpll_update);
	restore_flags(flags);
	fpga_reg_write(dev, FPGA_REG_INT_STATUS, ack);
}

/* Handles the bits set in both INT_STATUS and INT_MASK in a fixed order: watchdog, FIFO empty or
   good level, VCXO count, reference count, then clock change. A VCXO record therefore queues
   before a reference record from the same pass. All pending bits are written back at the end, and
   the mask is reloaded on every pass. */
void fpga_isr(int irq, void *dev_id, struct pt_regs *regs)
{
	fpga_dev_t *dev = dev_id;
	unsigned long flags;
	u16 status, mask, pending;

	(void)irq;
	(void)regs;
	WP_TRACE(9, "fpga_isr() ...\n");
	status = fpga_reg_read(dev, FPGA_REG_INT_STATUS);
	mask = fpga_reg_read(dev, FPGA_REG_INT_MASK);
	WP_TRACE(5, "fpga_isr() status 0x%04x mask 0x%04x\n", status, mask);
	pending = status & mask;
	if (pending) {
		if (pending & FPGA_INT_WDT)
			isr_watchdog(dev);
		/* An empty FIFO takes precedence over a good level in the same pass. The handler
		   acknowledges 0x0006, masks EMPTY, arms both good-level bits, stops reading and raises
		   FPGA_ASYNC_FIFO_UF_ERR; mask 0x0783 becomes 0x0785. */
		if (pending & FPGA_INT_FIFO_EMPTY) {
			fpga_reg_write(dev, FPGA_REG_INT_STATUS, 0x0006);
			dev->int_mask |= FPGA_INT_FIFO_GOOD_HIGH;
			dev->int_mask &= ~FPGA_INT_FIFO_EMPTY;
			dev->int_mask |= FPGA_INT_FIFO_GOOD_LOW;
			fifo_disable_read();
			async_error(dev, FPGA_ASYNC_FIFO_UF_ERR);
			WP_TRACE(0, "FPGA_INT_FIFO_EMPTY\n");
		} else if (pending & (FPGA_INT_FIFO_GOOD_LOW | FPGA_INT_FIFO_GOOD_HIGH)) {
			WP_TRACE(5, "FPGA_INT_FIFO_GOOD\n");
			fpga_reg_write(dev, FPGA_REG_INT_STATUS, 0x0006);
			dev->int_mask &= ~FPGA_INT_FIFO_GOOD_HIGH;
			dev->int_mask |= FPGA_INT_FIFO_EMPTY;
			dev->int_mask |= FPGA_INT_FIFO_GOOD_LOW;
		}
		if (pending & FPGA_INT_VCXO_COUNT)
			isr_count(dev, FPGA_COUNT_TYPE_VCXO, FPGA_INT_VCXO_COUNT);
		if (pending & FPGA_INT_REF_COUNT)
			isr_count(dev, FPGA_COUNT_TYPE_REF, FPGA_INT_REF_COUNT);
		/* The clock-change record carries the whole CLOCK_CONTROL value, including the presence
		   bits. */
		if (pending & FPGA_INT_CLOCK_CHANGE) {
			save_flags(flags);
			cli();
			memset(&dev->dpll_update, 0, sizeof(dev->dpll_update));
			dev->dpll_update.clk_change = 1;
			dev->dpll_update.dpll_ctrl = fpga_reg_read(dev, FPGA_REG_CLOCK_CONTROL);
			add_fpga_info(dev, &dev->dpll_update);
			restore_flags(flags);
			fpga_reg_write(dev, FPGA_REG_INT_STATUS, FPGA_INT_CLOCK_CHANGE);
		}
		fpga_reg_write(dev, FPGA_REG_INT_STATUS, pending);
	}
	/* Runs even when nothing is pending, so every pass leaves INT_MASK equal to dev->int_mask,
	   including a watchdog bit dropped above. */
	save_flags(flags);
	cli();
	fpga_write_int_mask(dev);
	restore_flags(flags);
	WP_TRACE(5, "Setting mask to 0x%04x\n", fpga_reg_read(dev, FPGA_REG_INT_MASK));
}

EXPORT_SYMBOL(fpga_kick_wdt);
EXPORT_SYMBOL(fpga_set_wdt_mode);
EXPORT_SYMBOL(fpga_enable_wdt);
