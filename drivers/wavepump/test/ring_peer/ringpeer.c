/*
 * ringpeer.c - a test peer module that uses wavepump's exported symbols the
 * way the DSP module does (slot addresses taken with interrupts disabled,
 * samples written by the processor, then a commit or a repeat), driven by
 * the tests through its own ioctls. Only the tests load it.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <asm/io.h>
#include <asm/system.h>
#include <asm/uaccess.h>

#include <wavepump.h>
#include "ringpeer.h"

MODULE_LICENSE("GPL");

static int peer_major;
static unsigned long slot_virt;

static int peer_open(struct inode *inode, struct file *file)
{
	return 0;
}

static int peer_release(struct inode *inode, struct file *file)
{
	return 0;
}

static int take_slot(unsigned long arg)
{
	fpga_dev_t *dev = fifo_get_dev();
	unsigned long flags, phys, virt;
	unsigned int out[2];

	save_flags(flags);
	cli();
	phys = fifo_get_wrptr_phys(dev);
	virt = fifo_get_wrptr_virt(dev);
	restore_flags(flags);
	slot_virt = virt;
	out[0] = (unsigned int)phys;
	out[1] = virt != 0;
	if (copy_to_user((void *)arg, out, sizeof(out)))
		return -EFAULT;
	return phys ? 0 : -ENOSPC;
}

/* Sample i of the slot becomes first + i, stored big-endian, so the FIFO
 * receives the two 16-bit halves of the number in order. */
static int fill_slot(unsigned long arg)
{
	unsigned int req[2];
	unsigned long size = fifo_get_packet_size(fifo_get_dev());
	unsigned long i;

	if (copy_from_user(req, (void *)arg, sizeof(req)))
		return -EFAULT;
	if (!slot_virt)
		return -ENOSPC;
	if (req[1] > size)
		req[1] = size;
	for (i = 0; i < req[1] / 4; i++)
		out_be32((volatile unsigned int *)(slot_virt + 4 * i), req[0] + i);
	return 0;
}

static int peer_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg)
{
	switch (cmd) {
	case RINGPEER_TAKE_SLOT:
		return take_slot(arg);
	case RINGPEER_FILL:
		return fill_slot(arg);
	case RINGPEER_COMMIT:
		slot_virt = 0;
		return fifo_wr_packet(fifo_get_dev()) == 0 ? 0 : -ENOSPC;
	case RINGPEER_REPEAT:
		slot_virt = 0;
		fifo_repeat_packet(fifo_get_dev());
		return 0;
	case RINGPEER_RESET: {
		unsigned long flags;

		/* The DSP module resets with interrupts already disabled. */
		save_flags(flags);
		cli();
		fifo_reset(fifo_get_dev());
		restore_flags(flags);
		slot_virt = 0;
		return 0;
	}
	case RINGPEER_PACKET_SIZE:
		return (int)fifo_get_packet_size(fifo_get_dev());
	case RINGPEER_TESTPOINT:
		fpga_set_testpoint_bit((int)(arg >> 1), (int)(arg & 1));
		return 0;
	default:
		return -ENOTTY;
	}
}

static struct file_operations peer_fops = {
	owner:   THIS_MODULE,
	ioctl:   peer_ioctl,
	open:    peer_open,
	release: peer_release,
};

int init_module(void)
{
	peer_major = register_chrdev(0, RINGPEER_NAME, &peer_fops);
	return peer_major < 0 ? peer_major : 0;
}

void cleanup_module(void)
{
	unregister_chrdev(peer_major, RINGPEER_NAME);
}

EXPORT_NO_SYMBOLS;
