/*
 * The status protocol on the wire: the checksum of received packets, the
 * status request answered here in the interrupt handler, and the start of
 * a transmission of the daemon's packet.
 */
#include "fp_module.h"
#include "checksum.h"

/* The reply's alarm byte also reports an AM/FM mode mismatch as a system
 * error. */
static u8 fp_reported_alarms(u8 alarms)
{
	if (alarms & FERROW_AM_FM_MODE_MISMATCH)
		alarms |= FERROW_SYSTEM_ERROR;
	return alarms;
}

void fp_rx_packet_start(struct fp_link *link, int was_receiving)
{
	fp_device_t *dev = panelbus_dev(link);

	(void)was_receiving;
	dev->rx_checksum = 0;
}

void fp_rx_byte_stored(struct fp_link *link, unsigned char byte)
{
	fp_device_t *dev = panelbus_dev(link);

	/* The sum leaves out the two checksum bytes; until the length is known
	 * (rx_length 0xffff) every byte counts. */
	if (dev->link.rxpkt_wptr <= (unsigned int)(u16)(dev->link.rx_length - 2))
		dev->rx_checksum = (u16)(dev->rx_checksum + byte);
	if (dev->link.rxpkt[0] != FERROW_NODE_ADDRESS) {
		dev->link.rx_state = RX_HUNTING;
		return;
	}
	if (dev->link.rxpkt_wptr == FP_HEADER_SIZE)
		dev->link.rx_length = dev->link.rxpkt[3] + FP_HEADER_SIZE + FP_CHECKSUM_SIZE;
}

int fp_rx_check_packet(struct fp_link *link)
{
	fp_device_t *dev = panelbus_dev(link);
	unsigned int n = dev->link.rxpkt_wptr;
	u16 check = (u16)((dev->link.rxpkt[n - 2] << 8) | dev->link.rxpkt[n - 1]);

	dev->rx_checksum = (u16)(dev->rx_checksum + check);
	return dev->rx_checksum == 0;
}

/* In the interrupt handler, right after the request's last byte: the reply
 * goes out at once, without the daemon. */
static void handleStatusResponse(fp_device_t *dev)
{
	unsigned char *p = dev->link.txpkt;
	u16 sum;

	if (dev->link.rxpkt_wptr != FP_HEADER_SIZE + FP_CHECKSUM_SIZE)
		fp_error("handleStatusResponse",
			 "FERROW_STATUS_CMD_ID invalid packet length (expected: %d, actual %d)\n",
			 FP_HEADER_SIZE + FP_CHECKSUM_SIZE, dev->link.rxpkt_wptr);
	p[0] = dev->link.rxpkt[1];
	p[1] = FERROW_NODE_ADDRESS;
	p[2] = FERROW_STATUS_CMD_ID;
	p[3] = FERROW_STATUS_RSP_SIZE;
	p[4] = dev->mp;
	p[5] = (u8)(((dev->sec_scale << 4) & 0xf0) | (dev->ms & 0x0f));
	p[6] = fp_reported_alarms(dev->alarms);
	sum = fp_checksum(p, 7);
	p[7] = (u8)(sum >> 8);
	p[8] = (u8)sum;
	dev->link.txpkt_rptr = 0;
	dev->link.txpkt_wptr = 9;

	gpio_setval(FP_PIN_RX_ENABLE_N, 1);
	gpio_setval(FP_PIN_TX_ENABLE, 1);
	uart_out(&dev->link, UART_IER, uart_in(&dev->link, UART_IER) | IER_THRI);
	dev->link.tx_in_progress = 1;
	fp_tx_started(&dev->link);
}

void fp_rx_packet_good(struct fp_link *link, u64 tb)
{
	fp_device_t *dev = panelbus_dev(link);

	(void)tb;
	if (dev->link.rxpkt[2] == FERROW_STATUS_CMD_ID) {
		/* rx_state stays 1 until the reply's end */
		handleStatusResponse(dev);
		return;
	}
	dev->link.rx_state = RX_PACKET_READY;
	wake_up_interruptible(&dev->link.inq);
}

int fp_tx_before_packet(struct fp_link *link)
{
	(void)link;
	return 0;
}

void fp_tx_before_byte(struct fp_link *link)
{
	(void)link;
}

/*
 * FP_IOCTL_SEND_PACKET. The transmission runs on from the interrupt
 * handler; the caller does not wait for it and holds nothing meanwhile, so
 * a transmitter that never finishes cannot freeze the device: poll shows it
 * not writable, write refuses, and the guard ends it.
 */
int send_tx_packet(fp_device_t *dev)
{
	unsigned long flags;
	int result = 0;

	if (down_interruptible(&dev->link.sem))
		return -ERESTARTSYS;
	save_flags(flags);
	cli();
	if (dev->link.tx_in_progress) {
		result = -EAGAIN;
	} else if (dev->link.txpkt_wptr > dev->link.txpkt_rptr) {
		gpio_setval(FP_PIN_RX_ENABLE_N, 1);
		gpio_setval(FP_PIN_TX_ENABLE, 1);
		uart_out(&dev->link, UART_IER, uart_in(&dev->link, UART_IER) | IER_THRI);
		dev->link.tx_in_progress = 1;
		fp_tx_started(&dev->link);
	}
	restore_flags(flags);
	up(&dev->link.sem);
	if (result)
		fp_error("send_tx_packet", "TX packet transmission already in progress.\n");
	return result;
}
