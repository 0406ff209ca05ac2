/*
 * wavepump_ring.c - the sample ring: slots of waveform samples that the DSP
 * module fills and DMA channel 0 plays into the FPGA FIFO, in chained chunks.
 *
 * Every ring field changes only with local interrupts disabled. The region
 * is mapped once, at load, for the largest ring the load parameters allow,
 * so that a reset (which can run with interrupts disabled, from the DSP
 * module) never has to map or unmap anything. Only when that mapping failed
 * does a reset asked for through the device try again first, in process
 * context.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/string.h>
#include <linux/interrupt.h>
#include <asm/io.h>
#include <asm/system.h>
#include <asm/ppc4xx_dma.h>

#include "wavepump_dev.h"

/* Plays a ring of max_packets slots, each packet_size bytes and starting fifo_offset bytes into a
   mapped region, into the FPGA through a DMA channel. A writer gets the address of slot wrptr,
   fills it, then commits it with fifo_wr_packet or owes one more play of the slot being played
   with fifo_repeat_packet. Either call starts DMA if the channel is idle. Each slot goes out in
   chunks of at most FPGA_DMA_CHUNK_MAX bytes: dma_complete_interrupt advances packet_offset and
   starts the next chunk. When a slot ends, fifo_rd_packet moves rdptr on, or keeps it, so the slot
   plays again and an underflow record is posted. num_packets counts the slot being played,
   committed slots and owed repeats. */
#define DMA_STATUS_CH0_TC    0x80000000
#define DMA_STATUS_CH0_ERR   0x00800000
#define DMA_STATUS_CH0_BUSY  0x00000800

int fifo_map_region(fpga_dev_t *dev)
{
	/* The largest ring the parameters allow. fifo_set_packet_size never lets packet_size pass
	   ferrow_packet_size, and check_parameters keeps the offset within FPGA_RING_SPARE, so every
	   later ring fits this mapping. */
	unsigned long size = (unsigned long)ferrow_packet_size * (unsigned long)ferrow_fifo_size + FPGA_RING_SPARE;
	unsigned long flags, p;

	/* A failure is reported by the reset that always follows. */
	p = (unsigned long)ioremap_nocache(ferrow_fifo_addr, size);
	if (!p)
		return -ENOMEM;
	/* ioremap runs before cli because it may sleep; only publishing the result is done with
	   interrupts off. */
	save_flags(flags);
	cli();
	dev->fifo_ptr_phys = ferrow_fifo_addr;
	dev->fifo_ptr = p;
	dev->fifo_map_size = size;
	restore_flags(flags);
	return 0;
}

/* Process context only: mapping may sleep. A ring whose mapping failed at
 * load gets another chance at every reset the daemon asks for. */
void fifo_map_if_unmapped(fpga_dev_t *dev)
{
	/* Does nothing when a mapping exists, so calling it before every reset costs nothing once
	   mapped. */
	if (dev && !dev->fifo_ptr)
		fifo_map_region(dev);
}

void fifo_unmap_region(fpga_dev_t *dev)
{
	if (dev->fifo_ptr)
		iounmap((void *)dev->fifo_ptr);
	/* Zeroing the pointer makes the getters return 0 and a later reset record FPGA_ASYNC_NOMEM. */
	dev->fifo_ptr = 0;
	dev->fifo_map_size = 0;
}

static unsigned long slot_offset(fpga_dev_t *dev, unsigned long slot)
{
	/* Example: fifo_offset 24, packet_size 17280 and slot 2 give 24 + 34560 = 34584 bytes into the
	   region. */
	return dev->fifo_offset + slot * dev->packet_size;
}

/* Q first, then I, each a little-endian 16-bit store. */
static void fill_slot_clear(fpga_dev_t *dev, unsigned long slot)
{
	unsigned long p = dev->fifo_ptr + slot_offset(dev, slot);
	unsigned long n;

	/* Only the low 16 bits of each clear value are stored: a Q of 0x15678 is written as 0x5678,
	   bytes 78 56, followed by I. */
	for (n = 0; n < dev->packet_size / 4; n++, p += 4) {
		out_le16((volatile u16 *)p, (u16)dev->clear_fifo_buffer_q);
		out_le16((volatile u16 *)(p + 2), (u16)dev->clear_fifo_buffer_i);
	}
}

