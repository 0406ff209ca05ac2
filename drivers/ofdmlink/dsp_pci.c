/*
 * dsp_pci.c - finding the DSP on the PCI bus, its three windows, the host
 * port registers, the page register and the copies through the memory window.
 */
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/pci.h>
#include <linux/delay.h>
#include <asm/io.h>
#include <asm/system.h>
#include <asm/uaccess.h>

#include "ofdmlink_dev.h"

/*
 * Every register of the register and host windows is a little-endian word:
 * the processor is big-endian, so the accessors reverse the bytes, and each
 * write is ordered before whatever follows it.
 */
u32 dsp_host_read(dsp_device_t *dev, unsigned int reg)
{
	return in_le32((volatile unsigned *)(dev->pci_regs + reg));
}

void dsp_host_write(dsp_device_t *dev, unsigned int reg, u32 value)
{
	out_le32((volatile unsigned *)(dev->pci_regs + reg), value);
	eieio();
}

u32 dsp_reg_read(dsp_device_t *dev, unsigned long offset)
{
	return in_le32((volatile unsigned *)(dev->dsp_regs + offset));
}

void dsp_reg_write(dsp_device_t *dev, unsigned long offset, u32 value)
{
	out_le32((volatile unsigned *)(dev->dsp_regs + offset), value);
	eieio();
}

/* Selects the page of addr; gives back the base address of the page it replaced. */
unsigned long set_dspp(dsp_device_t *dev, unsigned long addr)
{
	unsigned long previous = dsp_host_read(dev, DSP_DSPP);

	dsp_host_write(dev, DSP_DSPP, addr >> DSP_PAGE_SHIFT);
	return previous << DSP_PAGE_SHIFT;
}

int dsp_setup_sdram(dsp_device_t *dev)
{
	static const struct {
		unsigned long offset;
		u32 value;
	} setup[] = {
		{ 0x000000, 0x000120FC },
		{ 0x000008, 0xFFFFFFDF },
		{ 0x000004, 0xFFFFFFDF },
		{ 0x000010, 0xFFFFFF4F },
		{ 0x000018, 0x5722A000 },
		{ 0x00001C, 0x000005DC },
		{ 0x000020, 0x0015155B },
		{ 0x000050, 0x00000022 },
		{ 0x280000, 0x0001307C },
	};
	unsigned int i;

	for (i = 0; i < sizeof(setup) / sizeof(setup[0]); i++)
		dsp_reg_write(dev, setup[i].offset, setup[i].value);
	return 0;
}

static unsigned long map_window(struct pci_dev *pdev, int bar, unsigned long base,
				unsigned long *phys, unsigned long *size)
{
	unsigned long start = pci_resource_start(pdev, bar);
	unsigned long end = pci_resource_end(pdev, bar);

	*phys = start + base;
	*size = end - start + 1;
	return (unsigned long)ioremap(*phys, *size);
}

int probe_pci(dsp_device_t *dev)
{
	struct pci_dev *pdev;
	u16 vendor, device, command, status;
	u8 revision;
	u32 bar0, bar1, bar2;

	dev->pci_dev = NULL;
	dsp_trace(8, "<1>probe_pci ...\n");

	if (!pci_present()) {
		printk("ERROR: no PCI devices are present.\n");
		return -ENODEV;
	}
	pdev = pci_find_device(DSP_PCI_VENDOR, DSP_PCI_DEVICE, NULL);
	if (!pdev) {
		printk("ERROR: TI DSP not detected on PCI bus.\n");
		return -ENODEV;
	}
	dev->pci_dev = pdev;
	if (pci_enable_device(pdev))
		printk("ERROR: unable to enable DSP device.\n");

	pci_read_config_word(pdev, PCI_VENDOR_ID, &vendor);
	pci_read_config_word(pdev, PCI_DEVICE_ID, &device);
	pci_read_config_byte(pdev, PCI_REVISION_ID, &revision);
	pci_read_config_word(pdev, PCI_COMMAND, &command);
	pci_read_config_word(pdev, PCI_STATUS, &status);
	pci_read_config_dword(pdev, PCI_BASE_ADDRESS_0, &bar0);
	pci_read_config_dword(pdev, PCI_BASE_ADDRESS_1, &bar1);
	pci_read_config_dword(pdev, PCI_BASE_ADDRESS_2, &bar2);
	if (trace_level > 5) {
		printk("<1>\nDSP Configuration Space:\n");
		printk("<1>  Vendor ID:           0x%04x\n", vendor);
		printk("<1>  Device ID:           0x%04x\n", device);
		printk("<1>  Revision ID:         0x%02x\n", revision);
		printk("<1>  Command Register:    0x%04x\n", command);
		printk("<1>  Status Register:     0x%04x\n", status);
		printk("<1>  BAR 0:               0x%08x\n", bar0);
		printk("<1>  BAR 1:               0x%08x\n", bar1);
		printk("<1>  BAR 2:               0x%08x\n", bar2);
	}

	dev->dsp_mem = map_window(pdev, 0, 0, &dev->dsp_mem_phys, &dev->dsp_mem_size);
	dsp_trace(5, "Resource 0:                  0x%08lx - 0x%08lx\n",
		  (unsigned long)pci_resource_start(pdev, 0), (unsigned long)pci_resource_end(pdev, 0));
	if (!dev->dsp_mem) {
		printk("ERROR: Could not allocate DSP memory window.");
		return -ENOMEM;
	}
	dsp_trace(5, "    Memory window at         0x%08lx\n", dev->dsp_mem & 0xFFFFFFFFUL);

	dev->dsp_regs = map_window(pdev, 1, 0, &dev->dsp_regs_phys, &dev->dsp_regs_size);
	dsp_trace(5, "Resource 1:                  0x%08lx - 0x%08lx\n",
		  (unsigned long)pci_resource_start(pdev, 1), (unsigned long)pci_resource_end(pdev, 1));
	if (!dev->dsp_regs) {
		printk("ERROR: Could not allocate DSP register window.");
		return -ENOMEM;
	}
	dsp_trace(5, "    Register window at       0x%08lx\n", dev->dsp_regs & 0xFFFFFFFFUL);

	/* The I/O range sits where the processor maps PCI I/O space. */
	dev->pci_regs = map_window(pdev, 2, DSP_PCI_IO_BASE, &dev->pci_regs_phys, &dev->pci_regs_size);
	dsp_trace(5, "Resource 2:                  0x%08lx - 0x%08lx\n",
		  (unsigned long)pci_resource_start(pdev, 2), (unsigned long)pci_resource_end(pdev, 2));
	dsp_trace(5, "  phys: 0x%08lx\n", dev->pci_regs_phys);
	if (!dev->pci_regs) {
		printk("ERROR: Could not allocate DSP PCI register window.");
		return -ENOMEM;
	}
	dsp_trace(5, "    PCI I/O registers at     0x%08lx\n", dev->pci_regs & 0xFFFFFFFFUL);

	dsp_setup_sdram(dev);
	return 0;
}

