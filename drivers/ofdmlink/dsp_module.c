/*
 * dsp_module.c - load and unload of ofdmlink, the driver of the DSP on the
 * PCI bus, and its /proc entry dsp_info.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/fs.h>
#include <linux/proc_fs.h>
#include <linux/interrupt.h>
#include <asm/semaphore.h>

#include "ofdmlink_dev.h"

/* The single device record. It is published by init_module only after both character devices are
   registered, and cleared by cleanup_module before it is freed. Opens and the interrupt handler
   check it for NULL. */
dsp_device_t *dsp_device;
int trace_level;

/* Builds the whole report on every call, whatever off and count ask for, and marks eof. */
int read_proc_dsp_info(char *page, char **start, off_t off, int count, int *eof, void *data)
{
	dsp_device_t *dev = dsp_device;
	int len = 0;

	(void)start;
	(void)off;
	(void)count;
	(void)data;
	if (!dev) {
		printk("ERROR: read_proc_dsp_info() the device is NULL.\n");
		return -ENXIO;
	}
	len += sprintf(page + len, "TI DSP Proc Entry\n");
	len += sprintf(page + len, " Major: %d Minor: %d\n", dev->major, dev->minor);
	len += sprintf(page + len, " Open Count: %d\n", dev->open_count);
	len += sprintf(page + len, "HSR:  0x%08x\n", dsp_host_read(dev, DSP_HSR));
	len += sprintf(page + len, "HDCR: 0x%08x\n", dsp_host_read(dev, DSP_HDCR));
	len += sprintf(page + len, "DSPP: 0x%08x\n", dsp_host_read(dev, DSP_DSPP));
	len += sprintf(page + len, "MPS Decoded Audio:\n");
	len += sprintf(page + len, " audio_opened      %d\n", dev->audio_opened);
	len += sprintf(page + len, " audio_wptr        %d\n", dev->audio_wptr);
	len += sprintf(page + len, " audio_rptr        %d\n", dev->audio_rptr);
	len += sprintf(page + len, " audio_bytes       %d\n", dev->audio_bytes);
	len += sprintf(page + len, " audio_buffer      0x%08lx\n",
		       (unsigned long)dev->audio_buffer & 0xFFFFFFFFUL);
	*eof = 1;
	return len;
}

/* Unmaps the windows before freeing the record that holds their addresses. */
static void free_record(dsp_device_t *dev)
{
	dsp_unmap_windows(dev);
	kfree(dev->bounce);
	kfree(dev);
}

/* Setup order: record, bounce buffer, semaphore and queues, PCI probe, /proc entry, then the two
   character devices. A failure unwinds through the labels below in reverse order. */
int init_module(void)
{
	dsp_device_t *dev;
	int rc;

	trace_level = 0;
	rc = -ENOMEM;
	dev = kmalloc(sizeof(*dev), GFP_KERNEL);
	if (!dev) {
		printk("ERROR: init_module() in ofdmlink out of memory.\n");
		goto fail;
	}
	/* Zeroing leaves the window pointers at 0, so dsp_unmap_windows after a failed probe unmaps
	   only what was mapped. */
	memset(dev, 0, sizeof(*dev));
	dev->bounce = kmalloc(DSP_BOUNCE_SIZE, GFP_KERNEL);
	if (!dev->bounce) {
		printk("ERROR: init_module() in ofdmlink out of memory.\n");
		goto fail_bounce;
	}
	/* A count of 1 makes sem a mutex. */
	sema_init(&dev->sem, 1);
	init_waitqueue_head(&dev->inq);
	init_waitqueue_head(&dev->outq);
	init_waitqueue_head(&dev->audio_inq);

	if (probe_pci(dev) < 0) {
		rc = -ENODEV;
		goto fail_pci;
	}

	create_proc_read_entry("dsp_info", 0, NULL, read_proc_dsp_info, NULL);

	/* Major 0 asks for a free major number, which comes back as rc. */
	rc = register_chrdev(0, "DSP Driver", &dsp_fops);
	if (rc < 0) {
		dsp_report("init_module", "could not register the DSP device (%d)\n", rc);
		goto fail_dsp;
	}
	dev->major = rc;
	dsp_trace(7, "dsp_major == %d\n", dev->major);
	rc = register_chrdev(0, "DSP Driver", &audio_fops);
	if (rc < 0) {
		dsp_report("init_module", "could not register the audio device (%d)\n", rc);
		goto fail_audio;
	}
	dev->audio_major = rc;
	dsp_trace(-1, "audio_major == %d\n", dev->audio_major);

	/* Until this line, opens see NULL and fail with -ENXIO. */
	dsp_device = dev;
	/* The device is reachable from here on, so the fields are set under sem. */
	down(&dev->sem);
	dev->minor = 0;
	dev->dsp_mode = DSP_MODE_PROG;
	dev->ofdm_data_waiting = 0;
	dev->prog_addr = 0;
	dev->async_queue = NULL;
	dev->dsp_irq_active = 0;
	dev->dma_irq_active = 0;
	dev->rd_offset = 0;
	dev->rd_max_size = 0x400000;
	dev->rd_rollover_start = 0;
	dev->num_am_symbols = 0;
	dev->am_decimation = 1;
	/* A DMA setup failure is only reported; the module still loads. */
	if (dsp_dma_init())
		dsp_report("init_module", "could not set up DMA channel %d\n", DSP_DMA_CHAN);
	up(&dev->sem);
	return 0;

fail_audio:
	unregister_chrdev(dev->major, "DSP Driver");
fail_dsp:
	remove_proc_entry("dsp_info", NULL);
fail_pci:
	dsp_unmap_windows(dev);   /* also what a failed probe had mapped */
	kfree(dev->bounce);
fail_bounce:
	kfree(dev);
fail:
	return rc;
}

void cleanup_module(void)
{
	dsp_device_t *dev = dsp_device;

	dsp_trace(8, "<1>Cleanup ...\n");
	if (!dev) {
		printk("ERROR: cleanup_module() dsp_device is NULL.\n");
		return;
	}
	/* The entry points go away first, so no new opens start during teardown. */
	remove_proc_entry("dsp_info", NULL);
	unregister_chrdev(dev->major, "DSP Driver");
	unregister_chrdev(dev->audio_major, "DSP Driver");
	/* A transfer still running must not write on after the module is gone. */
	if (dev->dma_in_progress)
		dsp_dma_stop();
	if (dev->dsp_irq_active)
		free_irq(DSP_IRQ, NULL);
	if (dev->dma_irq_active) {
		/* Leave the line as the next owner expects to find it: unmasked. */
		if (dev->dma_irq_masked)
			enable_irq(DSP_DMA_IRQ);
		free_irq(DSP_DMA_IRQ, NULL);
	}
	/* Cleared before the free, so a late open or interrupt sees NULL instead of a freed record. */
	dsp_device = NULL;
	free_record(dev);
}

EXPORT_NO_SYMBOLS;
