/*
 * The transaction protocol on the wire: the CRC and address test of
 * received packets, their transactions queued for the daemon, and the
 * reply built from the daemon's transactions after the turnaround.
 */
#include "fp_module.h"
#include "crc16.h"

unsigned int generatecrc16(fp_new_protocol_device_t *dev, const unsigned char *bytes, unsigned int count)
{
	return crc16(dev->crc16table, dev->crc16initialvalue, bytes, count);
}

void fp_rx_packet_start(struct fp_link *link, int was_receiving)
{
	fp_new_protocol_device_t *dev = panelbus2_dev(link);
	unsigned int n;

	/* Keep the first bytes of the packet this start replaces: one cut
	 * short by a silence, or a broadcast. */
	if (!was_receiving)
		return;
	n = dev->link.rxpkt_wptr < FP_LAST_PACKET_SIZE ? dev->link.rxpkt_wptr : FP_LAST_PACKET_SIZE;
	memcpy(dev->lastpacket, dev->link.rxpkt, n);
	dev->lastpacketsize = n;
	dev->recordedpacketsize = dev->link.rx_length;
}

void fp_rx_byte_stored(struct fp_link *link, unsigned char byte)
{
	fp_new_protocol_device_t *dev = panelbus2_dev(link);

	(void)byte;
	if (dev->link.rxpkt[0] != NEW_PROTOCOL_ENGINE_ADDRESS &&
	    dev->link.rxpkt[0] != NEW_PROTOCOL_BROADCAST_ADDRESS) {
		dev->link.rx_state = RX_HUNTING;
		return;
	}
	if (dev->link.rxpkt_wptr == 1)
		dev->packet_starts++;
	if (dev->link.rxpkt_wptr == NEW_PROTOCOL_HDR_SIZE)
		dev->link.rx_length = (u16)(dev->link.rxpkt[1] + 256 * dev->link.rxpkt[2] + NEW_PROTOCOL_FRAMING_SIZE);
}

int fp_rx_check_packet(struct fp_link *link)
{
	fp_new_protocol_device_t *dev = panelbus2_dev(link);

	return generatecrc16(dev, dev->link.rxpkt, dev->link.rx_length) == 0;
}

static void ring_put(unsigned char *ring, unsigned int *wptr, unsigned char byte)
{
	ring[*wptr] = byte;
	*wptr = (*wptr + 1) & FP_RING_MASK;
}

static void parse_rx_packet(fp_new_protocol_device_t *dev, int broadcast)
{
	unsigned int p = NEW_PROTOCOL_HDR_SIZE;
	unsigned int e, n, t, need, i;
	int queued = 0;

	if (dev->link.rx_length <= NEW_PROTOCOL_FRAMING_SIZE)
		return;
	e = dev->link.rx_length - NEW_PROTOCOL_CRC_SIZE;
	while (p < e) {
		if (e - p <= 3)
			break;
		n = dev->link.rxpkt[p] | (dev->link.rxpkt[p + 1] << 8);
		t = n + NEW_PROTOCOL_COUNT_SIZE;
		if (t > e - p)
			break;
		dev->rx_total_transactions++;
		need = broadcast ? t + 1 : t;
		if (need > FP_RING_MASK - ring_held(dev->rxtransactions_rptr, dev->rxtransactions_wptr)) {
			dev->rx_discarded_transactions++;
			break;
		}
		if (broadcast) {
			ring_put(dev->rxtransactions, &dev->rxtransactions_wptr, (unsigned char)(n + 1));
			ring_put(dev->rxtransactions, &dev->rxtransactions_wptr, (unsigned char)((n + 1) >> 8));
			ring_put(dev->rxtransactions, &dev->rxtransactions_wptr, NEW_PROTOCOL_BROADCAST_MARK);
			for (i = 0; i < n; i++)
				ring_put(dev->rxtransactions, &dev->rxtransactions_wptr, dev->link.rxpkt[p + 2 + i]);
		} else {
			for (i = 0; i < t; i++)
				ring_put(dev->rxtransactions, &dev->rxtransactions_wptr, dev->link.rxpkt[p + i]);
		}
		queued = 1;
		p += t;
	}
	if (queued)
		wake_up_interruptible(&dev->link.inq);
}

/* In the interrupt handler, right after a good packet for the engine: the
 * reply is built now and leaves after the turnaround. */
