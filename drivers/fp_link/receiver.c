/*
 * Switching the transceiver's receiver, and releasing a received packet.
 */
#include "fp_link.h"

void enable_rx(struct fp_link *dev, int on)
{
	unsigned long flags;
	int n;

	save_flags(flags);
	cli();
	if (on) {
		gpio_setval(FP_PIN_RX_ENABLE_N, 0);
		dev->rx_state = RX_HUNTING;
		fpga_set_testpoint_bit(TP_RX_ENABLED, 1);
		dev->rx_enable = 1;
	} else {
		gpio_setval(FP_PIN_RX_ENABLE_N, 1);
		fpga_set_testpoint_bit(TP_RX_ENABLED, 0);
		/* Let a character already on its way finish, then drop it. */
		udelay(FP_RX_OFF_DELAY_US);
		for (n = 0; n < FP_RX_OFF_DRAIN_BYTES; n++) {
			if (!(uart_in(dev, UART_LSR) & LSR_DR))
				break;
			(void)uart_in(dev, UART_RBR);
		}
		uart_out(dev, UART_FCR, FCR_CLEAR_RCVR);
		dev->rx_state = RX_DROPPING;
		dev->rx_enable = 0;
	}
	restore_flags(flags);
}

void next_rx_packet(struct fp_link *dev)
{
	dev->rx_state = RX_HUNTING;
}