void dsp_unmap_windows(dsp_device_t *dev)
{
	if (dev->pci_regs)
		iounmap((void *)dev->pci_regs);
	if (dev->dsp_regs)
		iounmap((void *)dev->dsp_regs);
	if (dev->dsp_mem)
		iounmap((void *)dev->dsp_mem);
	dev->pci_regs = dev->dsp_regs = dev->dsp_mem = 0;
}

/* One piece of a window copy: what the bounce buffer holds, and never past
 * the end of the 4 MB page it starts in. */
static size_t window_piece(unsigned long off, size_t left)
{
	size_t n = left;

	if (n > DSP_BOUNCE_SIZE)
		n = DSP_BOUNCE_SIZE;
	if (n > DSP_PAGE_SIZE - off)
		n = DSP_PAGE_SIZE - off;
	return n;
}

/*
 * Copies between user space and DSP memory go through the bounce buffer a
 * piece at a time: the user copy may fault and sleep, so it runs with
 * interrupts on, and only the page switch and the window copy run with them
 * off. A piece never crosses a 4 MB page. The caller holds sem.
 * Returns the bytes moved, or -EFAULT when the first piece could not be.
 */
int dsp_window_from_user(dsp_device_t *dev, unsigned long addr, const char *buf, size_t count)
{
	size_t done = 0;

	if (!access_ok(VERIFY_READ, buf, count))
		return -EFAULT;
	while (done < count) {
		unsigned long flags, previous;
		unsigned long at = (addr + done) & 0xFFFFFFFFUL;  /* DSP addresses are 32 bits */
		unsigned long off = at & DSP_PAGE_MASK;
		size_t n = window_piece(off, count - done);

		if (copy_from_user(dev->bounce, buf + done, n))
			return done ? (int)done : -EFAULT;
		save_flags(flags);
		cli();
		previous = set_dspp(dev, at);
		memcpy_toio(dev->dsp_mem + off, dev->bounce, n);
		set_dspp(dev, previous);
		restore_flags(flags);
		done += n;
	}
	return (int)done;
}

int dsp_window_to_user(dsp_device_t *dev, unsigned long addr, char *buf, size_t count)
{
	size_t done = 0;

	if (!access_ok(VERIFY_WRITE, buf, count))
		return -EFAULT;
	while (done < count) {
		unsigned long flags, previous;
		unsigned long at = (addr + done) & 0xFFFFFFFFUL;  /* DSP addresses are 32 bits */
		unsigned long off = at & DSP_PAGE_MASK;
		size_t n = window_piece(off, count - done);

		save_flags(flags);
		cli();
		previous = set_dspp(dev, at);
		memcpy_fromio(dev->bounce, dev->dsp_mem + off, n);
		set_dspp(dev, previous);
		restore_flags(flags);
		if (copy_to_user(buf + done, dev->bounce, n))
			return done ? (int)done : -EFAULT;
		done += n;
	}
	return (int)done;
}
