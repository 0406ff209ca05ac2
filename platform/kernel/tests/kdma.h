/* The DMA and PCI test module's commands. */
#ifndef FERROW_KDMA_H
#define FERROW_KDMA_H

#define KDMA_DEVICE_NAME "kdma"
#define KDMA_PCI_VENDOR 0x1234
#define KDMA_PCI_DEVICE 0x5678

/* arg: pointer to struct kdma_copy; starts a memory-to-memory copy on
 * channel 3, completion interrupt on line 8. */
#define KDMA_IOCTL_COPY        0x80046401U
/* arg: pointer to struct kdma_copy; memory to peripheral on channel 0,
 * 16-bit transfers, completion on line 5. */
#define KDMA_IOCTL_TO_DEVICE   0x80046402U
/* arg: pointer to u32[2]: status register, channel 0 residue in bytes */
#define KDMA_IOCTL_STATUS      0x40046403U
/* arg: bytes for channel 3 (byte-wide until initialised); returns
 * ppc4xx_set_dma_count's result */
#define KDMA_IOCTL_BIG_COUNT   0x80046404U
/* probes the PCI device, maps its windows; arg: pointer to u32[6]:
 * vendor, device, revision, BAR0, register at window 1 offset 0
 * (read little-endian), first word of window 0 */
#define KDMA_IOCTL_PROBE       0x40046405U
/* arg: value written little-endian to window 1 offset 4 */
#define KDMA_IOCTL_PCI_WRITE   0x80046406U

struct kdma_copy {
	unsigned int src;
	unsigned int dst;
	unsigned int bytes;
};

#endif
