/*
 * Received packets are framed by line silence: a byte that follows its
 * predecessor after a long enough gap starts a packet, and the header's
 * length ends it.
 */
#include "fp_link.h"

void fp_set_rx_state_testpoints(int rx_state)
{
	fpga_set_testpoint_bit(TP_RX_STATE_HIGH, rx_state == 2 || rx_state == 3);
	fpga_set_testpoint_bit(TP_RX_STATE_LOW, rx_state == 1 || rx_state == 3);
}

void rx_packet_data(struct fp_link *dev, unsigned char byte)
{
	u64 tb = fp_read_time_base();
	/* Lower words only, unsigned: right across a wrap of the lower word. */
	u32 gap = (u32)tb - (u32)dev->last_tb;

	fpga_set_testpoint_bit(TP_RX_BYTE, 1);
	fp_set_rx_state_testpoints(dev->rx_state);
	dev->rx_all_bytes++;

	if ((dev->rx_state == RX_HUNTING || dev->rx_state == RX_RECEIVING) &&
	    gap / FP_SILENCE_UNIT > fp_link_params.silence) {
		fp_rx_packet_start(dev, dev->rx_state == RX_RECEIVING);
		dev->rxpkt_wptr = 0;
		dev->rx_length = FP_RX_LENGTH_UNKNOWN;
		dev->rx_state = RX_RECEIVING;
	}

	if (dev->rx_state == RX_RECEIVING) {
		if (dev->rxpkt_wptr >= FP_MAX_PACKET_SIZE) {
			fp_error("rx_packet_data",
				 "Received packet exceeds maximum packet length (%d/%d)\n",
				 dev->rxpkt_wptr, FP_MAX_PACKET_SIZE);
			dev->rx_state = RX_HUNTING;
		} else {
			dev->rxpkt[dev->rxpkt_wptr++] = byte;
			dev->rx_bytes++;
			fp_rx_byte_stored(dev, byte);
		}
	}

	if (dev->rx_state == RX_RECEIVING && dev->rxpkt_wptr == dev->rx_length &&
	    dev->rxpkt_wptr > 4) {
		dev->rx_packets++;
		if (fp_rx_check_packet(dev)) {
			fp_rx_packet_good(dev, tb);
		} else {
			dev->rx_errors++;
			dev->rx_state = RX_HUNTING;
		}
	}

	dev->last_tb = tb;
	fpga_set_testpoint_bit(TP_RX_BYTE, 0);
}
