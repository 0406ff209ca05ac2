/*
 * The module frame: load and unload, open and release, the common ioctl
 * commands, the /proc entry's first line and the hex dump.
 */
#include "fp_link.h"

/* The one device record: published after the character device registers and cleared before it is
   unregistered. Open, the /proc reader and the interrupt handler all read it, and fp_open and
   read_proc_fp_info answer -ENXIO while it is NULL. */
struct fp_link *fp_device;
/* fp_trace prints a message only when trace_level exceeds its level, so the 0 set at load prints
   none; FP_IOCTL_TRACE_LEVEL changes it. */
int trace_level;

/* Enables both pins, makes them outputs, then sets the active-low receiver enable high and the
   driver enable low, so the transceiver neither hears nor drives until enable_rx or a transmission
   changes them. */
static void fp_claim_pins(void)
{
	gpio_enable(FP_PIN_TX_ENABLE, 1);
	gpio_enable(FP_PIN_RX_ENABLE_N, 1);
	gpio_setdir(FP_PIN_TX_ENABLE, 1);
	gpio_setdir(FP_PIN_RX_ENABLE_N, 1);
	gpio_setval(FP_PIN_RX_ENABLE_N, 1);
	gpio_setval(FP_PIN_TX_ENABLE, 0);
}

static void fp_release_pins(void)
{
	gpio_setval(FP_PIN_RX_ENABLE_N, 1);
	gpio_setval(FP_PIN_TX_ENABLE, 0);
	gpio_setdir(FP_PIN_TX_ENABLE, 0);
	gpio_setdir(FP_PIN_RX_ENABLE_N, 0);
	gpio_enable(FP_PIN_RX_ENABLE_N, 0);
	gpio_enable(FP_PIN_TX_ENABLE, 0);
}

/* DLAB makes offsets 0 and 1 the divisor latch; a divisor of 0x0123 writes 0x23 to DLL and 0x01 to
   DLM. The 0x7f mask clears DLAB while lcr_format sets the frame; FCR 0 leaves the FIFOs off and
   IER 0 keeps the UART quiet until the irq is held. */
static void fp_uart_setup(struct fp_link *dev)
{
	uart_out(dev, UART_LCR, uart_in(dev, UART_LCR) | LCR_DLAB);
	uart_out(dev, UART_DLL, fp_link_params.uart_divisor & 0xff);
	uart_out(dev, UART_DLM, (fp_link_params.uart_divisor >> 8) & 0xff);
	uart_out(dev, UART_LCR, (uart_in(dev, UART_LCR) & 0x7f) | fp_link_params.lcr_format);
	uart_out(dev, UART_FCR, 0x00);
	uart_out(dev, UART_IER, 0x00);
}

int init_module(void)
{
	struct fp_link *dev;
	int rc = -ENOMEM;

	trace_level = 0;
	dev = kmalloc(fp_link_params.record_size, GFP_KERNEL);
	if (!dev) {
		fp_error("init_module", "out of memory.\n");
		goto fail;
	}
	/* Zeroing the whole record starts every counter, flag and pointer of both the link and the
	   module at 0. */
	memset(dev, 0, fp_link_params.record_size);
	/* The timer is set up before anything can start a transmission, and cleanup deletes it with
	   del_timer_sync. */
	fp_tx_guard_init(dev);

	/* A refused /proc entry does not stop the load; proc_created limits removal to an entry that
	   exists. */
	dev->proc_created = create_proc_read_entry("fp", 0, NULL, read_proc_fp_info, NULL) != NULL;
	/* Major 0 asks for a free major, which comes back as a positive rc and is saved below. */
	rc = register_chrdev(0, fp_link_params.device_name, &fp_fops);
	if (rc < 0) {
		fp_error("init_module", "unable to register the character device.\n");
		goto fail_chrdev;
	}
	fp_device = dev;
	sema_init(&dev->sem, 1);
	/* Held until the load ends, so an fp_open arriving meanwhile waits. */
	down(&dev->sem);
	dev->major = rc;
	dev->minor = 0;

	/* rc holds the major here; the steps before request_irq report failure as -ENOMEM. */
	rc = -ENOMEM;
	dev->txpkt = kmalloc(FP_MAX_PACKET_SIZE, GFP_KERNEL);
	if (!dev->txpkt) {
		fp_error("init_module", "out of memory.\n");
		goto fail_txpkt;
	}
	dev->rxpkt = kmalloc(FP_MAX_PACKET_SIZE, GFP_KERNEL);
	if (!dev->rxpkt) {
		fp_error("init_module", "out of memory.\n");
		goto fail_rxpkt;
	}
	if (fp_alloc_buffers(dev)) {
		fp_error("init_module", "out of memory.\n");
		goto fail_buffers;
	}
	dev->txpkt_rptr = 0;
	dev->txpkt_wptr = 0;
	dev->rxpkt_wptr = 0;
	dev->rx_enable = 0;
	dev->rx_state = RX_HUNTING;
	init_waitqueue_head(&dev->inq);
	init_waitqueue_head(&dev->outq);
	/* Runs after the link's fields are set, as the module hooks require. */
	fp_module_setup(dev);
	fp_claim_pins();

	dev->uart_regs_phys = FP_UART_PHYS;
	dev->uart_regs = (unsigned long)ioremap(FP_UART_PHYS, FP_UART_WINDOW);
	if (!dev->uart_regs) {
		fp_error("init_module", "unable to map the UART.\n");
		goto fail_map;
	}
	fp_uart_setup(dev);

	rc = request_irq(FP_UART_IRQ, uart_isr, 0, fp_link_params.device_name, NULL);
	if (rc) {
		fp_error("init_module", "unable to get irq %d.\n", FP_UART_IRQ);
		goto fail_irq;
	}
	/* Only received-data interrupts are switched on here; IER_THRI stays off. */
	uart_out(dev, UART_IER, IER_RDI);
	up(&dev->sem);
	return 0;

/* Each label undoes one step and falls through to undo all the earlier ones: a failed rxpkt
   allocation frees txpkt, releases sem, clears fp_device, unregisters the device, removes /proc,
   frees the record and returns -ENOMEM. fp_free_buffers is skipped when fp_alloc_buffers failed,
   since that hook leaves nothing allocated. */
fail_irq:
	iounmap((void *)dev->uart_regs);
fail_map:
	fp_release_pins();
	fp_free_buffers(dev);
fail_buffers:
	kfree(dev->rxpkt);
fail_rxpkt:
	kfree(dev->txpkt);
fail_txpkt:
	up(&dev->sem);
	fp_device = NULL;
	unregister_chrdev(dev->major, fp_link_params.device_name);
fail_chrdev:
	if (dev->proc_created)
		remove_proc_entry("fp", NULL);
	kfree(dev);
fail:
	return rc;
}

