/*
 * A small character device for the host layer's tests, registered as
 * "FPGA Driver" so that /dev/fpga_if reaches it: what is written can be read
 * back, poll says so, and an "asynchronous error" raised by a timer on the
 * board clock is announced with SIGIO to the owner of every O_ASYNC file.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/poll.h>
#include <linux/sched.h>
#include <linux/signal.h>
#include <linux/timer.h>
#include <asm/uaccess.h>

#include "echo_device.h"

static int major;
static char held[ECHO_CAPACITY];
static int held_len;
static int async_error;
static wait_queue_head_t inq;
static struct fasync_struct *async_queue;
static struct timer_list error_timer;

static void raise_error(unsigned long code)
{
	async_error = (int)code;
	kill_fasync(&async_queue, SIGIO, POLL_IN);
}

static ssize_t echo_read(struct file *file, char *buf, size_t count, loff_t *ppos)
{
	int n = held_len;

	if (n == 0)
		return -EAGAIN;
	if ((size_t)n > count)
		n = (int)count;
	if (copy_to_user(buf, held, n))
		return -EFAULT;
	held_len = 0;
	return n;
}

static ssize_t echo_write(struct file *file, const char *buf, size_t count, loff_t *ppos)
{
	if (count > ECHO_CAPACITY)
		count = ECHO_CAPACITY;
	if (copy_from_user(held, buf, count))
		return -EFAULT;
	held_len = (int)count;
	wake_up_interruptible(&inq);
	return (ssize_t)count;
}

static unsigned int echo_poll(struct file *file, poll_table *wait)
{
	unsigned int mask = POLLOUT | POLLWRNORM;

	poll_wait(file, &inq, wait);
	if (held_len)
		mask |= POLLIN | POLLRDNORM;
	return mask;
}

static int echo_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg)
{
	int error;

	switch (cmd) {
	case ECHO_IOCTL_RAISE_LATER:
		del_timer(&error_timer);
		init_timer(&error_timer);
		error_timer.expires = jiffies + arg;
		error_timer.data = 0x5a;
		error_timer.function = raise_error;
		add_timer(&error_timer);
		return 0;
	case ECHO_IOCTL_TAKE_ERROR:
		error = async_error;
		async_error = 0;
		return put_user(error, (int *)arg);
	default:
		return -ENOTTY;
	}
}

static int echo_fasync(int fd, struct file *file, int on)
{
	return fasync_helper(fd, file, on, &async_queue);
}

static int echo_open(struct inode *inode, struct file *file)
{
	return 0;
}

static int echo_release(struct inode *inode, struct file *file)
{
	echo_fasync(-1, file, 0);
	return 0;
}

static struct file_operations echo_fops = {
	owner: THIS_MODULE,
	read: echo_read,
	write: echo_write,
	poll: echo_poll,
	ioctl: echo_ioctl,
	open: echo_open,
	release: echo_release,
	fasync: echo_fasync,
};

int init_module(void)
{
	init_waitqueue_head(&inq);
	init_timer(&error_timer);
	major = register_chrdev(0, "FPGA Driver", &echo_fops);
	return major < 0 ? major : 0;
}

void cleanup_module(void)
{
	del_timer(&error_timer);
	unregister_chrdev(major, "FPGA Driver");
}
