/*
 * The status protocol on the wire: the checksum of received packets, the
 * status request answered here in the interrupt handler, and the start of
 * a transmission of the daemon's packet.
 */
#include "fp_link.h"
#include "checksum.h"

/* The reply's alarm byte also reports an AM/FM mode mismatch as a system
 * error. */
static u8 fp_reported_alarms(u8 alarms)
{
	if (alarms & FERROW_AM_FM_MODE_MISMATCH)
		alarms |= FERROW_SYSTEM_ERROR;
	return alarms;
}

void fp_rx_packet_start(fp_device_t *dev, int was_receiving)
{
	(void)was_receiving;
	dev->rx_checksum = 0;
}

void fp_rx_byte_stored(fp_device_t *dev, unsigned char byte)
{
	/* The sum leaves out the two checksum bytes; until the length is known
	 * (rx_length 0xffff) every byte counts. */
	if (dev->rxpkt_wptr <= (unsigned int)(u16)(dev->rx_length - 2))
		dev->rx_checksum = (u16)(dev->rx_checksum + byte);
	if (dev->rxpkt[0] != FERROW_NODE_ADDRESS) {
		dev->rx_state = RX_HUNTING;
		return;
	}
	if (dev->rxpkt_wptr == FP_HEADER_SIZE)
		dev->rx_length = dev->rxpkt[3] + FP_HEADER_SIZE + FP_CHECKSUM_SIZE;
}

int fp_rx_check_packet(fp_device_t *dev)
{
	unsigned int n = dev->rxpkt_wptr;
	u16 check = (u16)((dev->rxpkt[n - 2] << 8) | dev->rxpkt[n - 1]);

	dev->rx_checksum = (u16)(dev->rx_checksum + check);
	return dev->rx_checksum == 0;
}

/* In the interrupt handler, right after the request's last byte: the reply
 * goes out at once, without the daemon. */
static void handleStatusResponse(fp_device_t *dev)
{
	unsigned char *p = dev->txpkt;
	u16 sum;

	if (dev->rxpkt_wptr != FP_HEADER_SIZE + FP_CHECKSUM_SIZE)
		fp_error("handleStatusResponse",
			 "FERROW_STATUS_CMD_ID invalid packet length (expected: %d, actual %d)\n",
			 FP_HEADER_SIZE + FP_CHECKSUM_SIZE, dev->rxpkt_wptr);
	p[0] = dev->rxpkt[1];
	p[1] = FERROW_NODE_ADDRESS;
	p[2] = FERROW_STATUS_CMD_ID;
	p[3] = FERROW_STATUS_RSP_SIZE;
	p[4] = dev->mp;
	p[5] = (u8)(((dev->sec_scale << 4) & 0xf0) | (dev->ms & 0x0f));
	p[6] = fp_reported_alarms(dev->alarms);
	sum = fp_checksum(p, 7);
	p[7] = (u8)(sum >> 8);
	p[8] = (u8)sum;
	dev->txpkt_rptr = 0;
	dev->txpkt_wptr = 9;

	gpio_setval(FP_PIN_RX_ENABLE_N, 1);
	gpio_setval(FP_PIN_TX_ENABLE, 1);
	uart_out(dev, UART_IER, uart_in(dev, UART_IER) | IER_THRI);
	dev->tx_in_progress = 1;
	fp_tx_started(dev);
}

void fp_rx_packet_good(fp_device_t *dev, u64 tb)
{
	(void)tb;
	if (dev->rxpkt[2] == FERROW_STATUS_CMD_ID) {
		/* rx_state stays 1 until the reply's end */
		handleStatusResponse(dev);
		return;
	}
	dev->rx_state = RX_PACKET_READY;
	wake_up_interruptible(&dev->inq);
}

int fp_tx_before_packet(fp_device_t *dev)
{
	(void)dev;
	return 0;
}

void fp_tx_before_byte(fp_device_t *dev)
{
	(void)dev;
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

	if (down_interruptible(&dev->sem))
		return -ERESTARTSYS;
	save_flags(flags);
	cli();
	if (dev->tx_in_progress) {
		result = -EAGAIN;
	} else if (dev->txpkt_wptr > dev->txpkt_rptr) {
		gpio_setval(FP_PIN_RX_ENABLE_N, 1);
		gpio_setval(FP_PIN_TX_ENABLE, 1);
		uart_out(dev, UART_IER, uart_in(dev, UART_IER) | IER_THRI);
		dev->tx_in_progress = 1;
		fp_tx_started(dev);
	}
	restore_flags(flags);
	up(&dev->sem);
	if (result)
		fp_error("send_tx_packet", "TX packet transmission already in progress.\n");
	return result;
}
