/*
 * dsp_transfer.c - moving a finished block out of the DSP's response buffer
 * into the write slot of the sample ring: FM by DMA channel 3 in chained
 * chunks, AM by the processor with decimation; then its commit or repeat.
 *
 * Whatever window the caller sets, nothing is written past the end of the
 * write slot: an FM transfer moves at most one slot's worth of bytes, and the
 * AM copy stops at the slot's end and at the end of the sixteenth symbol.
 */
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/sched.h>
#include <linux/interrupt.h>
#include <linux/string.h>
#include <asm/io.h>
#include <asm/system.h>
#include <asm/irq.h>
#include <asm/ppc4xx_dma.h>

#include "ofdmlink_dev.h"
#include <wavepump.h>

/* Channel 3's bits in the DMA status register (shared with the ring's channel 0). */
#define DMA_CH3_TC    0x10000000U
#define DMA_CH3_EOT   0x01000000U
#define DMA_CH3_ERR   0x00100000U
#define DMA_CH3_BUSY  0x00000100U
#define DMA_ALL_EOT   0x0F000000U
#define DMA_CR_TC_BITS 0x300U

#define DSP_WINDOW_LIMIT 0x400000UL

int dsp_dma_init(void)
{
	ppc_dma_ch_t ch;

	memset(&ch, 0, sizeof(ch));
	ch.buffer_enable = 1;
	ch.pwidth = 2;       /* 32-bit transfers */
	ch.dai = 1;
	ch.sai = 1;
	ch.cp = 3;
	ch.pf = 2;
	ch.int_enable = 0;
	ch.mode = DMA_MODE_MM;
	if (ppc4xx_init_dma_channel(DSP_DMA_CHAN, &ch) != DMA_STATUS_GOOD)
		return -EBUSY;
	mtdcr(DCRN_DMACR3, mfdcr(DCRN_DMACR3) | DMA_CR_TC_BITS);
	mtdcr(DCRN_DMASR, DMA_ALL_EOT);
	return 0;
}

static void dma_start(unsigned long src, unsigned long dst, unsigned long size)
{
	ppc4xx_set_dma_mode(DSP_DMA_CHAN, DMA_MODE_MM);
	ppc4xx_set_channel_priority(DSP_DMA_CHAN, 3);
	ppc4xx_set_src_addr(DSP_DMA_CHAN, src);
	ppc4xx_set_dst_addr(DSP_DMA_CHAN, dst);
	ppc4xx_set_dma_count(DSP_DMA_CHAN, size);
	ppc4xx_enable_dma_interrupt(DSP_DMA_CHAN);
	ppc4xx_enable_dma(DSP_DMA_CHAN);
}

void dsp_dma_stop(void)
{
	ppc4xx_disable_dma_interrupt(DSP_DMA_CHAN);
	ppc4xx_disable_dma(DSP_DMA_CHAN);
}

/* A window must lie inside the first 4 MB page and must not run backwards. */
static int window_ok(dsp_device_t *dev, const char *fn, unsigned long window_end)
{
	if (window_end > DSP_WINDOW_LIMIT) {
		dsp_report(fn, "dev->rd_max_size(%lu) > 4MB - not supported", window_end);
		return 0;
	}
	if (dev->rd_offset > window_end) {
		dsp_report(fn, "response offset %lu lies behind the window end %lu\n",
			   dev->rd_offset, window_end);
		return 0;
	}
	return 1;
}

/* The block is in the slot: the exchange is free again and the block waits for its verdict. */
static void finish_block(dsp_device_t *dev)
{
	dev->dma_in_progress = 0;
	dev->dsp_mode = DSP_MODE_READY;
	wake_up_interruptible(&dev->inq);
	dev->ofdm_data_waiting = 1;
	dev->rd_offset = 0;
	dev->rd_max_size = DSP_WINDOW_LIMIT;
}

/*
 * Starts the next chunk, or finishes the block when fewer than four bytes
 * are left: the channel moves whole words, so the processor copies the last
 * one to three bytes itself.
 */
