/*
 * dsp_audio.c - /dev/mps_audio: the decoded audio of every FM response, in a
 * ring of three 16 KB blocks that exists while the device is open.
 */
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/poll.h>
#include <linux/slab.h>
#include <asm/io.h>
#include <asm/uaccess.h>

#include "ofdmlink_dev.h"

/* Runs under sem inside an FM transfer command; never sleeps. */
void dsp_audio_add_block(dsp_device_t *dev, unsigned long window_offset)
{
	if (!dev->audio_opened || !dev->audio_buffer)
		return;
	if (DSP_AUDIO_RING - dev->audio_bytes < DSP_AUDIO_BLOCK) {
		dsp_trace(0, "Insufficient space in audio buffer - audio loss.\n");
		return;
	}
	/* The write position moves in whole blocks, so a block never straddles the end. */
	memcpy_fromio(dev->audio_buffer + dev->audio_wptr, dev->dsp_mem + window_offset,
		      DSP_AUDIO_BLOCK);
	dev->audio_wptr += DSP_AUDIO_BLOCK;
	if (dev->audio_wptr >= DSP_AUDIO_RING)
		dev->audio_wptr = 0;
	dev->audio_bytes += DSP_AUDIO_BLOCK;
	wake_up_interruptible(&dev->audio_inq);
}

static int audio_open(struct inode *inode, struct file *file)
{
	dsp_device_t *dev = dsp_device;
	unsigned char *ring;

	(void)inode;
	if (!dev) {
		printk("ERROR: dsp_open() device is NULL.\n");
		return -ENXIO;
	}
	dsp_trace(-1, "audio opened\n");
	if (down_interruptible(&dev->sem))
		return -ERESTARTSYS;
	/* One ring for one reader: a second open must not replace it under the first. */
	if (dev->audio_opened) {
		printk("ERROR: audio_open() the audio device is already open.\n");
		up(&dev->sem);
		return -EBUSY;
	}
	ring = kmalloc(DSP_AUDIO_RING, GFP_KERNEL);
	if (!ring) {
		printk("ERROR: could not allocate audio buffer.\n");
		up(&dev->sem);
		return -ENOMEM;
	}
	file->private_data = dev;
	dev->audio_buffer = ring;
	dev->audio_wptr = 0;
	dev->audio_rptr = 0;
	dev->audio_bytes = 0;
	dev->audio_opened = 1;
	up(&dev->sem);
	return 0;
}

static int audio_release(struct inode *inode, struct file *file)
{
	dsp_device_t *dev = file->private_data;
	unsigned char *ring = dev->audio_buffer;

	(void)inode;
	/* Closed first, so no block is added to a ring that is being freed. */
	dev->audio_opened = 0;
	dsp_trace(-1, "audio closed\n");
	dev->audio_buffer = NULL;
	kfree(ring);
	return 0;
}

static ssize_t audio_read(struct file *file, char *buf, size_t count, loff_t *ppos)
{
	dsp_device_t *dev = file->private_data;
	size_t n = count;

	if (down_interruptible(&dev->sem))
		return -ERESTARTSYS;
	if (n > dev->audio_bytes)
		n = dev->audio_bytes;
	if (n > DSP_AUDIO_RING - dev->audio_rptr)
		n = DSP_AUDIO_RING - dev->audio_rptr;
	if (n == 0) {
		up(&dev->sem);
		dsp_trace(0, "Read %d/%d bytes\n", 0, (int)count);
		return 0;
	}
	if (copy_to_user(buf, dev->audio_buffer + dev->audio_rptr, n)) {
		up(&dev->sem);
		return -EFAULT;
	}
	dev->audio_rptr += n;
	if (dev->audio_rptr >= DSP_AUDIO_RING)
		dev->audio_rptr = 0;
	dev->audio_bytes -= n;
	up(&dev->sem);
	dsp_trace(0, "Read %d/%d 0x%08lxbytes\n", (int)n, (int)count, (unsigned long)ppos & 0xFFFFFFFFUL);
	return n;
}

static ssize_t audio_write(struct file *file, const char *buf, size_t count, loff_t *ppos)
{
	(void)file;
	(void)buf;
	(void)count;
	(void)ppos;
	return 0;
}

static unsigned int audio_poll(struct file *file, poll_table *wait)
{
	dsp_device_t *dev = file->private_data;
	unsigned int mask = 0;

	if (down_interruptible(&dev->sem))
		return 0;
	poll_wait(file, &dev->audio_inq, wait);
	if (dev->audio_bytes > 0)
		mask = POLLIN | POLLRDNORM;
	up(&dev->sem);
	return mask;
}

struct file_operations audio_fops = {
	owner:   THIS_MODULE,
	read:    audio_read,
	write:   audio_write,
	poll:    audio_poll,
	open:    audio_open,
	release: audio_release,
};