void fifo_reset(fpga_dev_t *dev)
{
	unsigned long flags;
	unsigned long slot, words, i;

	if (!dev)
		return;
	save_flags(flags);
	cli();
	WP_TRACE(6, "fifo_reset() ...\n");
	/* A running chunk is stopped first, because the slots it reads are about to be refilled and
	   the pointers rewound. */
	if (dev->dma_in_progress) {
		WP_TRACE(0, "fifo_reset() FPGA DMA transfer in progress - terminating.\n");
		ppc4xx_disable_dma_interrupt(FPGA_DMA_CHANNEL);
		ppc4xx_disable_dma(FPGA_DMA_CHANNEL);
	}
	/* Slot count and offset come from the load parameters again. packet_size is left alone, so a
	   size set by fifo_set_packet_size survives resets. */
	dev->max_packets = ferrow_fifo_size;
	dev->fifo_repeats = 0;
	dev->fifo_offset = ferrow_fifo_offset;
	dev->fifo_ptr_phys = ferrow_fifo_addr;
	/* Without a mapping the counters stay as they were and only the error is recorded; the getters
	   keep returning 0 and no DMA starts. */
	if (!dev->fifo_ptr) {
		WP_ERROR("fifo_reset", "fifo_ptr could not be assigned\n");
		dev->async_err |= FPGA_ASYNC_NOMEM;
		restore_flags(flags);
		return;
	}

	if (dev->clear_fifo_buffer) {
		for (slot = 0; slot < dev->max_packets; slot++)
			fill_slot_clear(dev, slot);
	} else {
		/* Without clear mode the whole region, spare bytes included, is filled with all-ones
		   words. */
		words = (dev->packet_size * dev->max_packets + FPGA_RING_SPARE) / 4;
		for (i = 0; i < words; i++)
			out_be32((volatile u32 *)(dev->fifo_ptr + 4 * i), 0xffffffff);
	}

	/* Slots 0 and 1 start out counted as committed, so playback begins with two slots of fill and
	   the writer's first slot is slot 2. */
	dev->num_packets = 2;
	dev->wrptr = 2;
	dev->rdptr = 0;
	dev->dma_in_progress = 0;
	dev->dma_size = 0;
	dev->packet_offset = 0;
	dev->partial_samples = dev->packet_size / 4;

	WP_TRACE(5, "Setting up FERROW FIFO at 0x%08x size %d\n", (unsigned int)dev->fifo_ptr, (int)dev->max_packets);
	WP_TRACE(5, "  phys          0x%08x\n", (unsigned int)dev->fifo_ptr_phys);
	WP_TRACE(5, "  packets size  %d\n", (int)dev->packet_size);
	WP_TRACE(5, "  max packets   %d\n", (int)dev->max_packets);

	/* No DMA is started here; the next commit starts it through dma_transfer. */
	dev->int_mask &= ~FPGA_INT_FIFO_EMPTY;
	fpga_write_int_mask(dev);
	fpga_reset_pulse(dev);
	fpga_reg_write(dev, FPGA_REG_INT_STATUS, FPGA_INT_FIFO_EMPTY);
	restore_flags(flags);
}

int fifo_set_packet_size(fpga_dev_t *dev, unsigned long size)
{
	unsigned long flags;

	/* Slots that are not whole samples would tear the stream apart. */
	if (size < 4 || (size & 3)) {
		WP_ERROR("fpga_ioctl", "packet size %lu is not a non-zero multiple of 4\n", size);
		return -EINVAL;
	}
	/* A size above the load parameter is clamped rather than refused, so the ring still fits the
	   mapping: ferrow_packet_size + 4 becomes ferrow_packet_size. */
	if (size > (unsigned long)ferrow_packet_size)
		size = ferrow_packet_size;
	/* The mapping is retried before cli, while sleeping is still allowed; the reset then uses the
	   new size inside the same cli section. */
	fifo_map_if_unmapped(dev);
	save_flags(flags);
	cli();
	dev->packet_size = size;
	fifo_reset(dev);
	restore_flags(flags);
	return 0;
}

fpga_dev_t *fifo_get_dev(void)
{
	return fpga_device;
}

static int ring_full(fpga_dev_t *dev)
{
	/* With 7 slots the ring is full at 7, for example the two fill slots plus five commits. */
	return dev->num_packets >= dev->max_packets;
}

unsigned long fifo_get_wrptr_phys_int(fpga_dev_t *dev)
{
	/* 0 means no slot: no device, no mapping or a full ring. The _int forms expect interrupts to
	   be off already; the plain forms wrap them in cli. */
	if (!dev || !dev->fifo_ptr || ring_full(dev))
		return 0;
	return dev->fifo_ptr_phys + slot_offset(dev, dev->wrptr);
}

