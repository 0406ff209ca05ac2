/* Uses the 4xx DMA channel calls and the PCI calls as the board's modules do. */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/interrupt.h>
#include <linux/pci.h>
#include <linux/string.h>
#include <asm/io.h>
#include <asm/uaccess.h>
#include <asm/ppc4xx_dma.h>

#include "kdma.h"

/* Filled by init_module and passed back to unregister_chrdev on unload. */
static int major;
/* Set by each probe; stays null until a device is found. */
static struct pci_dev *pdev;
/* Zero means not mapped yet; probe maps each window once and keeps it for later calls, and
   cleanup_module unmaps both. */
static unsigned long mem_window, reg_window;

static void done_isr(int irq, void *dev_id, struct pt_regs *regs)
{
	/* The channel is taken to be the IRQ number minus 5; only then does the channel in the log
	   line match. */
	int ch = irq - 5;
	unsigned int status = ppc4xx_get_dma_status();

	printk("dma done channel %d status 0x%08x residue %d\n", ch, status, ppc4xx_get_dma_residue(ch));
	/* Writes the channel's status bits back to clear them, which lets the interrupt line drop. */
	mtdcr(DCRN_DMASR, DMA_CS(ch) | DMA_TS(ch) | DMA_CH_ERR(ch));
	ppc4xx_disable_dma_interrupt(ch);
	ppc4xx_disable_dma(ch);
}

static int start(unsigned int ch, unsigned long arg, int to_device)
{
	struct kdma_copy c;
	ppc_dma_ch_t init;

	if (copy_from_user(&c, (void *)arg, sizeof(c)))
		return -EFAULT;
	memset(&init, 0, sizeof(init));
	init.buffer_enable = 1;
	init.tce_enable = 1;
	init.etd_output = 1;
	init.pwidth = to_device ? 1 : 2;
	init.sai = 1;
	/* A to-device transfer advances the source address but keeps the destination fixed. */
	init.dai = to_device ? 0 : 1;
	init.cp = 3;
	init.pf = 2;
	init.mode = to_device ? DMA_MODE_WRITE : DMA_MODE_MM;
	/* A failed channel set-up returns -EIO; a refused count returns -EINVAL, for example a count
	   above 65535. */
	if (ppc4xx_init_dma_channel(ch, &init) != DMA_STATUS_GOOD)
		return -EIO;
	ppc4xx_set_dma_mode(ch, init.mode);
	ppc4xx_set_channel_priority(ch, 3);
	if (ppc4xx_set_dma_count(ch, c.bytes) != DMA_STATUS_GOOD)
		return -EINVAL;
	ppc4xx_set_src_addr(ch, c.src);
	if (!to_device)
		ppc4xx_set_dst_addr(ch, c.dst);
	/* The interrupt is enabled before the channel, so the end of a short transfer still raises it. */
	ppc4xx_enable_dma_interrupt(ch);
	ppc4xx_enable_dma(ch);
	return 0;
}

static int probe(unsigned long arg)
{
	u32 words[6];
	u16 vendor, device;
	u8 rev;
	u32 bar0;

	if (!pci_present())
		return -ENODEV;
	pdev = pci_find_device(KDMA_PCI_VENDOR, KDMA_PCI_DEVICE, NULL);
	if (!pdev)
		return -ENODEV;
	if (pci_enable_device(pdev))
		return -EIO;
	pci_read_config_word(pdev, PCI_VENDOR_ID, &vendor);
	pci_read_config_word(pdev, PCI_DEVICE_ID, &device);
	pci_read_config_byte(pdev, PCI_REVISION_ID, &rev);
	pci_read_config_dword(pdev, PCI_BASE_ADDRESS_0, &bar0);
	/* Mapping only when the window is still zero lets later probes reuse the first mapping. */
	if (!mem_window)
		mem_window = (unsigned long)ioremap(pci_resource_start(pdev, 0), pci_resource_len(pdev, 0));
	if (!reg_window)
		reg_window = (unsigned long)ioremap(pci_resource_start(pdev, 1) + _IO_BASE, pci_resource_len(pdev, 1));
	/* If only one window mapped, it is kept, and the next probe retries just the missing one. */
	if (!mem_window || !reg_window)
		return -ENOMEM;
	words[0] = vendor;
	words[1] = device;
	words[2] = rev;
	words[3] = bar0;
	words[4] = in_le32((volatile unsigned int *)reg_window);
	memcpy_fromio(&words[5], mem_window, 4);   /* PCI memory only through the accessors */
	if (copy_to_user((void *)arg, words, sizeof(words)))
		return -EFAULT;
	return 0;
}

static int kdma_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg)
{
	u32 words[2];

	switch (cmd) {
	case KDMA_IOCTL_COPY:
		return start(3, arg, 0);
	case KDMA_IOCTL_TO_DEVICE:
		return start(0, arg, 1);
	case KDMA_IOCTL_STATUS:
		words[0] = (u32)ppc4xx_get_dma_status();
		/* The residue is read for channel 0, the channel the to-device transfer uses. */
		words[1] = (u32)ppc4xx_get_dma_residue(0);
		return copy_to_user((void *)arg, words, sizeof(words)) ? -EFAULT : 0;
	case KDMA_IOCTL_BIG_COUNT:
		/* The DMA status is returned as is, not as an errno, so a refused count gives a positive
		   value. */
		return ppc4xx_set_dma_count(3, (unsigned int)arg);
	case KDMA_IOCTL_PROBE:
		return probe(arg);
	case KDMA_IOCTL_PCI_WRITE:
		out_le32((volatile unsigned int *)(reg_window + 4), (int)arg);
		return 0;
	default:
		return -ENOTTY;
	}
}

static struct file_operations kdma_fops = {
	owner: THIS_MODULE,
	ioctl: kdma_ioctl,
};

int init_module(void)
{
	major = register_chrdev(0, KDMA_DEVICE_NAME, &kdma_fops);
	if (major < 0)
		return major;
	/* Channel 0's handler is registered with SA_INTERRUPT and channel 3's without it. */
	if (request_irq(DMA_CHANNEL_IRQ(0), done_isr, SA_INTERRUPT, "kdma 0", NULL) ||
	    request_irq(DMA_CHANNEL_IRQ(3), done_isr, 0, "kdma 3", NULL)) {
		free_irq(DMA_CHANNEL_IRQ(0), NULL);
		unregister_chrdev(major, KDMA_DEVICE_NAME);
		return -EBUSY;
	}
	return 0;
}

void cleanup_module(void)
{
	if (mem_window)
		iounmap((void *)mem_window);
	if (reg_window)
		iounmap((void *)reg_window);
	/* The handlers are freed in the reverse order of their request. */
	free_irq(DMA_CHANNEL_IRQ(3), NULL);
	free_irq(DMA_CHANNEL_IRQ(0), NULL);
	unregister_chrdev(major, KDMA_DEVICE_NAME);
}

EXPORT_NO_SYMBOLS;
