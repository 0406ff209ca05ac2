/*
 * dsp_prog.c - programming the DSP: reset, external-memory set-up, the
 * buffer memory tests, the image writes and the start.
 */
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/sched.h>
#include <linux/interrupt.h>
#include <linux/delay.h>
#include <asm/io.h>
#include <asm/system.h>
#include <asm/irq.h>

#include "ofdmlink_dev.h"
#include <pinctl.h>

static const u32 pattern_ones = 0xFFFFFFFF;
static const u32 pattern_zeros = 0x00000000;

static u32 pattern_at(unsigned long p, int pattern_size, const u32 *pattern)
{
	return pattern[(p >> 2) % (unsigned long)pattern_size];
}

static int memtest_word(dsp_device_t *dev, unsigned long p, int pattern_size, const u32 *pattern)
{
	u32 expected = pattern_at(p, pattern_size, pattern);
	u32 value = __raw_readl((void *)p);

	if (value == expected)
		return 1;
	dsp_report("memtest", "Memory test error at address 0x%08lx [ 0x%08x expected 0x%08x ]\n",
		   p & 0xFFFFFFFFUL, value, expected);
	async_error(dev, DSP_ASYNC_MEMTEST_ERR);
	return 0;
}

/*
 * A writer walks the region and a reader trails it by 16 to 17 words, so a
 * word is read back after later writes had the chance to disturb it. The
 * words the writer wrote last are read back at the end as well.
 */
int memtest(dsp_device_t *dev, unsigned long addr, unsigned long size,
	    int pattern_size, const u32 *pattern)
{
	unsigned long end = addr + size;
	unsigned long lag = addr + 64;
	unsigned long writer = addr;
	unsigned long reader = addr;

	if (size == 0 || pattern_size <= 0)
		return 1;
	while (writer < end && reader < end) {
		__raw_writel(pattern_at(writer, pattern_size, pattern), (void *)writer);
		if (writer >= lag && !memtest_word(dev, reader, pattern_size, pattern))
			return 0;
		if (reader < end && writer > lag)
			reader += 4;
		if (writer < end)
			writer += 4;
	}
	for (; reader < end; reader += 4)
		if (!memtest_word(dev, reader, pattern_size, pattern))
			return 0;
	return 1;
}

static void test_buffer(dsp_device_t *dev)
{
	memtest(dev, dev->dsp_mem, 0x100000, 1, &pattern_ones);
	memtest(dev, dev->dsp_mem, 0x100000, 1, &pattern_zeros);
}

int dsp_prog_start(dsp_device_t *dev, unsigned long addr)
{
	unsigned long flags, base;

	dsp_trace(5, "Programming DSP starting at address 0x%08lx...\n", addr);
	dev->prog_addr = addr;
	dev->dsp_mode = DSP_MODE_PROG;

	save_flags(flags);
	cli();
	dsp_host_write(dev, DSP_HDCR, dsp_host_read(dev, DSP_HDCR) | DSP_HDCR_RESET);
	udelay(5);
	dsp_setup_sdram(dev);
	udelay(5);

	dsp_trace(5, "Command Buffer Memory Test\n");
	set_dspp(dev, DSP_CMD_BASE);
	test_buffer(dev);
	dsp_trace(5, "Response Buffer Memory Test\n");
	set_dspp(dev, DSP_RESP_BASE);
	test_buffer(dev);
	dsp_trace(5, "Log Buffer Memory Test\n");
	base = set_dspp(dev, DSP_LOG_BASE);
	test_buffer(dev);
	/* The transfers rely on the response buffer's first page being selected. */
	set_dspp(dev, base);
	restore_flags(flags);
	return 0;
}

/*
 * Image bytes go to prog_addr, split at every 4 MB page. A write whose
 * addresses would run past the top of the DSP's address space cannot be
 * taken: it is refused and raises DSP_ASYNC_PROG_ERR, so the daemon learns
 * that its image is not in place.
 */
ssize_t dsp_prog_write(dsp_device_t *dev, const char *buf, size_t count)
{
	unsigned long addr = dev->prog_addr & 0xFFFFFFFFUL;
	int n;

	if (count == 0)
		return 0;
	if (count - 1 > 0xFFFFFFFFUL - addr) {
		dsp_report("dsp_write", "DSP programming write runs past the end of DSP memory(0x%08lx, 0x%08lx)\n",
			   addr, (unsigned long)count);
		async_error(dev, DSP_ASYNC_PROG_ERR);
		return -EINVAL;
	}
	n = dsp_window_from_user(dev, addr, buf, count);
	if (n < 0)
		return n;
	dev->prog_addr += n;
	return n;
}

int dsp_prog_done(dsp_device_t *dev)
{
	unsigned long flags;

	dsp_trace(5, "DSP Programing cycle is complete\n");
	save_flags(flags);
	cli();
	dev->dsp_mode = DSP_MODE_READY;
	dsp_host_write(dev, DSP_HDCR, dsp_host_read(dev, DSP_HDCR) | DSP_HDCR_DSPINT);
	dsp_host_write(dev, DSP_HSR, dsp_host_read(dev, DSP_HSR) & ~DSP_HSR_HELD);
	restore_flags(flags);

	/* Hooking an interrupt may sleep, so it runs with interrupts on. */
	if (!dev->dsp_irq_active) {
		gpio_enable(DSP_IRQ_GPIO, 0);
		if (request_irq(DSP_IRQ, dsp_pci_interrupt, 0, "DSP Driver PCI Interrupt", NULL))
			dsp_report("dsp_prog_done", "could not hook interrupt %d\n", DSP_IRQ);
		else
			dev->dsp_irq_active = 1;
	}
	if (!dev->dma_irq_active) {
		if (request_irq(DSP_DMA_IRQ, dsp_dma_interrupt, 0, "DSP Driver DMA Interrupt", NULL))
			dsp_report("dsp_prog_done", "could not hook interrupt %d\n", DSP_DMA_IRQ);
		else
			dev->dma_irq_active = 1;
	} else if (dev->dma_irq_masked) {
		/* Masked by a spurious completion; a new programming cycle takes it back. */
		dev->dma_irq_masked = 0;
		enable_irq(DSP_DMA_IRQ);
	}
	return 0;
}
