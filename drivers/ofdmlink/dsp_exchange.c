/*
 * dsp_exchange.c - /dev/dsp_if: open and release, the command buffer, the
 * send, the DSP's answer, the response window and the asynchronous errors.
 */
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/poll.h>
#include <linux/sched.h>
#include <linux/interrupt.h>
#include <asm/system.h>

#include "ofdmlink_dev.h"

/* Error bits pile up in async_err until DSP_IOCTL_GET_ASYNC_ERR hands them out and clears them.
   SIGIO goes only to files registered through dsp_fasync; with no registrant the bits are still
   kept for the next read. DSP_IOCTL_TEST_ASYNC_ERR passes 0, which raises the signal without
   changing the word. */
void async_error(dsp_device_t *dev, unsigned int bits)
{
	dev->async_err |= bits;
	if (dev->async_queue)
		kill_fasync(&dev->async_queue, SIGIO, POLL_IN);
	else
		dsp_report("async_error", "dev->async_queue == NULL\n");
}

/* One opener at a time. Each open puts the device back in programming mode at DSP address 0 with
   AM decimation 1, so writes load program code until the programming is done. */
static int dsp_open(struct inode *inode, struct file *file)
{
	dsp_device_t *dev = dsp_device;

	(void)inode;
	if (!dev) {
		printk("ERROR: dsp_open() device is NULL.\n");
		return -ENXIO;
	}
	if (down_interruptible(&dev->sem))
		return -ERESTARTSYS;
	/* The count is only ever 0 or 1, so a second open is refused while the first is held. */
	if (dev->open_count) {
		printk("ERROR: dsp_open() device count is non-zero.\n");
		up(&dev->sem);
		return -ENODEV;
	}
	dev->dsp_mode = DSP_MODE_PROG;
	dev->prog_addr = 0;
	dev->open_count++;
	dev->am_decimation = 1;
	file->private_data = dev;
	dsp_trace(8, "dsp_open(0x%08lx) ...\n", (unsigned long)dev & 0xFFFFFFFFUL);
	up(&dev->sem);
	return 0;
}

static int dsp_fasync(int fd, struct file *file, int on)
{
	dsp_device_t *dev = file->private_data;

	return fasync_helper(fd, file, on, &dev->async_queue);
}

static int dsp_close(struct inode *inode, struct file *file)
{
	dsp_device_t *dev = file->private_data;

	(void)inode;
	dsp_trace(8, "dsp_close(0x%08lx / 0x%08lx) ...\n",
		  (unsigned long)file & 0xFFFFFFFFUL, (unsigned long)dev & 0xFFFFFFFFUL);
	if (dev->open_count == 0) {
		printk("ERROR: dsp_close() device open count is zero\n");
		return -EFAULT;
	}
	/* Leaves the SIGIO list before the count drops, so async_error no longer signals through a
	   closed file. */
	dsp_fasync(-1, file, 0);
	dev->open_count--;
	return 0;
}

/* Appends to the command buffer; a command that does not fit is refused whole. */
static ssize_t dsp_cmd_write(dsp_device_t *dev, const char *buf, size_t count)
{
	int n;

	/* Written as a subtraction so that cmd_size + count cannot overflow the comparison. Returning
	   count makes the write look complete; the refusal shows only as DSP_ASYNC_WR_ERR. */
	if (count > DSP_CMD_BUFFER_SIZE - dev->cmd_size) {
		printk("ERROR: dsp_write() packet size (%lu bytes) exceeds the command buffer size (%d bytes)\n",
		       dev->cmd_size + count, 4194304);
		async_error(dev, DSP_ASYNC_WR_ERR);
		return count;
	}
	/* If a later piece faults, only the bytes that reached DSP memory are added to cmd_size, and
	   that short count is returned. */
	n = dsp_window_from_user(dev, DSP_CMD_BASE + dev->cmd_size, buf, count);
	if (n < 0)
		return n;
	dev->cmd_size += n;
	return n;
}

static ssize_t dsp_write(struct file *file, const char *buf, size_t count, loff_t *ppos)
{
	dsp_device_t *dev = file->private_data;
	ssize_t rc = count;

	(void)ppos;
	if (down_interruptible(&dev->sem))
		return -ERESTARTSYS;
	/* The mode decides where the bytes go. In SENT, RESP or DMA mode, rc stays at count and
	   nothing is stored. */
	if (dev->dsp_mode == DSP_MODE_PROG)
		rc = dsp_prog_write(dev, buf, count);
	else if (dev->dsp_mode == DSP_MODE_READY)
		rc = dsp_cmd_write(dev, buf, count);
	/* Other states: one command at a time, so the write is dropped. */
	up(&dev->sem);
	return rc;
}

/* Reads the response window from rd_offset, stopping at the end of the current page and at
   rd_max_size. When rd_max_size is reached, rd_offset wraps to rd_rollover_start plus whatever
   went past it. */
