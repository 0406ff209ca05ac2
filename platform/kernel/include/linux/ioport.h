/* Resources: address ranges of devices. */
#ifndef _FERROW_LINUX_IOPORT_H
#define _FERROW_LINUX_IOPORT_H

struct resource {
	const char *name;
	/* Because end is inclusive, a range holds end - start + 1 bytes: 0x1000 to 0x1fff spans 4096. */
	unsigned long start, end;       /* inclusive */
	unsigned long flags;
	struct resource *parent, *sibling, *child;
};

#define IORESOURCE_IO    0x00000100
#define IORESOURCE_MEM   0x00000200
#define IORESOURCE_IRQ   0x00000400
#define IORESOURCE_PREFETCH 0x00001000

#endif
