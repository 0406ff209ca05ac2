/*
 * The module frame: load and unload, open and release, the common ioctl
 * commands, the /proc entry's first line and the hex dump.
 */
#include "fp_link.h"

fp_link_dev_t *fp_device;
int trace_level;

static void fp_release_pins(void)
{
	gpio_setval(FP_PIN_RX_ENABLE_N, 1);
	gpio_setval(FP_PIN_TX_ENABLE, 0);
	gpio_setdir(FP_PIN_TX_ENABLE, 0);
	gpio_setdir(FP_PIN_RX_ENABLE_N, 0);
	gpio_enable(FP_PIN_RX_ENABLE_N, 0);
	gpio_enable(FP_PIN_TX_ENABLE, 0);
}

/* Undoes whatever load has set up, each step only for what exists. */
static void fp_teardown(void)
{
	fp_link_dev_t *dev = fp_device;

	if (!dev) {
		fp_error("cleanup_module", "fp_device is NULL.\n");
		return;
	}
	if (dev->irq_requested) {
		unsigned long flags;

		/* A line the handler gave up on is masked; unmask it before it
		 * goes, or a reload would find it still masked. Interrupts stay
		 * off until it is gone, in case the UART still holds it. */
		save_flags(flags);
		cli();
		if (dev->irq_given_up)
			enable_irq(FP_UART_IRQ);
		free_irq(FP_UART_IRQ, NULL);
		restore_flags(flags);
	}
	del_timer_sync(&dev->tx_guard);
	if (dev->pins_set_up)
		fp_release_pins();
	if (dev->proc_created)
		remove_proc_entry("fp", NULL);
	if (dev->major > 0)
		unregister_chrdev(dev->major, FP_DEVICE_NAME);
	if (dev->uart_regs)
		iounmap((void *)dev->uart_regs);
	fp_free_buffers(dev);
	fp_device = NULL;
	kfree(dev);
}

static void fp_uart_setup(fp_link_dev_t *dev)
{
	uart_out(dev, UART_LCR, uart_in(dev, UART_LCR) | LCR_DLAB);
	uart_out(dev, UART_DLL, FP_UART_DIVISOR & 0xff);
	uart_out(dev, UART_DLM, (FP_UART_DIVISOR >> 8) & 0xff);
	uart_out(dev, UART_LCR, (uart_in(dev, UART_LCR) & 0x7f) | FP_LCR_FORMAT);
	uart_out(dev, UART_FCR, 0x00);
	uart_out(dev, UART_IER, 0x00);
}

int init_module(void)
{
	fp_link_dev_t *dev;
	int major, rc;

	trace_level = 0;
	dev = kmalloc(sizeof(*dev), GFP_KERNEL);
	if (!dev) {
		fp_error("init_module", "out of memory.\n");
		fp_teardown();
		return -ENOMEM;
	}
	memset(dev, 0, sizeof(*dev));
	fp_tx_guard_init(dev);

	dev->proc_created = create_proc_read_entry("fp", 0, NULL, read_proc_fp_info, NULL) != NULL;
	major = register_chrdev(0, FP_DEVICE_NAME, &fp_fops);
	fp_device = dev;
	if (major < 0) {
		fp_error("init_module", "unable to register the character device.\n");
		fp_teardown();
		return major;
	}
	sema_init(&dev->sem, 1);
	down(&dev->sem);
	dev->major = major;
	dev->minor = 0;

	if (fp_alloc_buffers(dev)) {
		fp_error("init_module", "out of memory.\n");
		up(&dev->sem);
		fp_teardown();
		return -ENOMEM;
	}
	dev->txpkt_rptr = 0;
	dev->txpkt_wptr = 0;
	dev->rxpkt_wptr = 0;
	dev->rx_enable = 0;
	dev->rx_state = RX_HUNTING;
	init_waitqueue_head(&dev->inq);
	init_waitqueue_head(&dev->outq);
	fp_module_setup(dev);

	gpio_enable(FP_PIN_TX_ENABLE, 1);
	gpio_enable(FP_PIN_RX_ENABLE_N, 1);
	gpio_setdir(FP_PIN_TX_ENABLE, 1);
	gpio_setdir(FP_PIN_RX_ENABLE_N, 1);
	gpio_setval(FP_PIN_RX_ENABLE_N, 1);
	gpio_setval(FP_PIN_TX_ENABLE, 0);
	dev->pins_set_up = 1;

	dev->uart_regs_phys = FP_UART_PHYS;
	dev->uart_regs = (unsigned long)ioremap(FP_UART_PHYS, FP_UART_WINDOW);
	if (!dev->uart_regs) {
		fp_error("init_module", "unable to map the UART.\n");
		up(&dev->sem);
		fp_teardown();
		return -ENOMEM;
	}
	fp_uart_setup(dev);

	rc = request_irq(FP_UART_IRQ, uart_isr, 0, FP_DEVICE_NAME, NULL);
	if (rc) {
		fp_error("init_module", "unable to get irq %d.\n", FP_UART_IRQ);
		up(&dev->sem);
		fp_teardown();
		return rc;
	}
	dev->irq_requested = 1;
	uart_out(dev, UART_IER, IER_RDI);
	up(&dev->sem);
	return 0;
}

