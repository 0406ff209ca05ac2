/*
 * pinctl: the on-chip GPIO controller and the pin-function bits of the
 * chip control register, for the other modules and through the
 * "GPIO Driver" character device.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/proc_fs.h>
#include <asm/io.h>
#include <asm/semaphore.h>
#include <asm/system.h>
#include <asm/dcr.h>

#include <pinctl.h>

/* Physical base of the GPIO block. init_module maps GPIO_MAP_SIZE bytes from it, which covers the
   highest offset below, 0x1c. */
#define GPIO_BASE      0xef600700UL
#define GPIO_MAP_SIZE  0x20

#define GPIO_OR   0x00
#define GPIO_TCR  0x04
#define GPIO_ODR  0x18
#define GPIO_IR   0x1c

#define CPC0_CR          0xb1
#define CPC0_CR_TRACE    0x08000000U   /* pins 1-9 serve the trace port */

#define SOURCE_NAME "pinctl"

/* The message is a whole parenthesized printk argument list. error_report("f", ("rc %d\n", rc))
   prints the prefix, then printk ("rc %d\n", rc). */
#define error_report(fn, msg) \
	do { printk("ERROR in %s::%s(): ", SOURCE_NAME, fn); printk msg; } while (0)

typedef struct {
	unsigned int open_count;
	int major;
	int minor;
	/* Held by gpio_open and across each gpio_ioctl, so device commands run one at a time. The
	   exported functions do not take it; they disable interrupts instead. */
	struct semaphore sem;
	unsigned long regs;
	/* Pins passed to gpio_enable(n, 1) and not disabled since, in pin_bit's layout. It decides
	   which of pins 1-9 keep their TCR bit. */
	u32 enabled;
} gpio_device_t;

int trace_level;
gpio_device_t *gpio_device;

/* A pin outside 0-31 has no bit: shifting by it would be undefined. */
static u32 pin_bit(int n)
{
	if (n < 0 || n > 31)
		return 0;
	return 0x80000000U >> n;
}

static volatile unsigned int *gpio_reg(unsigned int off)
{
	return (volatile unsigned int *)(gpio_device->regs + off);
}

/* One read-modify-write of a GPIO register with interrupts off. */
static void gpio_update(unsigned int off, u32 bit, int set)
{
	unsigned long flags;
	u32 v;

	if (!bit)
		return;
	/* Saving and restoring the flags gives back the caller's interrupt state, so a call from a
	   handler with interrupts off leaves them off. While they are off, no handler can write this
	   register between the read and the write. */
	save_flags(flags);
	cli();
	v = in_be32(gpio_reg(off));
	if (set)
		v |= bit;
	else
		v &= ~bit;
	out_be32(gpio_reg(off), v);
	restore_flags(flags);
}

void gpio_enable(int n, int enable)
{
	unsigned long flags;
	u32 cr, tcr;
	int i;

	/* Only pins 1-23 are accepted. Any other pin changes nothing, not even the trace bit. */
	if (n < 1 || n > 23)
		return;
	save_flags(flags);
	cli();
	cr = mfdcr(CPC0_CR);
	tcr = in_be32(gpio_reg(GPIO_TCR));
	if (enable)
		gpio_device->enabled |= pin_bit(n);
	else
		gpio_device->enabled &= ~pin_bit(n);
	/* Each of pins 1-9 that is not enabled loses its TCR bit, so disabling one stops it driving.
	   An enabled pin keeps whatever bit it had, and pin 0 is never touched. */
	for (i = 1; i <= 9; i++)
		if (!(gpio_device->enabled & pin_bit(i)))
			tcr &= ~pin_bit(i);
	out_be32(gpio_reg(GPIO_TCR), tcr);
	/* Every accepted call turns the trace port off, whichever pin it names. */
	cr &= ~CPC0_CR_TRACE;
	/* Pins 10-23 have a select bit at shift n - 5: pin 10 gives 0x04000000, pin 15 gives
	   0x00200000 and pin 23 gives 0x00002000. Pins 1-9 have none. */
	if (n >= 10) {
		if (enable)
			cr |= 0x80000000U >> (n - 5);
		else
			cr &= ~(0x80000000U >> (n - 5));
	}
	mtdcr(CPC0_CR, cr);
	restore_flags(flags);
}

