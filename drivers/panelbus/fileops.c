/*
 * /dev/fp_if of the status protocol: one received packet to read, one
 * packet to write and send, the alarm and mode bytes of the status reply.
 */
#include "fp_module.h"

/* Copies the whole received packet, rxpkt_wptr bytes, without consuming it, so each read returns
   the same packet until it is released. A buffer smaller than the packet gets -EAGAIN and nothing.
   With nothing received the size is 0 and the read returns 0. */
static ssize_t fp_read(struct file *file, char *buf, size_t count, loff_t *ppos)
{
	fp_device_t *dev = panelbus_dev(file->private_data);
	unsigned int size;

	(void)ppos;
	fp_trace(9, "fp_read() ...\n");
	size = dev->link.rxpkt_wptr;
	if (down_interruptible(&dev->link.sem))
		return -ERESTARTSYS;
	if (count < size) {
		fp_error("fp_read", "count < size\n");
		up(&dev->link.sem);
		return -EAGAIN;
	}
	if (copy_to_user(buf, dev->link.rxpkt, size)) {
		up(&dev->link.sem);
		return -EFAULT;
	}
	up(&dev->link.sem);
	return size;
}

/* Appends at txpkt_wptr, so several writes build one packet. It is refused with -EAGAIN while a
   transmission runs, and a count that does not fit returns 0 with nothing stored. */
static ssize_t fp_write(struct file *file, const char *buf, size_t count, loff_t *ppos)
{
	fp_device_t *dev = panelbus_dev(file->private_data);

	(void)ppos;
	if (down_interruptible(&dev->link.sem))
		return -ERESTARTSYS;
	if (dev->link.tx_in_progress) {
		fp_error("fp_write", "TX packet transmission already in progress.\n");
		up(&dev->link.sem);
		return -EAGAIN;
	}
	/* Compared with the room left, so no count can wrap past the buffer. */
	if (count > FP_MAX_TX_PACKET_SIZE - dev->link.txpkt_wptr) {
		fp_error("fp_write", "TX packet transmission exceeds maximum packet size.\n");
		up(&dev->link.sem);
		return 0;
	}
	if (copy_from_user(dev->link.txpkt + dev->link.txpkt_wptr, buf, count)) {
		up(&dev->link.sem);
		return -EFAULT;
	}
	dev->link.txpkt_wptr += count;
	up(&dev->link.sem);
	return count;
}

/* Registers both wait queues before testing the state, so a wake-up on either one makes the caller
   poll again. The device is writable while no transmission runs and readable once a packet is
   ready. The TP_POLL test point stays high for the duration of the call. */
static unsigned int fp_poll(struct file *file, poll_table *wait)
{
	fp_device_t *dev = panelbus_dev(file->private_data);
	unsigned int mask = 0;

	fpga_set_testpoint_bit(TP_POLL, 1);
	if (down_interruptible(&dev->link.sem)) {
		/* Nothing is known without the semaphore; ask again. */
		fpga_set_testpoint_bit(TP_POLL, 0);
		return 0;
	}
	poll_wait(file, &dev->link.inq, wait);
	poll_wait(file, &dev->link.outq, wait);
	if (dev->link.tx_in_progress == 0)
		mask |= POLLOUT | POLLWRNORM;
	if (dev->link.rx_state == RX_PACKET_READY)
		mask |= POLLIN | POLLRDNORM;
	up(&dev->link.sem);
	fpga_set_testpoint_bit(TP_POLL, 0);
	return mask;
}

/* Returns 1 when cmd is one of this module's commands and 0 to leave it unhandled here; the send's
   own result goes back through *result. Each value argument keeps only its low byte, and clearing
   masks with the complement, so setting 0x81 and then clearing 0x80 leaves 0x01. */
int fp_module_ioctl(struct fp_link *link, unsigned int cmd, unsigned long arg, int *result)
{
	fp_device_t *dev = panelbus_dev(link);

	switch (cmd) {
	case FP_IOCTL_SEND_PACKET:
		*result = send_tx_packet(dev);
		return 1;
	case FP_IOCTL_SET_ALARMS:
		dev->alarms |= (u8)arg;
		return 1;
	case FP_IOCTL_CLR_ALARMS:
		dev->alarms &= (u8)~arg;
		return 1;
	case FP_IOCTL_SET_MP:
		dev->mp = (u8)arg;
		return 1;
	case FP_IOCTL_SET_MS:
		dev->ms = (u8)arg;
		return 1;
	case FP_IOCTL_SET_SEC_SCALE:
		dev->sec_scale = (u8)arg;
		return 1;
	default:
		return 0;
	}
}

/* Appends the settings and counters to page and returns the number of characters written. Alarms
   print as two hex digits and the other values in decimal. */
int fp_proc_body(struct fp_link *link, char *page)
{
	fp_device_t *dev = panelbus_dev(link);
	int len = 0;

	len += sprintf(page + len, "  Alarms:                %02x\n", dev->alarms);
	len += sprintf(page + len, "  MP:                    %d\n", dev->mp);
	len += sprintf(page + len, "  MS:                    %d\n", dev->ms);
	len += sprintf(page + len, "  SecScale:              %d\n", dev->sec_scale);
	len += sprintf(page + len, "  Total bytes received:  %d bytes\n", dev->link.rx_all_bytes);
	len += sprintf(page + len, "  Bytes for Ferrow:      %d bytes\n", dev->link.rx_bytes);
	len += sprintf(page + len, "  Packtes:               %d\n", dev->link.rx_packets);
	len += sprintf(page + len, "  Errors:                %d\n", dev->link.rx_errors);
	return len;
}

void fp_clear_stats(struct fp_link *link)
{
	fp_device_t *dev = panelbus_dev(link);

	dev->link.rx_all_bytes = 0;
	dev->link.rx_bytes = 0;
	dev->link.rx_packets = 0;
	dev->link.rx_errors = 0;
}

/* The link's two packet buffers are all this protocol needs. */
int fp_alloc_buffers(struct fp_link *link)
{
	(void)link;
	return 0;
}

void fp_module_setup(struct fp_link *link)
{
	fp_device_t *dev = panelbus_dev(link);

	dev->rxpkt_rptr = 0;
}

void fp_free_buffers(struct fp_link *link)
{
	(void)link;
}

/* Uses the GCC label-colon form of designated initialisers. */
struct file_operations fp_fops = {
	owner:   THIS_MODULE,
	read:    fp_read,
	write:   fp_write,
	poll:    fp_poll,
	ioctl:   fp_ioctl,
	open:    fp_open,
	release: fp_close,
};

const struct fp_link_params fp_link_params = {
	device_name:	"Front Panel Interface",
	source_name:	"panelbus",
	record_size:	sizeof(fp_device_t),
	uart_divisor:	21,
	lcr_format:	0x03,	/* 8 data bits; the parity and stop bits keep what they had */
	silence:	800,	/* a packet starts after a gap of at least 160200 ticks */
};

/* Exports none of this module's symbols. */
EXPORT_NO_SYMBOLS;
