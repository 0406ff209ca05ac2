/*
 * The board's PCI bus. I/O resources are PCI I/O addresses: the
 * processor reaches them at physical 0xE8000000 plus the address.
 */
#ifndef _FERROW_LINUX_PCI_H
#define _FERROW_LINUX_PCI_H

#include "types.h"
#include "ioport.h"

/* Byte offsets into a device's configuration space, passed as where to pci_read_config_* and
   pci_write_config_*. */
#define PCI_VENDOR_ID        0x00
#define PCI_DEVICE_ID        0x02
#define PCI_COMMAND          0x04
#define PCI_COMMAND_IO       0x1
#define PCI_COMMAND_MEMORY   0x2
#define PCI_COMMAND_MASTER   0x4
#define PCI_STATUS           0x06
#define PCI_REVISION_ID      0x08
#define PCI_CLASS_PROG       0x09
#define PCI_CLASS_DEVICE     0x0a
#define PCI_CACHE_LINE_SIZE  0x0c
#define PCI_LATENCY_TIMER    0x0d
#define PCI_HEADER_TYPE      0x0e
#define PCI_BASE_ADDRESS_0   0x10
#define PCI_BASE_ADDRESS_1   0x14
#define PCI_BASE_ADDRESS_2   0x18
#define PCI_BASE_ADDRESS_3   0x1c
#define PCI_BASE_ADDRESS_4   0x20
#define PCI_BASE_ADDRESS_5   0x24
#define PCI_SUBSYSTEM_VENDOR_ID 0x2c
#define PCI_SUBSYSTEM_ID     0x2e
#define PCI_INTERRUPT_LINE   0x3c
#define PCI_INTERRUPT_PIN    0x3d

#define PCI_ANY_ID (~0)
#define DEVICE_COUNT_RESOURCE 12
#define PCIBIOS_SUCCESSFUL 0x00
#define PCIBIOS_DEVICE_NOT_FOUND 0x86
#define PCIBIOS_BAD_REGISTER_NUMBER 0x87

/* Where the processor sees PCI I/O space. */
#define _IO_BASE 0xe8000000UL

struct pci_bus;

/* One device on the board's bus. Devices form a chain through next. */
struct pci_dev {
	struct pci_dev *next;           /* next device on the board */
	struct pci_bus *bus;
	unsigned int devfn;
	unsigned short vendor;
	unsigned short device;
	unsigned short subsystem_vendor;
	unsigned short subsystem_device;
#ifdef __cplusplus
	/* class is a keyword in C++, so the same field is named class_ there. Its position in the
	   record is unchanged, so both languages share one layout. */
	unsigned int class_;
#else
	unsigned int class;
#endif
	unsigned int irq;
	/* Each base address region is kept as an inclusive start and end, read through the
	   pci_resource_* macros by BAR index. */
	struct resource resource[DEVICE_COUNT_RESOURCE];
	char name[80];
	char slot_name[8];
	int active;                     /* enabled by pci_enable_device */
	void *driver_data;
	void *sim;                      /* the board's model of the device */
};

#define pci_resource_start(dev, bar) ((dev)->resource[(bar)].start)
#define pci_resource_end(dev, bar) ((dev)->resource[(bar)].end)
#define pci_resource_flags(dev, bar) ((dev)->resource[(bar)].flags)
/* A start and end both 0 mean the BAR is absent, giving 0. Otherwise end is inclusive: start
   0x1000 and end 0x10ff give 0x100 bytes. */
#define pci_resource_len(dev, bar) \
	((pci_resource_end((dev), (bar)) == 0 && pci_resource_start((dev), (bar)) == 0) ? 0 : \
	 (pci_resource_end((dev), (bar)) - pci_resource_start((dev), (bar)) + 1))

int pci_present(void);
struct pci_dev *pci_find_device(unsigned int vendor, unsigned int device, const struct pci_dev *from);
int pci_enable_device(struct pci_dev *dev);
void pci_disable_device(struct pci_dev *dev);
void pci_set_master(struct pci_dev *dev);

int pci_read_config_byte(struct pci_dev *dev, int where, u8 *val);
int pci_read_config_word(struct pci_dev *dev, int where, u16 *val);
int pci_read_config_dword(struct pci_dev *dev, int where, u32 *val);
int pci_write_config_byte(struct pci_dev *dev, int where, u8 val);
int pci_write_config_word(struct pci_dev *dev, int where, u16 val);
int pci_write_config_dword(struct pci_dev *dev, int where, u32 val);

/* driver_data belongs to the driver, which stores its per-device record here and reads it back
   later; these only copy the pointer. */
static inline void *pci_get_drvdata(struct pci_dev *pdev) { return pdev->driver_data; }
static inline void pci_set_drvdata(struct pci_dev *pdev, void *data) { pdev->driver_data = data; }

#endif