static void next_chunk(dsp_device_t *dev, const char *trace)
{
	unsigned long remaining = dev->dma_end - dev->dma_pos;
	unsigned long size = remaining;

	if (size > DSP_DMA_MAX)
		size = DSP_DMA_CHUNK;
	else
		size &= ~3UL;
	if (size == 0) {
		if (remaining)
			memcpy_fromio((void *)dev->wrptr_virt,
				      dev->dsp_mem + dev->dma_pos, remaining);
		dev->dma_pos += remaining;
		finish_block(dev);
		return;
	}
	dsp_trace(5, "%s: DMA xfer %lu bytes from 0x%08lx to 0x%08lx/0x%08lx\n", trace, size,
		  dev->dsp_mem_phys + dev->dma_pos, dev->wrptr_phys, dev->wrptr_virt & 0xFFFFFFFFUL);
	dma_start(dev->dsp_mem_phys + dev->dma_pos, dev->wrptr_phys, size);
	dev->dma_xfer_size = size;
	dev->dma_in_progress = 1;
	dev->dsp_mode = DSP_MODE_DMA;
}

/* The write slot, after a reset of the ring when it has none. Interrupts are off. */
static int take_slot(dsp_device_t *dev, const char *fn, fpga_dev_t *fifo)
{
	dev->wrptr_phys = fifo_get_wrptr_phys(fifo);
	dev->wrptr_virt = fifo_get_wrptr_virt(fifo);
	if (dev->wrptr_phys && dev->wrptr_virt)
		return 1;
	dsp_report(fn, "Ferrow FIFO is full\n");
	async_error(dev, DSP_ASYNC_FIFO_FULL);
	fifo_reset(fifo);
	/* Addresses from before the reset are no longer valid. */
	dev->wrptr_phys = fifo_get_wrptr_phys(fifo);
	dev->wrptr_virt = fifo_get_wrptr_virt(fifo);
	return 0;
}

/* No slot even after a reset: drop the block, but free the exchange. */
static void drop_block(dsp_device_t *dev, const char *fn)
{
	dsp_report(fn, "no write slot in the sample ring - block dropped\n");
	dev->dsp_mode = DSP_MODE_READY;
	wake_up_interruptible(&dev->inq);
	dev->rd_offset = 0;
	dev->rd_max_size = DSP_WINDOW_LIMIT;
}

int dsp_move_to_fpga(dsp_device_t *dev, unsigned long window_end)
{
	unsigned long flags, slot_size, total, head, src;
	fpga_dev_t *fifo;

	dsp_trace(5, "dsp_move_to_fpga(%lu->%lu) ...\n", dev->rd_offset, window_end);
	if (dev->dma_in_progress) {
		dsp_report("dsp_move_to_fpga", "DMA transfer is already in progress.\n");
		return 0;
	}
	/* Refused, but like every command it answers 0: the report says why. */
	if (!window_ok(dev, "dsp_move_to_fpga", window_end))
		return 0;
	dev->rd_max_size = window_end;

	if (dev->audio_opened)
		dsp_audio_add_block(dev, DSP_FM_AUDIO_OFFSET);

	save_flags(flags);
	cli();
	fifo = fifo_get_dev();
	take_slot(dev, "dsp_move_to_fpga", fifo);
	dsp_trace(5, "dsp_move_to_fpga: wrptr_virt 0x%08lx wrptr_phys 0x%08lx\n",
		  dev->wrptr_virt & 0xFFFFFFFFUL, dev->wrptr_phys);
	if (!dev->wrptr_phys || !dev->wrptr_virt) {
		drop_block(dev, "dsp_move_to_fpga");
		restore_flags(flags);
		return 0;
	}

	/* Only the samples belong in the slot, never more than it holds. */
	slot_size = fifo_get_packet_size(fifo);
	total = dev->rd_max_size - dev->rd_offset;
	if (total > slot_size)
		total = slot_size;
	dev->dma_pos = dev->rd_offset;
	dev->dma_end = dev->rd_offset + total;

	/* The processor copies up to the next 32-byte boundary of the source. */
	src = dev->dsp_mem + (dev->rd_offset & DSP_PAGE_MASK);
	head = 32 - (src % 32);
	if (head > total)
		head = total;
	dsp_trace(5, "dsp_move_to_fpga: Copying %lu bytes from 0x%08lx to 0x%08lx/0x%08lx\n",
		  head, src & 0xFFFFFFFFUL, dev->wrptr_phys, dev->wrptr_virt & 0xFFFFFFFFUL);
	memcpy_fromio((void *)dev->wrptr_virt, src, head);
	dev->dma_pos += head;
	dev->rd_offset = dev->dma_pos;
	dev->wrptr_virt += head;
	dev->wrptr_phys += head;

	next_chunk(dev, "dsp_move_to_fpga");
	restore_flags(flags);
	return 0;
}

