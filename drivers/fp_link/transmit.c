/*
 * The byte transmitter: one byte per transmitter-empty interrupt, one
 * further byte behind the packet, and the end of the transmission at the
 * interrupt that shows the packet's last byte has left the shift register.
 */
#include "fp_link.h"

void fp_end_tx(struct fp_link *dev)
{
	uart_out(dev, UART_IER, uart_in(dev, UART_IER) & ~IER_THRI);
	gpio_setval(FP_PIN_RX_ENABLE_N, dev->rx_enable == 1 ? 0 : 1);
	gpio_setval(FP_PIN_TX_ENABLE, 0);
	next_rx_packet(dev);
	dev->txpkt_wptr = 0;
	dev->txpkt_rptr = 0;
	dev->tx_in_progress = 0;
	del_timer(&dev->tx_guard);
	wake_up_interruptible(&dev->outq);
}

/* A transmitter that never finishes must not leave the device busy for
 * good: the guard ends the transmission and says so. */
static void fp_tx_guard_expired(unsigned long data)
{
	struct fp_link *dev = (struct fp_link *)data;
	unsigned long flags;
	int stuck;

	save_flags(flags);
	cli();
	stuck = dev->tx_in_progress != 0;
	if (stuck)
		fp_end_tx(dev);
	restore_flags(flags);
	if (stuck)
		fp_error("fp_tx_guard_expired", "TX packet transmission did not end in time.\n");
}

void fp_tx_guard_init(struct fp_link *dev)
{
	init_timer(&dev->tx_guard);
	dev->tx_guard.function = fp_tx_guard_expired;
	dev->tx_guard.data = (unsigned long)dev;
}

void fp_tx_started(struct fp_link *dev)
{
	mod_timer(&dev->tx_guard, jiffies + FP_TX_TIMEOUT);
}

void done_tx_packet(struct fp_link *dev)
{
	unsigned long flags;

	save_flags(flags);
	cli();
	if (!fp_tx_before_packet(dev)) {
		if (dev->txpkt_rptr <= dev->txpkt_wptr) {
			fp_tx_before_byte(dev);
			fp_putc(dev, dev->txpkt[dev->txpkt_rptr]);
			dev->txpkt_rptr++;
		} else {
			fp_end_tx(dev);
		}
	}
	restore_flags(flags);
}
