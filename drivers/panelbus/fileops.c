/*
 * /dev/fp_if of the status protocol: one received packet to read, one
 * packet to write and send, the alarm and mode bytes of the status reply.
 */
#include "fp_link.h"

static ssize_t fp_read(struct file *file, char *buf, size_t count, loff_t *ppos)
{
	fp_device_t *dev = file->private_data;
	unsigned int size;

	(void)ppos;
	fp_trace(9, "fp_read() ...\n");
	size = dev->rxpkt_wptr;
	if (down_interruptible(&dev->sem))
		return -ERESTARTSYS;
	if (count < size) {
		fp_error("fp_read", "count < size\n");
		up(&dev->sem);
		return -EAGAIN;
	}
	if (copy_to_user(buf, dev->rxpkt, size)) {
		up(&dev->sem);
		return -EFAULT;
	}
	up(&dev->sem);
	return size;
}

static ssize_t fp_write(struct file *file, const char *buf, size_t count, loff_t *ppos)
{
	fp_device_t *dev = file->private_data;

	(void)ppos;
	if (down_interruptible(&dev->sem))
		return -ERESTARTSYS;
	if (dev->tx_in_progress) {
		fp_error("fp_write", "TX packet transmission already in progress.\n");
		up(&dev->sem);
		return -EAGAIN;
	}
	/* Compared with the room left, so no count can wrap past the buffer. */
	if (count > FP_MAX_TX_PACKET_SIZE - dev->txpkt_wptr) {
		fp_error("fp_write", "TX packet transmission exceeds maximum packet size.\n");
		up(&dev->sem);
		return 0;
	}
	if (copy_from_user(dev->txpkt + dev->txpkt_wptr, buf, count)) {
		up(&dev->sem);
		return -EFAULT;
	}
	dev->txpkt_wptr += count;
	up(&dev->sem);
	return count;
}

static unsigned int fp_poll(struct file *file, poll_table *wait)
{
	fp_device_t *dev = file->private_data;
	unsigned int mask = 0;

	fpga_set_testpoint_bit(TP_POLL, 1);
	if (down_interruptible(&dev->sem)) {
		/* Nothing is known without the semaphore; ask again. */
		fpga_set_testpoint_bit(TP_POLL, 0);
		return 0;
	}
	poll_wait(file, &dev->inq, wait);
	poll_wait(file, &dev->outq, wait);
	if (dev->tx_in_progress == 0)
		mask |= POLLOUT | POLLWRNORM;
	if (dev->rx_state == RX_PACKET_READY)
		mask |= POLLIN | POLLRDNORM;
	up(&dev->sem);
	fpga_set_testpoint_bit(TP_POLL, 0);
	return mask;
}

int fp_module_ioctl(fp_device_t *dev, unsigned int cmd, unsigned long arg, int *result)
{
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

int fp_proc_body(fp_device_t *dev, char *page)
{
	int len = 0;

	len += sprintf(page + len, "  Alarms:                %02x\n", dev->alarms);
	len += sprintf(page + len, "  MP:                    %d\n", dev->mp);
	len += sprintf(page + len, "  MS:                    %d\n", dev->ms);
	len += sprintf(page + len, "  SecScale:              %d\n", dev->sec_scale);
	len += sprintf(page + len, "  Total bytes received:  %d bytes\n", dev->rx_all_bytes);
	len += sprintf(page + len, "  Bytes for Ferrow:      %d bytes\n", dev->rx_bytes);
	len += sprintf(page + len, "  Packtes:               %d\n", dev->rx_packets);
	len += sprintf(page + len, "  Errors:                %d\n", dev->rx_errors);
	return len;
}

void fp_clear_stats(fp_device_t *dev)
{
	dev->rx_all_bytes = 0;
	dev->rx_bytes = 0;
	dev->rx_packets = 0;
	dev->rx_errors = 0;
}

int fp_alloc_buffers(fp_device_t *dev)
{
	dev->txpkt = kmalloc(FP_MAX_PACKET_SIZE, GFP_KERNEL);
	if (!dev->txpkt)
		return -ENOMEM;
	dev->rxpkt = kmalloc(FP_MAX_PACKET_SIZE, GFP_KERNEL);
	if (!dev->rxpkt)
		return -ENOMEM;
	return 0;
}

void fp_module_setup(fp_device_t *dev)
{
	dev->rxpkt_rptr = 0;
}

void fp_free_buffers(fp_device_t *dev)
{
	if (dev->rxpkt)
		kfree(dev->rxpkt);
	if (dev->txpkt)
		kfree(dev->txpkt);
}

struct file_operations fp_fops = {
	owner:   THIS_MODULE,
	read:    fp_read,
	write:   fp_write,
	poll:    fp_poll,
	ioctl:   fp_ioctl,
	open:    fp_open,
	release: fp_close,
};
