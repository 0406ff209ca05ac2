/*
 * A module that exercises the simulated kernel the way the board's
 * modules do: interrupt handlers of both kinds, semaphores and wait
 * queues woken from a handler, /proc handlers, asynchronous notification,
 * the time base, user copies and load parameters.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/proc_fs.h>
#include <linux/sched.h>
#include <linux/poll.h>
#include <linux/interrupt.h>
#include <linux/delay.h>
#include <linux/timer.h>
#include <linux/string.h>
#include <linux/slab.h>
#include <asm/io.h>
#include <asm/uaccess.h>
#include <asm/semaphore.h>
#include <asm/system.h>
#include <asm/time.h>

#include "ktest.h"

/* Insmod type strings: "l" a long, "i" an int, "1-2i" one or two ints, "s" a string;
   KTEST_IOCTL_GET_PARAMS reports the numeric ones cut to 32 bits. */
long long_param = 7;
int int_param = -1;
int array_param[2] = { 1, 2 };
char *string_param = "none";
MODULE_PARM(long_param, "l");
MODULE_PARM(int_param, "i");
MODULE_PARM(array_param, "1-2i");
MODULE_PARM(string_param, "s");

static int loads;                 /* 1 after every load: each load starts fresh */
/* Virtual base set by ioremap in init_module; raise_line, lower_line and touch add the register
   offsets to it. */
static unsigned long regs;
/* Count 0 from init_module and only up_isr raises it, so each handler run lets one
   KTEST_IOCTL_DOWN through, and runs with no waiter add up. */
static struct semaphore handler_sem;
static DECLARE_WAIT_QUEUE_HEAD(event_queue);
/* Set by up_isr and cleared only by KTEST_IOCTL_WAIT_EVENT; volatile since the wait condition
   rereads it while the handler may change it. */
static volatile int event_flag;
static struct fasync_struct *async_queue;
static int always_writable;
static struct timer_list timer;
static int major;

static void raise_line(int line) { out_be32((volatile unsigned int *)(regs + KTEST_REG_RAISE), line); }
static void lower_line(int line) { out_be32((volatile unsigned int *)(regs + KTEST_REG_LOWER), line); }
static void touch(void) { (void)in_be32((volatile unsigned int *)(regs + KTEST_REG_STATUS)); }

static void slow_isr(int irq, void *dev_id, struct pt_regs *r)
{
	printk("slow enter\n");
	raise_line(KTEST_LINE_OTHER);
	touch();
	lower_line(KTEST_LINE_SLOW);
	printk("slow exit\n");
}

static void other_isr(int irq, void *dev_id, struct pt_regs *r)
{
	printk("other\n");
	lower_line(KTEST_LINE_OTHER);
}

/* Same steps as slow_isr but registered with SA_INTERRUPT, so the two logs compare the two kinds
   of handler. */
static void fast_isr(int irq, void *dev_id, struct pt_regs *r)
{
	printk("fast enter\n");
	raise_line(KTEST_LINE_OTHER);
	touch();
	lower_line(KTEST_LINE_FAST);
	printk("fast exit\n");
}

static void up_isr(int irq, void *dev_id, struct pt_regs *r)
{
	lower_line(KTEST_LINE_UP);
	printk("up isr\n");
	/* The semaphore is upped and the flag set before the wake-up, so a woken waiter or poller
	   already sees event_flag nonzero. */
	up(&handler_sem);
	event_flag = 1;
	wake_up_interruptible(&event_queue);
}

static void self_isr(int irq, void *dev_id, struct pt_regs *r)
{
	static int runs;

	printk("self enter %d\n", runs);
	lower_line(KTEST_LINE_SELF);
	if (runs++ == 0) {
		raise_line(KTEST_LINE_SELF);
		touch();
	}
	printk("self exit\n");
}

static void signal_isr(int irq, void *dev_id, struct pt_regs *r)
{
	lower_line(KTEST_LINE_SIGNAL);
	kill_fasync(&async_queue, SIGIO, POLL_IN);
}