unsigned long fifo_get_wrptr_phys(fpga_dev_t *dev)
{
	unsigned long flags, p;

	WP_TRACE(6, "fifo_get_wrptr_phys() ...\n");
	save_flags(flags);
	cli();
	p = fifo_get_wrptr_phys_int(dev);
	restore_flags(flags);
	return p;
}

unsigned long fifo_get_wrptr_virt_int(fpga_dev_t *dev)
{
	if (!dev || !dev->fifo_ptr || ring_full(dev))
		return 0;
	/* Handing out the virtual address marks the slot as held. fifo_samples_queued counts it as a
	   whole slot until commit_or_owe clears the mark. */
	dev->dsp_dma_in_progress = 1;
	return dev->fifo_ptr + slot_offset(dev, dev->wrptr);
}

unsigned long fifo_get_wrptr_virt(fpga_dev_t *dev)
{
	unsigned long flags, p;

	WP_TRACE(6, "fifo_get_wrptr_virt() ...\n");
	save_flags(flags);
	cli();
	p = fifo_get_wrptr_virt_int(dev);
	restore_flags(flags);
	return p;
}

unsigned long fifo_get_packet_size(fpga_dev_t *dev)
{
	return dev ? dev->packet_size : 0;
}

unsigned long fifo_get_rdptr_phys_int(fpga_dev_t *dev)
{
	/* 0 when unmapped or when nothing is counted; dma_transfer_int then starts nothing. */
	if (!dev->fifo_ptr || dev->num_packets == 0)
		return 0;
	return dev->fifo_ptr_phys + slot_offset(dev, dev->rdptr);
}

unsigned long fifo_get_rdptr_phys(fpga_dev_t *dev)
{
	unsigned long flags, p;

	save_flags(flags);
	cli();
	p = fifo_get_rdptr_phys_int(dev);
	restore_flags(flags);
	WP_TRACE(6, "fifo_get_rdptr_phys() == 0x%08x ...\n", (unsigned int)p);
	return p;
}

unsigned long fifo_get_rdptr_virt_int(fpga_dev_t *dev)
{
	if (!dev->fifo_ptr)
		return 0;
	return dev->fifo_ptr + slot_offset(dev, dev->rdptr);
}

unsigned long fifo_get_rdptr_virt(fpga_dev_t *dev)
{
	unsigned long flags, p;

	save_flags(flags);
	cli();
	p = fifo_get_rdptr_virt_int(dev);
	restore_flags(flags);
	WP_TRACE(6, "fifo_get_rdptr_virt() == 0x%08x ...\n", (unsigned int)p);
	return p;
}

static int commit_or_owe(fpga_dev_t *dev, int repeat, const char *func)
{
	unsigned long flags;
	int rc = 0;

	save_flags(flags);
	cli();
	/* A full ring takes no commit: the overflow bit is set, the counters stay, and -1 is returned. */
	if (ring_full(dev)) {
		dev->async_err |= FPGA_ASYNC_FIFO_OF_ERR;
		WP_ERROR(func, "FIFO overflow error (%d, %d, %d, %d)\n", (int)dev->num_packets,
			 (int)dev->max_packets, (int)dev->wrptr, (int)dev->rdptr);
		rc = -1;
	} else if (repeat) {
		dev->num_packets++;
		dev->fifo_repeats++;
	} else {
		/* Example: with 7 slots, wrptr 6 wraps to 0. */
		dev->wrptr = (dev->wrptr + 1) % dev->max_packets;
		dev->num_packets++;
	}
	/* Cleared whatever the outcome, so a refused commit does not leave a slot counted as held. */
	dev->dsp_dma_in_progress = 0;
	restore_flags(flags);
	/* Runs after interrupts are back on; dma_transfer disables them itself and starts a chunk only
	   if none is running. */
	dma_transfer(dev);
	return rc;
}

int fifo_wr_packet(fpga_dev_t *dev)
{
	if (!dev)
		return -1;
	WP_TRACE(6, "fifo_wr_packet() ...\n");
	return commit_or_owe(dev, 0, "fifo_wr_packet");
}

void fifo_repeat_packet(fpga_dev_t *dev)
{
	if (!dev)
		return;
	commit_or_owe(dev, 1, "fifo_repeat_packet");
}

