/*
 * UART1: register access, writing one byte and the interrupt handler.
 */
#include "fp_link.h"

unsigned char uart_in(struct fp_link *dev, int reg)
{
	return readb((void *)(dev->uart_regs + reg));
}

void uart_out(struct fp_link *dev, int reg, unsigned char value)
{
	writeb(value, (void *)(dev->uart_regs + reg));
}

u64 fp_read_time_base(void)
{
	u32 upper, lower;

	/* Upper, lower, upper again: a carry between the reads is seen. */
	do {
		upper = get_tbu();
		lower = get_tbl();
	} while (upper != get_tbu());
	return ((u64)upper << 32) | lower;
}

void fp_putc(struct fp_link *dev, unsigned char byte)
{
	unsigned char lsr = uart_in(dev, UART_LSR);
	int polls = 1;

	while (!(lsr & LSR_THRE) && polls < FP_PUTC_THRE_POLLS) {
		lsr = uart_in(dev, UART_LSR);
		polls++;
	}
	if (lsr & LSR_THRE) {
		uart_out(dev, UART_THR, byte);
		return;
	}
	fp_error("fp_putc", "THRE is 0 ('%c', 0x%02x, 0x%02x)\n", byte, lsr, LSR_THRE);
}

static void uart_read_bytes(struct fp_link *dev)
{
	int n;

	for (n = 0; n < FP_RX_BYTES_PER_PASS; n++) {
		unsigned char byte;

		if (!(uart_in(dev, UART_LSR) & LSR_DR))
			break;
		byte = uart_in(dev, UART_RBR);
		fp_trace(9, "%c", byte);
		rx_packet_data(dev, byte);
	}
}

/*
 * A handler that finds the interrupt still pending after 202 passes gives
 * the line up: it silences the UART and masks the line, and unload frees
 * it. Freeing an interrupt from inside its own handler is not allowed.
 */
static void uart_give_up(struct fp_link *dev)
{
	fp_error("uart_isr", "interrupt won't clear. Disabling irq.\n");
	uart_out(dev, UART_IER, 0x00);
	if (!dev->irq_given_up) {
		dev->irq_given_up = 1;
		disable_irq_nosync(FP_UART_IRQ);
	}
}

void uart_isr(int irq, void *dev_id, struct pt_regs *regs)
{
	struct fp_link *dev = fp_device;
	unsigned char iir;
	int pass;

	(void)irq;
	(void)dev_id;
	(void)regs;
	if (!dev || dev->irq_given_up)
		return;
	for (pass = 1;; pass++) {
		iir = uart_in(dev, UART_IIR);
		switch (iir & IIR_ID_MASK) {
		case IIR_THRI:
			done_tx_packet(dev);
			break;
		case IIR_RDI:
		case IIR_TIMEOUT:
			uart_read_bytes(dev);
			break;
		default:
			break;
		}
		fp_trace(9, "uart_isr(0x%02x) ...\n", iir);
		if (pass == FP_ISR_MAX_PASSES) {
			uart_give_up(dev);
			return;
		}
		if (iir & IIR_NO_INT)
			return;
	}
}
