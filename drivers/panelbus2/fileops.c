/*
 * /dev/fp_if of the transaction protocol: whole transactions in and out
 * through the two rings, at most 2048 bytes per call.
 */
#include "fp_module.h"
#include "crc16.h"

/* Moves whole transactions, each a two-byte count plus its body, from the receive ring into the
   read buffer, then does a single copy_to_user. It never waits: with nothing whole at the head, or
   nothing that fits, it returns 0. The semaphore is held throughout, so reads, writes and polls on
   the device run one at a time. */
static ssize_t fp_read(struct file *file, char *buf, size_t count, loff_t *ppos)
{
	fp_new_protocol_device_t *dev = panelbus2_dev(file->private_data);
	unsigned int copied = 0, held, n, t, i;

	(void)ppos;
	fp_trace(9, "fp_read() ...\n");
	if (down_interruptible(&dev->link.sem))
		return -ERESTARTSYS;
	/* The read buffer is only NEW_PROTOCOL_MAX_IO_SIZE bytes, so a larger request is cut down
	   rather than refused. */
	if (count > NEW_PROTOCOL_MAX_IO_SIZE)
		count = NEW_PROTOCOL_MAX_IO_SIZE;
	while (dev->rxtransactions_rptr != dev->rxtransactions_wptr) {
		held = ring_held(dev->rxtransactions_rptr, dev->rxtransactions_wptr);
		if (held <= 3)
			break;
		n = ring_count_at(dev->rxtransactions, dev->rxtransactions_rptr);
		t = n + NEW_PROTOCOL_COUNT_SIZE;
		/* The writer stores the count before the body, so a transaction still arriving shows a
		   count larger than what is held; reading waits for all of it. */
		if (t > held)
			break;
		/* Transactions are never split. One larger than the space left stays at the head for a
		   later, larger read; with count 5 and a 6-byte transaction, read returns 0. */
		if (t > count - copied)
			break;
		for (i = 0; i < t; i++) {
			dev->rxtransactions_readbuffer[copied++] = dev->rxtransactions[dev->rxtransactions_rptr];
			dev->rxtransactions_rptr = (dev->rxtransactions_rptr + 1) & FP_RING_MASK;
		}
	}
	if (copied && copy_to_user(buf, dev->rxtransactions_readbuffer, copied)) {
		up(&dev->link.sem);
		return -EFAULT;
	}
	up(&dev->link.sem);
	return copied;
}

/* Copies the caller's bytes, then queues them one whole transaction at a time, stopping at the
   first that is malformed, too long for a reply, or without room. The return value is the byte
   total of the transactions queued, so a caller can tell where queuing stopped. For example, 7
   bytes are taken from a 5-byte transaction followed by three stray bytes. */
static ssize_t fp_write(struct file *file, const char *buf, size_t count, loff_t *ppos)
{
	fp_new_protocol_device_t *dev = panelbus2_dev(file->private_data);
	unsigned char *src = dev->txtransactions_writebuffer;
	unsigned int taken = 0, rest, n, t, i, room;

	(void)ppos;
	if (down_interruptible(&dev->link.sem))
		return -ERESTARTSYS;
	/* Over 2048 bytes nothing is copied and the result is 0, not an error code. */
	if (count > NEW_PROTOCOL_MAX_IO_SIZE) {
		fp_error("fp_write", "TX packet transmission exceeds maximum packet size.\n");
		up(&dev->link.sem);
		return 0;
	}
	if (copy_from_user(src, buf, count)) {
		up(&dev->link.sem);
		return -EFAULT;
	}
	while (taken < count) {
		rest = count - taken;
		/* Three bytes or fewer cannot hold a count and a body worth sending; the bytes before them
		   stay queued. */
		if (rest <= 3) {
			fp_error("fp_write", "Too small transaction sent.\n");
			break;
		}
		/* Little-endian, the same order ring_count_at reads back. */
		n = src[taken] | (src[taken + 1] << 8);
		t = n + NEW_PROTOCOL_COUNT_SIZE;
		if (t > rest) {
			fp_error("fp_write", "Incomplete transaction sent.\n");
			break;
		}
		/* One that no reply can carry would stay at the head of the
		 * ring for good and hold back every transaction behind it. */
		if (t > NEW_PROTOCOL_MAX_REPLY_TRANSACTION) {
			fp_error("fp_write", "Transaction too long for a reply (%d/%d).\n",
				 t, NEW_PROTOCOL_MAX_REPLY_TRANSACTION);
			break;
		}
		/* Room is 4095 minus what is held, because equal indices mean empty. With 292-byte
		   transactions 14 fit (4088 bytes) and a 15th does not, which returns short with no
		   message. */
		room = FP_RING_MASK - ring_held(dev->txtransactions_rptr, dev->txtransactions_wptr);
		if (t > room)
			break;
		for (i = 0; i < t; i++) {
			dev->txtransactions[dev->txtransactions_wptr] = src[taken + i];
			dev->txtransactions_wptr = (dev->txtransactions_wptr + 1) & FP_RING_MASK;
		}
		taken += t;
	}
	up(&dev->link.sem);
	return taken;
}