void cleanup_module(void)
{
	struct fp_link *dev = fp_device;
	unsigned long flags;

	fp_trace(8, "<1>Cleanup ...\n");
	/* A line the handler gave up on is masked; unmask it before it goes,
	 * or a reload would find it still masked. Interrupts stay off until
	 * it is gone, in case the UART still holds it. */
	save_flags(flags);
	cli();
	if (dev->irq_given_up)
		enable_irq(FP_UART_IRQ);
	free_irq(FP_UART_IRQ, NULL);
	restore_flags(flags);
	/* Runs after free_irq; del_timer_sync also waits for a guard that is already running. */
	del_timer_sync(&dev->tx_guard);
	/* Unmapped only after the handler and the guard have stopped, since both write UART registers. */
	iounmap((void *)dev->uart_regs);
	fp_release_pins();
	fp_free_buffers(dev);
	kfree(dev->rxpkt);
	kfree(dev->txpkt);
	fp_device = NULL;
	unregister_chrdev(dev->major, fp_link_params.device_name);
	if (dev->proc_created)
		remove_proc_entry("fp", NULL);
	kfree(dev);
}

int fp_open(struct inode *inode, struct file *file)
{
	struct fp_link *dev = fp_device;

	(void)inode;
	fp_trace(8, "fp_open() ...\n");
	if (!dev) {
		fp_error("fp_open", "device is NULL.\n");
		return -ENXIO;
	}
	if (down_interruptible(&dev->sem))
		return -ERESTARTSYS;
	/* One opener at a time: a second open gets -ENODEV until the first closes. */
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
	struct fp_link *dev = file->private_data;

	(void)inode;
	/* Close takes no semaphore and answers -EFAULT when nothing is open. */
	if (dev->open_count == 0) {
		fp_error("fp_close", "device open count is zero\n");
		return -EFAULT;
	}
	dev->open_count--;
	return 0;
}

int fp_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg)
{
	struct fp_link *dev = file->private_data;
	int result = 0;

	(void)inode;
	fp_trace(9, "fp_ioctl() cmd 0x%0x\n", cmd);
	/* Three commands are handled here and the rest go to the module; result stays 0 unless
	   fp_module_ioctl sets it, and that hook's own return value is not used. */
	switch (cmd) {
	case FP_IOCTL_TRACE_LEVEL:
		/* At 9, fp_trace prints level-8 messages but not the per-byte level-9 ones; at 10 it
		   prints both. */
		trace_level = (int)arg;
		break;
	case FP_IOCTL_ENABLE_RX:
		/* Any non-zero arg switches the receiver on. */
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

/* Writes the whole text in one call, ignoring off and count, and marks it complete through eof. */
int read_proc_fp_info(char *page, char **start, off_t off, int count, int *eof, void *data)
{
	struct fp_link *dev = fp_device;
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

/* Prints 16 bytes per line, each as " xx" in the hex field and as itself in the text column when
   33 to 126, else '.', so a space shows as '.'. The prefix is the bytes' memory address. For count
   20, the second line holds 4 bytes, padded to the columns by %-48s and %-16s. */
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
		/* The last line can be short, so both strings end after n entries; text gets no terminator
		   from sprintf. */
		hex[n * 3] = '\0';
		text[n] = '\0';
		printk("%08lx: %-48s | %-16s\n", (unsigned long)(bytes + line), hex, text);
	}
}