void gpio_setdir(int n, int dir)
{
	gpio_update(GPIO_TCR, pin_bit(n), dir != 0);
}

/* Open drain on means the ODR bit clear: the opposite sense of gpio_setval. */
void gpio_setod(int n, int od)
{
	/* Only od == 1 clears the bit; 0, 2 or any other value sets it. */
	gpio_update(GPIO_ODR, pin_bit(n), od != 1);
}

int gpio_getval(int n)
{
	unsigned long flags;
	u32 bit = pin_bit(n);
	u32 v;

	/* A pin outside 0-31 reads as 0, just like a low pin. */
	if (!bit)
		return 0;
	save_flags(flags);
	cli();
	v = in_be32(gpio_reg(GPIO_IR));
	restore_flags(flags);
	return (v & bit) ? 1 : 0;
}

void gpio_setval(int n, int val)
{
	/* Only val == 1 sets the output; 0, 2 or any other value clears it. */
	gpio_update(GPIO_OR, pin_bit(n), val == 1);
}

EXPORT_SYMBOL(gpio_enable);
EXPORT_SYMBOL(gpio_setdir);
EXPORT_SYMBOL(gpio_setod);
EXPORT_SYMBOL(gpio_getval);
EXPORT_SYMBOL(gpio_setval);

/* Writes the whole text in one call and sets *eof, whatever off and count are. Every read samples
   the registers afresh. */
static int read_proc_gpio_info(char *page, char **start, off_t off, int count, int *eof, void *data)
{
	gpio_device_t *dev = gpio_device;
	int len = 0;

	/* The entry is created before init_module sets gpio_device, so a read in between finds NULL. */
	if (!dev) {
		error_report("read_proc_gpio_info", ("the device is NULL.\n"));
		return -ENXIO;
	}
	len += sprintf(page + len, "Driver major: %d minor: %d\n", dev->major, dev->minor);
	len += sprintf(page + len, "GPIO Regs:\n");
	len += sprintf(page + len, "  CPC0_CR        0x%08x\n", mfdcr(CPC0_CR));
	len += sprintf(page + len, "  GPIO_OR        0x%08x\n", in_be32(gpio_reg(GPIO_OR)));
	len += sprintf(page + len, "  GPIO_TCR       0x%08x\n", in_be32(gpio_reg(GPIO_TCR)));
	len += sprintf(page + len, "  GPIO_ODR       0x%08x\n", in_be32(gpio_reg(GPIO_ODR)));
	len += sprintf(page + len, "  GPIO_IR        0x%08x\n", in_be32(gpio_reg(GPIO_IR)));
	*eof = 1;
	return len;
}

static int gpio_open(struct inode *inode, struct file *file)
{
	gpio_device_t *dev = gpio_device;

	if (trace_level > 8)
		printk("gpio_open() ...\n");
	if (!dev) {
		error_report("gpio_open", ("device is NULL.\n"));
		return -ENXIO;
	}
	if (down_interruptible(&dev->sem))
		return -ERESTARTSYS;
	/* The semaphore must be given back on this path too, or every later open and ioctl would wait. */
	if (dev->open_count) {
		error_report("gpio_open", ("device count is non-zero.\n"));
		up(&dev->sem);
		return -ENODEV;
	}
	dev->open_count++;
	file->private_data = dev;
	up(&dev->sem);
	return 0;
}

static int gpio_close(struct inode *inode, struct file *file)
{
	gpio_device_t *dev = file->private_data;

	/* Closing with nothing open returns -EFAULT. Otherwise the count drops to 0 and the next open
	   succeeds. */
	if (!dev->open_count) {
		error_report("gpio_close", ("device open count is zero\n"));
		return -EFAULT;
	}
	dev->open_count--;
	return 0;
}