int fifo_rd_packet(fpga_dev_t *dev)
{
	unsigned long flags;
	int rc;

	save_flags(flags);
	cli();
	WP_TRACE(6, "fifo_rd_packet\n");
	/* The slot just played is overwritten with the clear sample first, so a replay of it plays
	   clear samples. */
	if (dev->clear_fifo_buffer && dev->fifo_ptr)
		fill_slot_clear(dev, dev->rdptr);
	/* Cases in order: only the playing slot is counted, so it is kept and -1 means underflow; an
	   owed repeat keeps rdptr and uses one repeat; the next slot is the writer's, so rdptr stays;
	   otherwise rdptr advances and one slot fewer is counted. */
	if (dev->num_packets == 1) {
		rc = -1;
	} else if (dev->fifo_repeats > 0) {
		dev->fifo_repeats--;
		dev->num_packets--;
		rc = 0;
	} else if ((dev->rdptr + 1) % dev->max_packets == dev->wrptr) {
		rc = -1;
	} else {
		dev->rdptr = (dev->rdptr + 1) % dev->max_packets;
		dev->num_packets--;
		rc = 0;
	}
	restore_flags(flags);
	return rc;
}

int dma_transfer_int(fpga_dev_t *dev)
{
	unsigned long src, size;
	int kept = 0;

	if (dev->dma_in_progress)
		return 0;
	/* A finished slot moves the stream on before the next chunk. kept is set when fifo_rd_packet
	   stayed on the slot for lack of data. */
	if (dev->packet_offset >= dev->packet_size) {
		dev->packet_offset = 0;
		kept = fifo_rd_packet(dev) != 0;
		WP_TRACE(5, "Moving on to read next packet slot (%d)\n", (int)dev->rdptr);
		dev->partial_samples = dev->packet_size / 4;
	}
	src = fifo_get_rdptr_phys_int(dev);
	if (!src)
		return -1;
	src += dev->packet_offset;
	/* Example: a 276480-byte slot with a 129600-byte cap goes out as 129600, 129600 and 17280
	   bytes. */
	size = dev->packet_size - dev->packet_offset;
	if (size > FPGA_DMA_CHUNK_MAX)
		size = FPGA_DMA_CHUNK_MAX;
	WP_TRACE(5, "dma_transfer_int: DMA xfer %d bytes from 0x%08x to FPGA (%d, %d)\n", (int)size,
		 (unsigned int)src, (int)dev->packet_size, (int)dev->packet_offset);
	dev->dma_in_progress = 1;
	dev->dma_size = size;
	/* partial_samples counts the current slot's samples not yet given to DMA; it drops when a
	   chunk starts, not when it ends. */
	dev->partial_samples -= size / 4;

	ppc4xx_set_dma_mode(FPGA_DMA_CHANNEL, DMA_MODE_WRITE);
	ppc4xx_set_channel_priority(FPGA_DMA_CHANNEL, 3);
	ppc4xx_set_dma_count(FPGA_DMA_CHANNEL, size);
	ppc4xx_set_src_addr(FPGA_DMA_CHANNEL, src);
	ppc4xx_enable_dma_interrupt(FPGA_DMA_CHANNEL);
	ppc4xx_enable_dma(FPGA_DMA_CHANNEL);

	/* An owed repeat returns 0 from fifo_rd_packet and posts no record; only a replay for lack of
	   data does. */
	if (kept) {
		memset(&dev->dpll_update, 0, sizeof(dev->dpll_update));
		dev->dpll_update.buffer_underflow = 1;
		add_fpga_info(dev, &dev->dpll_update);
	}
	return 0;
}

int dma_transfer(fpga_dev_t *dev)
{
	unsigned long flags;
	int rc;

	save_flags(flags);
	cli();
	rc = dma_transfer_int(dev);
	restore_flags(flags);
	return rc;
}