/* Writable while the transmit ring is empty or has at least four bytes of room: (rptr - wptr) &
   mask is the room plus one. Readable on exactly the test fp_read uses to take the head
   transaction. */
static unsigned int fp_poll(struct file *file, poll_table *wait)
{
	fp_new_protocol_device_t *dev = panelbus2_dev(file->private_data);
	unsigned int mask = 0, held;

	fpga_set_testpoint_bit(TP_POLL, 1);
	if (down_interruptible(&dev->link.sem)) {
		/* Nothing is known without the semaphore; ask again. */
		fpga_set_testpoint_bit(TP_POLL, 0);
		return 0;
	}
	/* Both queues are registered before the checks, so a wake-up on either one re-runs this poll. */
	poll_wait(file, &dev->link.inq, wait);
	poll_wait(file, &dev->link.outq, wait);
	if (dev->txtransactions_rptr == dev->txtransactions_wptr ||
	    ((dev->txtransactions_rptr - dev->txtransactions_wptr) & FP_RING_MASK) > 4)
		mask |= POLLOUT | POLLWRNORM;
	held = ring_held(dev->rxtransactions_rptr, dev->rxtransactions_wptr);
	if (held > 3 &&
	    ring_count_at(dev->rxtransactions, dev->rxtransactions_rptr) + NEW_PROTOCOL_COUNT_SIZE <= held)
		mask |= POLLIN | POLLRDNORM;
	up(&dev->link.sem);
	fpga_set_testpoint_bit(TP_POLL, 0);
	return mask;
}

/* The status protocol's commands have no meaning here. */
int fp_module_ioctl(struct fp_link *link, unsigned int cmd, unsigned long arg, int *result)
{
	(void)link;
	(void)cmd;
	(void)arg;
	(void)result;
	return 0;
}

/* Returns the number of characters written to page. The last packet is dumped eight bytes to a
   line, each line begun with a newline, and never past FP_LAST_PACKET_SIZE bytes even if
   lastpacketsize is larger. */
int fp_proc_body(struct fp_link *link, char *page)
{
	fp_new_protocol_device_t *dev = panelbus2_dev(link);
	int len = 0;
	unsigned int i;

	len += sprintf(page + len, "  Total Packets: %d\n", dev->packet_starts);
	len += sprintf(page + len, "  Packet length: %d\n", dev->recordedpacketsize);
	len += sprintf(page + len, "  Packet state: %d\n", dev->link.rx_state);
	for (i = 0; i < dev->lastpacketsize && i < FP_LAST_PACKET_SIZE; i++)
		len += sprintf(page + len, "%c0x%02X", i % 8 == 0 ? '\n' : ' ', dev->lastpacket[i]);
	len += sprintf(page + len, "  Total bytes received:  %d bytes\n", dev->link.rx_all_bytes);
	len += sprintf(page + len, "  Bytes for Ferrow:      %d bytes\n", dev->link.rx_bytes);
	len += sprintf(page + len, "  Packets:               %d\n", dev->link.rx_packets);
	len += sprintf(page + len, "  Errors:                %d\n", dev->link.rx_errors);
	len += sprintf(page + len, "  Total transactions:    %d\n", dev->rx_total_transactions);
	len += sprintf(page + len, "  Discarded transactions:%d\n", dev->rx_discarded_transactions);
	return len;
}