static int gpio_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg)
{
	gpio_device_t *dev = file->private_data;
	int pin = (int)arg;
	int result = 0;

	if (down_interruptible(&dev->sem))
		return -ERESTARTSYS;
	/* Printed before the switch, so a TRACE_LEVEL command shows only if the old level was above 0. */
	if (trace_level > 0)
		printk("gpio_ioctl() cmd 0x%0x\n", cmd);
	switch (cmd) {
	case GPIO_IOCTL_TRACE_LEVEL:
		trace_level = (int)arg;
		break;
	case GPIO_IOCTL_ENABLE:
		gpio_enable(pin, 1);
		break;
	case GPIO_IOCTL_DISABLE:
		gpio_enable(pin, 0);
		break;
	case GPIO_IOCTL_DIR_IN:
		gpio_setdir(pin, 0);
		break;
	case GPIO_IOCTL_DIR_OUT:
		gpio_setdir(pin, 1);
		break;
	case GPIO_IOCTL_OD_ON:
		gpio_setod(pin, 1);
		break;
	case GPIO_IOCTL_OD_OFF:
		gpio_setod(pin, 0);
		break;
	case GPIO_IOCTL_SET_HIGH:
		gpio_setval(pin, 1);
		break;
	case GPIO_IOCTL_SET_LOW:
		gpio_setval(pin, 0);
		break;
	case GPIO_IOCTL_GET_VALUE:
		result = gpio_getval(pin);
		break;
	default:
		break;
	}
	up(&dev->sem);
	return result;
}

static struct file_operations gpio_fops = {
	owner:   THIS_MODULE,
	ioctl:   gpio_ioctl,
	open:    gpio_open,
	release: gpio_close,
};

int init_module(void)
{
	gpio_device_t *dev;
	int major;
	/* Allocation and mapping failures keep this -ENOMEM. Only a failed register_chrdev puts its
	   own code here. */
	int rc = -ENOMEM;

	trace_level = 0;
	dev = kmalloc(sizeof(*dev), GFP_KERNEL);
	if (!dev) {
		error_report("init_module", ("out of memory.\n"));
		goto fail;
	}
	memset(dev, 0, sizeof(*dev));
	/* Its result is not checked, so the load goes on without the /proc entry. */
	create_proc_read_entry("gpio", 0, NULL, read_proc_gpio_info, NULL);
	major = register_chrdev(0, GPIO_DEVICE_NAME, &gpio_fops);
	if (major < 0) {
		error_report("init_module", ("could not register the character device (%d)\n", major));
		rc = major;
		goto fail_chrdev;
	}
	gpio_device = dev;
	/* Held from here until the record is filled in and mapped, so an open that gets this far waits
	   for that. */
	sema_init(&dev->sem, 1);
	down(&dev->sem);
	dev->major = major;
	dev->minor = 0;
	dev->enabled = 0;
	dev->regs = (unsigned long)ioremap(GPIO_BASE, GPIO_MAP_SIZE);
	if (!dev->regs) {
		error_report("init_module", ("Could not remap GPIO\n"));
		goto fail_map;
	}
	up(&dev->sem);
	return 0;

fail_map:
	up(&dev->sem);
	gpio_device = NULL;
	unregister_chrdev(major, GPIO_DEVICE_NAME);
fail_chrdev:
	remove_proc_entry("gpio", NULL);
	kfree(dev);
fail:
	return rc;
}

void cleanup_module(void)
{
	gpio_device_t *dev = gpio_device;

	if (trace_level > 8)
		printk("<1>Cleanup ...\n");
	/* No GPIO register is written here, so the pins keep their last state after unload. */
	remove_proc_entry("gpio", NULL);
	unregister_chrdev(dev->major, GPIO_DEVICE_NAME);
	iounmap((void *)dev->regs);
	gpio_device = NULL;
	kfree(dev);
}