void dsp_dma_interrupt(int irq, void *dev_id, struct pt_regs *regs)
{
	dsp_device_t *dev = dsp_device;
	u32 status, clear = 0;

	(void)irq;
	(void)dev_id;
	(void)regs;
	dsp_trace(5, "dsp_dma_interrupt() ...\n");
	if (!dev) {
		dsp_report("dsp_dma_interrupt", "no device\n");
		return;
	}
	if (dev->dsp_mode != DSP_MODE_DMA || !dev->dma_in_progress) {
		dsp_report("dsp_dma_interrupt", "Detected spurious DSP interrupt.\n");
		/* Channel 3 is this module's: quiet it so the line drops. */
		mtdcr(DCRN_DMASR, DMA_CH3_TC | DMA_CH3_EOT | DMA_CH3_ERR);
		dsp_dma_stop();
		dev->dma_in_progress = 0;
		/*
		 * Freeing the interrupt here would pull the registration from
		 * under its own handler: mask the line instead; the next
		 * programming cycle unmasks it.
		 */
		if (dev->dma_irq_active && !dev->dma_irq_masked) {
			dev->dma_irq_masked = 1;
			disable_irq_nosync(DSP_DMA_IRQ);
		}
		return;
	}

	status = (u32)ppc4xx_get_dma_status();
	if (status & DMA_CH3_ERR) {
		dsp_report("dsp_dma_interrupt", "DMA_CH0_ERR detected on DMA channel %d status 0x%08x\n",
			   DSP_DMA_CHAN, status);
		clear |= DMA_CH3_ERR;
	}
	if (status & DMA_CH3_BUSY) {
		dsp_report("dsp_dma_interrupt", "DMA_CH0_BUSY detected on DMA channel %d status 0x%08x->0x%08x\n",
			   DSP_DMA_CHAN, status, (u32)ppc4xx_get_dma_status());
		clear |= DMA_CH3_BUSY;
	}
	if ((status & DMA_CH3_TC) || ppc4xx_get_dma_residue(DSP_DMA_CHAN) == 0) {
		/* The end-of-transfer status comes with it; left set, it would
		 * raise the next chunk's interrupt the moment it is enabled. */
		clear |= DMA_CH3_TC | (status & DMA_CH3_EOT);
		dev->dma_pos += dev->dma_xfer_size;
		dev->rd_offset = dev->dma_pos;
		dev->wrptr_virt += dev->dma_xfer_size;
		dev->wrptr_phys += dev->dma_xfer_size;
	} else {
		/* The same chunk runs again. */
		dsp_report("dsp_dma_interrupt", "Terminal count not reached on DMA channel %d status 0x%08x\n",
			   DSP_DMA_CHAN, status);
	}
	mtdcr(DCRN_DMASR, clear);
	dsp_dma_stop();
	next_chunk(dev, "dsp_dma_interrupt");
}

/*
 * AM: every symbol is 1620 words in the response; the copy keeps one word of
 * every 1.5 * am_decimation and puts the kept words behind the symbols
 * already in the slot. Sixteen symbols make one packet.
 */