/* One user access with interrupts off, as a module must not do. */
static int user_range(struct ktest_user_range *arg)
{
	struct ktest_user_range r;
	char *buffer;
	int rc;

	if (copy_from_user(&r, arg, sizeof(r)))
		return -EFAULT;
	if (r.how == KTEST_RANGE_CAN_READ)
		return access_ok(VERIFY_READ, (void *)r.address, r.length) ? 0 : -EFAULT;
	if (r.how == KTEST_RANGE_CAN_WRITE)
		return access_ok(VERIFY_WRITE, (void *)r.address, r.length) ? 0 : -EFAULT;
	if (r.length == 0 || r.length > 131072)
		return -EINVAL;
	buffer = kmalloc(r.length, GFP_KERNEL);
	if (!buffer)
		return -ENOMEM;
	memset(buffer, 0x5a, r.length);
	if (r.how == KTEST_RANGE_COPY_TO)
		rc = copy_to_user((void *)r.address, buffer, r.length) ? -EFAULT : 0;
	else
		rc = copy_from_user(buffer, (void *)r.address, r.length) ? -EFAULT : 0;
	kfree(buffer);
	return rc;
}

static int user_copy_cli(u32 *user)
{
	unsigned long flags;
	/* PUT_USER and TO_USER write this value; GET_USER and FROM_USER replace it, so the later
	   printk shows what was read, and an unknown selector prints it unchanged with -EINVAL. */
	u32 which, value = 0x12345678U;
	int rc = 0;

	if (get_user(which, user))
		return -EFAULT;
	/* Only the call on the second word, four bytes past the selector, runs with interrupts off;
	   the selector was read before. */
	save_flags(flags);
	cli();
	switch (which) {
	case KTEST_COPY_PUT_USER:
		rc = put_user(value, user + 1);
		break;
	case KTEST_COPY_GET_USER:
		rc = get_user(value, user + 1);
		break;
	case KTEST_COPY_TO_USER:
		rc = copy_to_user(user + 1, &value, sizeof(value)) ? -EFAULT : 0;
		break;
	case KTEST_COPY_FROM_USER:
		rc = copy_from_user(&value, user + 1, sizeof(value)) ? -EFAULT : 0;
		break;
	default:
		rc = -EINVAL;
	}
	restore_flags(flags);
	printk("copied 0x%08x\n", value);
	return rc;
}

static void timer_fn(unsigned long data)
{
	printk("timer %lu in_interrupt %d\n", data, in_interrupt());
}

/* data is "data" from create_proc_read_entry, so every call gives the same 23 bytes whatever off
   and count are. */
static int read_whole(char *page, char **start, off_t off, int count, int *eof, void *data)
{
	/* Ignores the offset and gives the whole text every time. */
	int len = sprintf(page, "line one\nline two %s\n", (char *)data);
	*eof = 1;
	return len;
}

static int read_whole_no_eof(char *page, char **start, off_t off, int count, int *eof, void *data)
{
	return sprintf(page, "no end of file mark\n");
}

static int read_in_pieces(char *page, char **start, off_t off, int count, int *eof, void *data)
{
	/* A long text served at the offset, a piece at a time. */
	const int total = 5000;
	/* Example: off 4096, count 3072 gives n 904, the first byte is 'a' + 4096 % 26 = 'o', and 4096
	   + 904 = 5000 sets eof. */
	int n = total - (int)off;
	int i;

	if (n <= 0) {
		*eof = 1;
		return 0;
	}
	if (n > count)
		n = count;
	for (i = 0; i < n; i++)
		page[i] = 'a' + (char)((off + i) % 26);
	*start = page;
	if (off + n >= total)
		*eof = 1;
	return n;
}

static int ktest_open(struct inode *inode, struct file *file)
{
	return 0;
}

/* A file that asked for SIGIO stays on async_queue after this close. */
static int ktest_release(struct inode *inode, struct file *file)
{
	return 0;
}