/* packet_starts, recordedpacketsize and the saved last packet are left as they are. */
void fp_clear_stats(struct fp_link *link)
{
	fp_new_protocol_device_t *dev = panelbus2_dev(link);

	dev->link.rx_all_bytes = 0;
	dev->link.rx_bytes = 0;
	dev->link.rx_packets = 0;
	dev->link.rx_errors = 0;
	dev->rx_total_transactions = 0;
	dev->rx_discarded_transactions = 0;
}

/* On a failed allocation the labels fall through so that only the buffers already allocated are
   freed, in reverse order, and -ENOMEM is returned. */
int fp_alloc_buffers(struct fp_link *link)
{
	fp_new_protocol_device_t *dev = panelbus2_dev(link);

	dev->txtransactions = kmalloc(FP_RING_SIZE, GFP_KERNEL);
	if (!dev->txtransactions)
		goto fail;
	dev->rxtransactions = kmalloc(FP_RING_SIZE, GFP_KERNEL);
	if (!dev->rxtransactions)
		goto fail_rx_ring;
	dev->crc16table = kmalloc(CRC16_TABLE_ENTRIES * sizeof(u16), GFP_KERNEL);
	if (!dev->crc16table)
		goto fail_crc_table;
	dev->txtransactions_writebuffer = kmalloc(NEW_PROTOCOL_MAX_IO_SIZE, GFP_KERNEL);
	if (!dev->txtransactions_writebuffer)
		goto fail_write_buffer;
	dev->rxtransactions_readbuffer = kmalloc(NEW_PROTOCOL_MAX_IO_SIZE, GFP_KERNEL);
	if (!dev->rxtransactions_readbuffer)
		goto fail_read_buffer;
	return 0;

fail_read_buffer:
	kfree(dev->txtransactions_writebuffer);
fail_write_buffer:
	kfree(dev->crc16table);
fail_crc_table:
	kfree(dev->rxtransactions);
fail_rx_ring:
	kfree(dev->txtransactions);
fail:
	return -ENOMEM;
}

/* Needs crc16table from fp_alloc_buffers. Both rings start empty, and the CRC start register is
   worked out once for every later packet. */
void fp_module_setup(struct fp_link *link)
{
	fp_new_protocol_device_t *dev = panelbus2_dev(link);

	dev->txtransactions_rptr = 0;
	dev->txtransactions_wptr = 0;
	dev->rxtransactions_rptr = 0;
	dev->rxtransactions_wptr = 0;
	generatecrc16table(dev->crc16table, NEW_PROTOCOL_CRC_POLYNOMIAL);
	dev->crc16initialvalue = setcrc16initialregistervalue(dev->crc16table, NEW_PROTOCOL_CRC_REGISTER_START);
}

/* Frees in the reverse of allocation order. */
void fp_free_buffers(struct fp_link *link)
{
	fp_new_protocol_device_t *dev = panelbus2_dev(link);

	kfree(dev->rxtransactions_readbuffer);
	kfree(dev->txtransactions_writebuffer);
	kfree(dev->crc16table);
	kfree(dev->rxtransactions);
	kfree(dev->txtransactions);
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

const struct fp_link_params fp_link_params = {
	device_name:	"Front Panel Interface New Protocol",
	source_name:	"panelbus2",
	record_size:	sizeof(fp_new_protocol_device_t),
	uart_divisor:	7,
	/* 8 data bits and stick parity: the parity bit is a ninth data bit, 0
	 * while the even bit is set, 1 while it is clear */
	lcr_format:	0x3b,
	silence:	3000,	/* a packet starts after a gap of at least 600200 ticks */
};

EXPORT_NO_SYMBOLS;