static void handlePacketTurnaround(fp_new_protocol_device_t *dev)
{
	unsigned char *p = dev->link.txpkt;
	unsigned int n, t, i, crc, taken = 0;

	dev->link.txpkt_rptr = 0;
	p[0] = NEW_PROTOCOL_REPLY_ADDRESS;
	dev->link.txpkt_wptr = NEW_PROTOCOL_HDR_SIZE;
	while (dev->txtransactions_rptr != dev->txtransactions_wptr) {
		unsigned int held = ring_held(dev->txtransactions_rptr, dev->txtransactions_wptr);

		n = ring_count_at(dev->txtransactions, dev->txtransactions_rptr);
		t = n + NEW_PROTOCOL_COUNT_SIZE;
		if (t > held)
			break;
		if (t > FP_MAX_TX_PACKET_SIZE - NEW_PROTOCOL_CRC_SIZE - dev->link.txpkt_wptr)
			break;
		for (i = 0; i < t; i++) {
			p[dev->link.txpkt_wptr++] = dev->txtransactions[dev->txtransactions_rptr];
			dev->txtransactions_rptr = (dev->txtransactions_rptr + 1) & FP_RING_MASK;
		}
		taken = 1;
	}
	p[1] = (unsigned char)(dev->link.txpkt_wptr - NEW_PROTOCOL_HDR_SIZE);
	p[2] = (unsigned char)((dev->link.txpkt_wptr - NEW_PROTOCOL_HDR_SIZE) >> 8);
	crc = generatecrc16(dev, p, dev->link.txpkt_wptr);
	p[dev->link.txpkt_wptr++] = (unsigned char)(crc >> 8);
	p[dev->link.txpkt_wptr++] = (unsigned char)crc;

	dev->link.rx_state = RX_DROPPING;
	uart_out(&dev->link, UART_LCR, uart_in(&dev->link, UART_LCR) & ~LCR_EVEN_PARITY);
	dev->link.tx_in_progress = TRANSMITTING_INITIAL_DUMMY_BYTES;
	fp_tx_started(&dev->link);
	uart_out(&dev->link, UART_IER, uart_in(&dev->link, UART_IER) | IER_THRI);
	if (taken)
		wake_up_interruptible(&dev->link.outq);
}

void fp_rx_packet_good(struct fp_link *link, u64 tb)
{
	fp_new_protocol_device_t *dev = panelbus2_dev(link);

	dev->incoming_packet_timestamp = tb;
	if (dev->link.rxpkt[0] == NEW_PROTOCOL_BROADCAST_ADDRESS) {
		/* Not answered; rx_state stays 1. */
		parse_rx_packet(dev, 1);
		return;
	}
	parse_rx_packet(dev, 0);
	handlePacketTurnaround(dev);
}

/* Until the turnaround has passed, each interrupt writes a byte with the
 * driver off: it never reaches the bus and brings the next interrupt one
 * character later. */
int fp_tx_before_packet(struct fp_link *link)
{
	fp_new_protocol_device_t *dev = panelbus2_dev(link);
	u32 gap;
	unsigned int n;

	if (dev->link.tx_in_progress != TRANSMITTING_INITIAL_DUMMY_BYTES)
		return 0;
	gap = (u32)fp_read_time_base() - (u32)dev->incoming_packet_timestamp;
	if (gap <= FP_TURNAROUND_TICKS) {
		uart_out(&dev->link, UART_THR, 0xff);
		return 1;
	}
	dev->link.tx_in_progress = TRANSMITTING_ACTUAL_PACKET;
	gpio_setval(FP_PIN_RX_ENABLE_N, 1);
	/* This interrupt came as the last filler byte entered the shift
	 * register: with the driver on at once, the rest of that byte would
	 * reach the bus as a 0xFF with its ninth bit set, ahead of the reply.
	 * The driver goes on once it has left. */
	for (n = 0; n < FP_FILLER_DRAIN_US && !(uart_in(&dev->link, UART_LSR) & LSR_TEMT); n++)
		udelay(1);
	udelay(FP_DRIVER_SETTLE_US);
	gpio_setval(FP_PIN_TX_ENABLE, 1);
	return 0;
}

/* The address byte goes with ninth bit 1, every later byte with 0. */
void fp_tx_before_byte(struct fp_link *link)
{
	fp_new_protocol_device_t *dev = panelbus2_dev(link);

	if (dev->link.txpkt_rptr == 1)
		uart_out(&dev->link, UART_LCR, uart_in(&dev->link, UART_LCR) | LCR_EVEN_PARITY);
}