static int ktest_fasync(int fd, struct file *file, int on)
{
	return fasync_helper(fd, file, on, &async_queue);
}

static unsigned int ktest_poll(struct file *file, poll_table *wait)
{
	poll_wait(file, &event_queue, wait);
	/* Example: event_flag 1 and always_writable 0 give POLLIN | POLLRDNORM, 0x41. */
	return (event_flag ? (POLLIN | POLLRDNORM) : 0) | (always_writable ? (POLLOUT | POLLWRNORM) : 0);
}

static int ktest_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg)
{
	unsigned long a, b;
	u32 words[5];
	int rc;

	switch (cmd) {
	case KTEST_IOCTL_NESTED_FLAGS:
		save_flags(a);
		cli();
		raise_line(KTEST_LINE_OTHER);
		save_flags(b);
		cli();
		touch();
		restore_flags(b);
		touch();
		printk("inner restored\n");
		restore_flags(a);
		printk("outer restored\n");
		return 0;
	case KTEST_IOCTL_DOWN:
		rc = down_interruptible(&handler_sem);
		printk("down returned %d\n", rc);
		return rc ? -ERESTARTSYS : 0;
	case KTEST_IOCTL_WAIT_EVENT:
		/* Cleared first so an earlier handler run cannot end the wait at once. */
		event_flag = 0;
		rc = wait_event_interruptible(event_queue, event_flag != 0);
		printk("wait returned %d\n", rc);
		return rc;
	case KTEST_IOCTL_KILL_FASYNC:
		kill_fasync(&async_queue, SIGIO, POLL_IN);
		return 0;
	case KTEST_IOCTL_TIME_BASE:
		/* If the two upper reads differ, the lower word wrapped between them and the caller must
		   read again. */
		words[0] = get_tbu();
		words[1] = get_tbl();
		words[2] = get_tbu();
		if (copy_to_user((void *)arg, words, 3 * sizeof(u32)))
			return -EFAULT;
		return 0;
	case KTEST_IOCTL_UDELAY:
		udelay(arg);
		printk("udelay done\n");
		return 0;
	case KTEST_IOCTL_MEMORY_STORES: {
		volatile u8 *mem = (volatile u8 *)ioremap(KTEST_MEMORY_PHYS, 16);

		if (!mem)
			return -ENOMEM;
		save_flags(a);
		cli();
		out_be32((volatile u32 *)mem, 0x11223344);
		out_le32((volatile u32 *)(mem + 4), 0x11223344);
		out_be16((volatile u16 *)(mem + 8), 0x5566);
		out_le16((volatile u16 *)(mem + 10), 0x5566);
		restore_flags(a);
		raise_line(KTEST_LINE_OTHER);
		out_be32((volatile u32 *)(mem + 12), 0x778899aa);
		printk("stored with interrupts on\n");
		iounmap((void *)mem);
		return 0;
	}
	case KTEST_IOCTL_UDELAY_CLI:
		save_flags(a);
		cli();
		udelay(arg);
		printk("udelay with interrupts off done\n");
		restore_flags(a);
		return 0;
	case KTEST_IOCTL_PUT_USER:
		return put_user(0x12345678U, (u32 *)arg);
	case KTEST_IOCTL_GET_PARAMS:
		words[0] = (u32)long_param;
		words[1] = (u32)int_param;
		words[2] = (u32)array_param[0];
		words[3] = (u32)array_param[1];
		words[4] = (u32)loads;
		if (copy_to_user((void *)arg, words, sizeof(words)))
			return -EFAULT;
		return 0;
	case KTEST_IOCTL_TIMER:
		/* Reinitialises the one static timer; arg is both the delay in jiffies and the data
		   timer_fn logs, so 0 makes it due at once. */
		init_timer(&timer);
		timer.expires = jiffies + arg;
		timer.data = arg;
		timer.function = timer_fn;
		add_timer(&timer);
		return 0;
	case KTEST_IOCTL_ADD_SECOND_IRQ:
		return request_irq(KTEST_LINE_SLOW, other_isr, 0, "second", NULL);
	case KTEST_IOCTL_ALWAYS_WRITABLE:
		always_writable = arg != 0;
		return 0;
	case KTEST_IOCTL_USER_COPY_CLI:
		return user_copy_cli((u32 *)arg);
	case KTEST_IOCTL_USER_RANGE:
		return user_range((struct ktest_user_range *)arg);
	default:
		return -ENOTTY;
	}
}