static ssize_t dsp_read(struct file *file, char *buf, size_t count, loff_t *ppos)
{
	dsp_device_t *dev = file->private_data;
	unsigned long off, page, n;
	int got;

	dsp_trace(5, "r\n");
	if (down_interruptible(&dev->sem))
		return -ERESTARTSYS;
	if (dev->dsp_mode == DSP_MODE_PROG) {
		printk("ERROR: dsp_read() cannot read DSP device when in programming mode\n");
		up(&dev->sem);
		return -EBUSY;
	}
	if (dev->dsp_mode != DSP_MODE_RESP) {
		dsp_report("dsp_read", "no response is waiting (state %d); reading the window as it is\n",
			   dev->dsp_mode);
	}

	off = dev->rd_offset & DSP_PAGE_MASK;
	page = DSP_RESP_BASE + (dev->rd_offset - off);
	n = count;
	if (n > DSP_PAGE_SIZE - off)
		n = DSP_PAGE_SIZE - off;
	/* Example: rd_offset 0x3FFF80, rd_max_size 0x400000, count 0x200 gives n = 0x80. Afterwards
	   rd_offset is 0x400000, so it wraps to rd_rollover_start. A read that starts at or past
	   rd_max_size returns 0 and still wraps. */
	if (dev->rd_offset >= dev->rd_max_size)
		n = 0;
	else if (n >= dev->rd_max_size - dev->rd_offset)
		n = dev->rd_max_size - dev->rd_offset;
	dsp_trace(8, "dsp_read(%lu, %lu, %ld, 0x%08lx, 0x%08lx, 0x%08lx) ...\n",
		  n, dev->rd_offset, (long)*ppos, (dev->dsp_mem + off) & 0xFFFFFFFFUL,
		  page & 0xFFFFFFFFUL, dev->rd_max_size);

	if (n) {
		got = dsp_window_to_user(dev, page + off, buf, n);
		if (got < 0) {
			up(&dev->sem);
			return got;
		}
		n = got;
	}
	dev->rd_offset += n;
	if (dev->rd_offset >= dev->rd_max_size)
		dev->rd_offset = dev->rd_rollover_start + (dev->rd_offset - dev->rd_max_size);
	up(&dev->sem);
	return n;
}

static unsigned int dsp_poll(struct file *file, poll_table *wait)
{
	dsp_device_t *dev = file->private_data;
	unsigned int mask = 0;

	dsp_trace(5, "dsp_poll(%d) @ %ld ...\n", dev->dsp_mode, (long)jiffies);
	if (down_interruptible(&dev->sem))
		return 0;
	/* Both queues are registered, so a poller wakes on the interrupt (outq) and on dsp_next_cmd
	   (inq). */
	poll_wait(file, &dev->inq, wait);
	poll_wait(file, &dev->outq, wait);
	/* Writable in PROG and READY, readable only in RESP. SENT and DMA report nothing. */
	switch (dev->dsp_mode) {
	case DSP_MODE_PROG:
	case DSP_MODE_READY:
		mask = POLLOUT | POLLWRNORM;
		break;
	case DSP_MODE_RESP:
		mask = POLLIN | POLLRDNORM;
		break;
	default:
		break;
	}
	up(&dev->sem);
	return mask;
}

void dsp_send_cmd(dsp_device_t *dev)
{
	unsigned long flags;

	dsp_trace(8, "dsp_send_cmd() ...\n");
	/* A short command only raises DSP_ASYNC_WR_ERR; the send still goes ahead. */
	if (dev->cmd_size <= 11) {
		printk("ERROR: dsp_write() write access (%lu bytes) smaller than packet header (16 bytes)\n",
		       dev->cmd_size);
		async_error(dev, DSP_ASYNC_WR_ERR);
	}
	/* The answer can come at once: the state must be SENT before the DSP hears of it. */
	save_flags(flags);
	cli();
	dev->dsp_mode = DSP_MODE_SENT;
	dev->cmd_size = 0;
	/* The read-modify-write keeps the other HDCR bits. cmd_size was cleared above, so the next
	   command is built from the buffer start. */
	dsp_host_write(dev, DSP_HDCR, dsp_host_read(dev, DSP_HDCR) | DSP_HDCR_DSPINT);
	restore_flags(flags);
}

/* Back to READY so dsp_write accepts a new command, and writers waiting in poll on inq are woken. */
void dsp_next_cmd(dsp_device_t *dev)
{
	dsp_trace(8, "dsp_next_cmd() ...\n");
	dev->dsp_mode = DSP_MODE_READY;
	wake_up_interruptible(&dev->inq);
}

void dsp_pci_interrupt(int irq, void *dev_id, struct pt_regs *regs)
{
	dsp_device_t *dev = dsp_device;

	(void)irq;
	(void)dev_id;
	(void)regs;
	dsp_trace(8, "dsp_pci_interrupt() ...\n");
	if (!dev)
		return;
	/* Acknowledged before the state check, so a spurious interrupt is cleared as well. */
	dsp_reg_write(dev, DSP_INT_ACK_OFFSET, dsp_reg_read(dev, DSP_INT_ACK_OFFSET) | DSP_INT_ACK_BIT);
	/* A spurious interrupt in READY or RESP mode still falls through and moves the device to RESP. */
	if (dev->dsp_mode != DSP_MODE_SENT) {
		dsp_report("dsp_pci_interrupt", "Detected spurious DSP interrupt.\n");
		/*
		 * While programming, or while a transfer reads the response
		 * buffer, no answer is expected: changing the state would
		 * unblock the daemon in the middle of either.
		 */
		if (dev->dsp_mode == DSP_MODE_PROG || dev->dsp_mode == DSP_MODE_DMA)
			return;
	}
	dev->dsp_mode = DSP_MODE_RESP;
	wake_up_interruptible(&dev->outq);
	/* The next dsp_read starts at the beginning of the response window. */
	dev->rd_offset = 0;
}

struct file_operations dsp_fops = {
	owner:   THIS_MODULE,
	read:    dsp_read,
	write:   dsp_write,
	poll:    dsp_poll,
	ioctl:   dsp_ioctl,
	open:    dsp_open,
	release: dsp_close,
	fasync:  dsp_fasync,
};