void cleanup_module(void)
{
	fp_trace(8, "<1>Cleanup ...\n");
	fp_teardown();
}

int fp_open(struct inode *inode, struct file *file)
{
	fp_link_dev_t *dev = fp_device;

	(void)inode;
	fp_trace(8, "fp_open() ...\n");
	if (!dev) {
		fp_error("fp_open", "device is NULL.\n");
		return -ENXIO;
	}
	if (down_interruptible(&dev->sem))
		return -ERESTARTSYS;
	if (dev->open_count != 0) {
		fp_error("fp_open", "device count is non-zero.\n");
		up(&dev->sem);
		return -ENODEV;
	}
	dev->open_count++;
	file->private_data = dev;
	fp_clear_stats(dev);
	up(&dev->sem);
	return 0;
}

int fp_close(struct inode *inode, struct file *file)
{
	fp_link_dev_t *dev = file->private_data;

	(void)inode;
	if (dev->open_count == 0) {
		fp_error("fp_close", "device open count is zero\n");
		return -EFAULT;
	}
	dev->open_count--;
	return 0;
}

int fp_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg)
{
	fp_link_dev_t *dev = file->private_data;
	int result = 0;

	(void)inode;
	fp_trace(9, "fp_ioctl() cmd 0x%0x\n", cmd);
	switch (cmd) {
	case FP_IOCTL_TRACE_LEVEL:
		trace_level = (int)arg;
		break;
	case FP_IOCTL_ENABLE_RX:
		enable_rx(dev, arg != 0);
		break;
	case FP_IOCTL_NEXT_RX_PACKET:
		next_rx_packet(dev);
		break;
	default:
		fp_module_ioctl(dev, cmd, arg, &result);
		break;
	}
	return result;
}

int read_proc_fp_info(char *page, char **start, off_t off, int count, int *eof, void *data)
{
	fp_link_dev_t *dev = fp_device;
	int len;

	(void)start;
	(void)off;
	(void)count;
	(void)data;
	if (!dev) {
		fp_error("read_proc_fp_info", "the device is NULL.\n");
		return -ENXIO;
	}
	len = sprintf(page, "Driver major: %d minor: %d\n", dev->major, dev->minor);
	len += fp_proc_body(dev, page + len);
	*eof = 1;
	return len;
}

void hexdump(const unsigned char *bytes, unsigned int count)
{
	unsigned int line, i, n;
	char hex[16 * 3 + 1], text[16 + 1];

	for (line = 0; line < count; line += 16) {
		n = count - line < 16 ? count - line : 16;
		for (i = 0; i < n; i++) {
			unsigned char c = bytes[line + i];

			sprintf(hex + i * 3, " %02x", c);
			text[i] = (c >= 33 && c <= 126) ? (char)c : '.';
		}
		hex[n * 3] = '\0';
		text[n] = '\0';
		printk("%08lx: %-48s | %-16s\n", (unsigned long)(bytes + line), hex, text);
	}
}