static struct file_operations ktest_fops = {
	owner:   THIS_MODULE,
	poll:    ktest_poll,
	ioctl:   ktest_ioctl,
	open:    ktest_open,
	release: ktest_release,
	fasync:  ktest_fasync,
};

int init_module(void)
{
	loads++;
	printk("ktest: string_param %s\n", string_param);
	regs = (unsigned long)ioremap(KTEST_REGS_PHYS, 0x10);
	if (!regs)
		return -ENOMEM;
	/* Initialised before the char device and the handlers exist, so neither KTEST_IOCTL_DOWN nor
	   up_isr meets it uninitialised. */
	sema_init(&handler_sem, 0);
	major = register_chrdev(0, KTEST_DEVICE_NAME, &ktest_fops);
	if (major < 0)
		goto fail_chrdev;
	if (request_irq(KTEST_LINE_SLOW, slow_isr, 0, "slow", NULL))
		goto fail_slow;
	if (request_irq(KTEST_LINE_OTHER, other_isr, 0, "other", NULL))
		goto fail_other;
	if (request_irq(KTEST_LINE_FAST, fast_isr, SA_INTERRUPT, "fast", NULL))
		goto fail_fast;
	if (request_irq(KTEST_LINE_UP, up_isr, 0, "up", NULL))
		goto fail_up;
	if (request_irq(KTEST_LINE_SELF, self_isr, 0, "self", NULL))
		goto fail_self;
	if (request_irq(KTEST_LINE_SIGNAL, signal_isr, 0, "signal", NULL))
		goto fail_signal;
	create_proc_read_entry("ktest_whole", 0, NULL, read_whole, "data");
	create_proc_read_entry("ktest_no_eof", 0, NULL, read_whole_no_eof, NULL);
	create_proc_read_entry("ktest_pieces", 0, NULL, read_in_pieces, NULL);
	return 0;

/* Each label undoes the step before the failed one and falls through, freeing in reverse; every
   failure after the mapping returns -EBUSY, and only a failed ioremap gives -ENOMEM. */
fail_signal:
	free_irq(KTEST_LINE_SELF, NULL);
fail_self:
	free_irq(KTEST_LINE_UP, NULL);
fail_up:
	free_irq(KTEST_LINE_FAST, NULL);
fail_fast:
	free_irq(KTEST_LINE_OTHER, NULL);
fail_other:
	free_irq(KTEST_LINE_SLOW, NULL);
fail_slow:
	unregister_chrdev(major, KTEST_DEVICE_NAME);
fail_chrdev:
	iounmap((void *)regs);
	return -EBUSY;
}

void cleanup_module(void)
{
	/* The timer goes first, so timer_fn cannot run once the rest is released in reverse order of
	   init_module. */
	del_timer(&timer);
	remove_proc_entry("ktest_pieces", NULL);
	remove_proc_entry("ktest_no_eof", NULL);
	remove_proc_entry("ktest_whole", NULL);
	free_irq(KTEST_LINE_SIGNAL, NULL);
	free_irq(KTEST_LINE_SELF, NULL);
	free_irq(KTEST_LINE_UP, NULL);
	free_irq(KTEST_LINE_FAST, NULL);
	free_irq(KTEST_LINE_OTHER, NULL);
	free_irq(KTEST_LINE_SLOW, NULL);
	unregister_chrdev(major, KTEST_DEVICE_NAME);
	iounmap((void *)regs);
}

EXPORT_NO_SYMBOLS;