int dsp_copy_to_fpga(dsp_device_t *dev, unsigned long window_end)
{
	unsigned long flags, slot, slot_end, dst, src, size, count, i;
	unsigned long per_symbol;
	int d, j, complete = 0;
	fpga_dev_t *fifo;

	dsp_trace(0, "dsp_copy_to_fpga(%lu->%lu) ...\n", dev->rd_offset, window_end);
	if (!window_ok(dev, "dsp_copy_to_fpga", window_end))
		return -EINVAL;
	dev->rd_max_size = window_end;
	d = dev->am_decimation;
	if (d != 2 && d != 4)
		d = 1;
	per_symbol = (4 / d) * 270;

	save_flags(flags);
	cli();
	fifo = fifo_get_dev();
	slot = fifo_get_wrptr_virt(fifo);
	if (!slot) {
		dsp_report("dsp_copy_to_fpga", "Ferrow FIFO is full\n");
		async_error(dev, DSP_ASYNC_FIFO_FULL);
		fifo_reset(fifo);
		slot = fifo_get_wrptr_virt(fifo);
		/* A fresh slot holds no symbols yet. */
		dev->num_am_symbols = 0;
	}
	if (!slot) {
		drop_block(dev, "dsp_copy_to_fpga");
		restore_flags(flags);
		return 0;
	}
	slot_end = slot + fifo_get_packet_size(fifo);
	dst = slot + dev->num_am_symbols * per_symbol * 4;
	dev->wrptr_virt = dst;
	src = dev->dsp_mem + (dev->rd_offset & DSP_PAGE_MASK);
	size = dev->rd_max_size - dev->rd_offset;
	dsp_trace(0, "dsp_copy_to_fpga: wrptr_virt 0x%08lx %d %lu %u\n",
		  dst & 0xFFFFFFFFUL, d, size, dev->num_am_symbols);
	restore_flags(flags);

	count = size / (6 * d);
	for (i = 0; i < count && !complete; i++) {
		if (dst + 4 > slot_end) {
			dsp_report("dsp_copy_to_fpga", "AM data reaches the end of the ring slot (%lu, %lu, %d, %u)\n",
				   i, size, d, dev->num_am_symbols);
			break;
		}
		memcpy_fromio((void *)dst, src, 4);
		dst += 4;
		src += 4 * d;
		for (j = 0; j < d; j++)
			if (((i + j) & 1) == 0)
				src += 4;
		if ((i + 1) % per_symbol == 0) {
			save_flags(flags);
			cli();
			dev->num_am_symbols++;
			if (dev->num_am_symbols == DSP_AM_SYMBOLS) {
				dev->num_am_symbols = 0;
				dev->ofdm_data_waiting = 1;
				complete = 1;
			}
			restore_flags(flags);
			if (complete && i + 1 != count)
				/* What follows the sixteenth symbol has no slot to go to. */
				dsp_report("dsp_copy_to_fpga", "AM symbol mismatch (%lu, %lu, %d, %u)\n",
					   i, size, d, dev->num_am_symbols);
		}
	}

	save_flags(flags);
	cli();
	dev->rd_offset = (dev->rd_offset + size) & DSP_PAGE_MASK;
	dev->dsp_mode = DSP_MODE_READY;
	restore_flags(flags);
	return 0;
}

void dsp_accept_packet(dsp_device_t *dev, unsigned long accept)
{
	unsigned long flags;
	fpga_dev_t *fifo;

	save_flags(flags);
	cli();
	fifo = fifo_get_dev();
	if (dev->ofdm_data_waiting) {
		if (accept == 1 && !dev->reject_pending)
			fifo_wr_packet(fifo);
		else
			fifo_repeat_packet(fifo);
		dev->ofdm_data_waiting = 0;
		dev->reject_pending = 0;
	} else if (accept == 0) {
		/* The verdict came before its block: the block will be repeated, not committed. */
		dev->reject_pending = 1;
	}
	restore_flags(flags);
}