void dma_complete_interrupt(int irq, void *dev_id, struct pt_regs *regs)
{
	fpga_dev_t *dev = dev_id;
	unsigned long flags;
	unsigned int status, clear = 0;
	int residue;

	(void)irq;
	(void)regs;
	/* A completion with no chunk started is logged and ignored. */
	if (!dev || !dev->dma_in_progress) {
		WP_ERROR("dma_complete_interrupt", "no DMA in progress.\n");
		return;
	}
	status = ppc4xx_get_dma_status();
	if (status & DMA_STATUS_CH0_ERR) {
		WP_ERROR("dma_complete_interrupt", "DMA_CH0_ERR detected on DMA channel %d (0x%08x)\n",
			 FPGA_DMA_CHANNEL, status);
		clear |= DMA_STATUS_CH0_ERR;
	}
	if (status & DMA_STATUS_CH0_BUSY) {
		WP_ERROR("dma_complete_interrupt", "DMA_CH0_BUSY detected on DMA channel %d (0x%08x)\n",
			 FPGA_DMA_CHANNEL, status);
		clear |= DMA_STATUS_CH0_BUSY;
	}
	residue = ppc4xx_get_dma_residue(FPGA_DMA_CHANNEL);
	/* Done on terminal count or a zero residue. Otherwise packet_offset stays, so the next start
	   sends the same chunk from its beginning. */
	if ((status & DMA_STATUS_CH0_TC) || residue == 0) {
		clear |= DMA_STATUS_CH0_TC;
		dev->packet_offset += dev->dma_size;
	} else {
		WP_ERROR("dma_complete_interrupt",
			 "Terminal count not reached on DMA channel %d (0x%08x/0x%08x TC: %d)\n",
			 FPGA_DMA_CHANNEL, status, (unsigned int)ppc4xx_get_dma_status(), residue);
	}
	/* Every status bit seen is written back to the status register to clear it. */
	mtdcr(DCRN_DMASR, clear);

	save_flags(flags);
	cli();
	dev->dma_in_progress = 0;
	ppc4xx_disable_dma_interrupt(FPGA_DMA_CHANNEL);
	ppc4xx_disable_dma(FPGA_DMA_CHANNEL);
	/* A chunk sent again starts over with its whole size. */
	if (!((status & DMA_STATUS_CH0_TC) || residue == 0))
		dev->partial_samples += dev->dma_size / 4;
	/* The next chunk, or the next slot's first chunk, starts inside the same cli section. */
	dma_transfer_int(dev);
	restore_flags(flags);
}

unsigned int fifo_samples_queued(fpga_dev_t *dev)
{
	unsigned long flags;
	unsigned int quarter, n;

	save_flags(flags);
	cli();
	quarter = dev->packet_size / 4;
	/* num_packets includes the playing slot, of which only partial_samples have not reached DMA,
	   so one slot is taken off and partial_samples added. The running chunk's residue and the FIFO
	   count are added below. Example, right after reset with P-sample slots, residue 0 and an
	   empty FIFO: 2P + P - P = 2P. A held slot adds P. */
	n = (unsigned int)(dev->num_packets + dev->dsp_dma_in_progress) * quarter + dev->partial_samples - quarter;
	n += (unsigned int)ppc4xx_get_dma_residue(FPGA_DMA_CHANNEL) / 4;
	n += fpga_reg_read(dev, FPGA_REG_FIFO_COUNT);
	restore_flags(flags);
	return n;
}

/* Set up once at load with its interrupt off; dma_transfer_int sets mode, count and source for
   each chunk and enables the interrupt. */
void fifo_setup_dma(void)
{
	ppc_dma_ch_t ch;

	memset(&ch, 0, sizeof(ch));
	ch.in_use = 0;
	ch.polarity = 0;
	ch.buffer_enable = 1;
	ch.tce_enable = 1;
	ch.etd_output = 1;
	ch.pce = 0;
	ch.pl = 0;
	ch.pwidth = 1;
	ch.dai = 0;
	ch.sai = 1;
	ch.psc = 0;
	ch.pwc = 2;
	ch.phc = 1;
	ch.cp = 3;
	ch.pf = 2;
	ch.int_enable = 0;
	ch.shift = 0;
	ch.control = 0;
	ch.mode = DMA_MODE_WRITE;
	ch.addr = 0;
	ch.ce = 0;
	ppc4xx_init_dma_channel(FPGA_DMA_CHANNEL, &ch);
}

/* The interface another module uses to find the device, reset the ring, get slot addresses and
   commit or repeat slots. */
EXPORT_SYMBOL(fifo_get_dev);
EXPORT_SYMBOL(fifo_reset);
EXPORT_SYMBOL(fifo_get_wrptr_phys_int);
EXPORT_SYMBOL(fifo_get_wrptr_phys);
EXPORT_SYMBOL(fifo_get_wrptr_virt_int);
EXPORT_SYMBOL(fifo_get_wrptr_virt);
EXPORT_SYMBOL(fifo_get_packet_size);
EXPORT_SYMBOL(fifo_wr_packet);
EXPORT_SYMBOL(fifo_repeat_packet);
