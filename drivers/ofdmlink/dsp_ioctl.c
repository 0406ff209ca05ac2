/*
 * dsp_ioctl.c - the command table of /dev/dsp_if. Every command runs under
 * the device's semaphore; the argument is the value itself except for the two
 * commands of read direction, which write a 32-bit word through it.
 */
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <asm/uaccess.h>

#include "ofdmlink_dev.h"

/* An invalid pointer leaves everything as it was, the error word included. */
static int put_word(u32 value, unsigned long arg)
{
	return put_user(value, (u32 *)arg) ? -EFAULT : 0;
}

/* Commands are unknown to this switch return -ENOTTY. Holding sem keeps each command from
   interleaving with dsp_read, dsp_write and the other ioctls. */
int dsp_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg)
{
	dsp_device_t *dev = file->private_data;
	int rc = 0;

	(void)inode;
	if (down_interruptible(&dev->sem))
		return -ERESTARTSYS;
	dsp_trace(8, "dsp_ioctl() ...\n");

	switch (cmd) {
	case DSP_IOCTL_TEST:
		dsp_trace(8, "DSP_IOCTL_TEST ...\n");
		break;
	case DSP_IOCTL_TRACE_LEVEL:
		dsp_trace(8, "DSP_IOCTL_TRACE_LEVEL ...\n");
		/* The one global level that every dsp_trace call in the module compares against. */
		trace_level = (int)arg;
		break;
	case DSP_IOCTL_PROG_START:
		dsp_prog_start(dev, arg);
		break;
	case DSP_IOCTL_SET_PROG_ADDR:
		dsp_trace(8, "DSP_IOCTL_SET_PROG_ADDR at address 0x%08lx...\n", arg);
		dev->prog_addr = arg;
		break;
	case DSP_IOCTL_PROG_DONE:
		dsp_prog_done(dev);
		break;
	case DSP_IOCTL_GET_ASYNC_ERR:
		dsp_trace(8, "DSP_IOCTL_GET_ASYNC_ERR ...\n");
		/* Cleared only once the word has reached user space, so a bad pointer loses no bits. */
		rc = put_word(dev->async_err, arg);
		if (rc == 0)
			dev->async_err = 0;
		break;
	case DSP_IOCTL_SEND_CMD:
		dsp_trace(8, "DSP_IOCTL_SEND_CMD ... \n");
		dsp_send_cmd(dev);
		break;
	case DSP_IOCTL_GET_STATUS:
		/* Always reports 0. */
		rc = put_word(0, arg);
		break;
	case DSP_IOCTL_NEXT_CMD:
		dsp_trace(8, "DSP_IOCTL_NEXT_CMD ... \n");
		dsp_next_cmd(dev);
		break;
	case DSP_IOCTL_MOVE_TO_FPGA:
		rc = dsp_move_to_fpga(dev, arg);
		break;
	/* Restores the read window that init_module sets up: the full 0x400000 bytes, wrapping to 0. */
	case DSP_IOCTL_RESP_RESET:
		dsp_trace(8, "DSP_IOCTL_RESP_RESET ... \n");
		dev->rd_offset = 0;
		dev->rd_max_size = 0x400000;
		dev->rd_rollover_start = 0;
		break;
	case DSP_IOCTL_RESP_SET_ADDR:
		dsp_trace(8, "DSP_IOCTL_RESP_SET_ADDR (%d)... \n", (int)arg);
		/* Not checked against rd_max_size; dsp_read treats an offset at or past it as empty and
		   wraps it. */
		dev->rd_offset = arg;
		break;
	case DSP_IOCTL_RESP_SET_MAX_ADDR:
		dsp_trace(8, "DSP_IOCTL_RESP_SET_MAX_ADDR (%d)... \n", (int)arg);
		dev->rd_max_size = arg;
		break;
	case DSP_IOCTL_RESP_SET_RO_ADDR:
		dsp_trace(8, "DSP_IOCTL_RESP_SET_RO_ADDR (%d)... \n", (int)arg);
		dev->rd_rollover_start = arg;
		break;
	case DSP_IOCTL_TEST_ASYNC_ERR:
		dsp_trace(8, "DSP_IOCTL_TEST_ASYNC_ERR ...\n");
		/* Bits 0: SIGIO is raised without adding any bit. */
		async_error(dev, 0);
		break;
	case DSP_IOCTL_ACCEPT_PACKET:
		dsp_accept_packet(dev, arg);
		break;
	case DSP_IOCTL_COPY_TO_FPGA:
		rc = dsp_copy_to_fpga(dev, arg);
		break;
	case DSP_IOCTL_SET_AM_DECIMATION:
		/* Only 2 and 4 are kept. Any other value, for example 3, becomes 1. */
		dev->am_decimation = (arg == 2 || arg == 4) ? (int)arg : 1;
		break;
	default:
		rc = -ENOTTY;
		break;
	}
	up(&dev->sem);
	return rc;
}
