/* The board's kernel configuration: nothing the modules test for. */
#ifndef _FERROW_LINUX_CONFIG_H
#define _FERROW_LINUX_CONFIG_H
#define CONFIG_PPC 1
#define CONFIG_4xx 1
#define CONFIG_PCI 1
#endif
