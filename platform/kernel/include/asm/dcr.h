/*
 * Device control registers of the 4xx processor (mfdcr / mtdcr). Every
 * access is a point where a pending interrupt is delivered while
 * interrupts are enabled.
 */
#ifndef _FERROW_ASM_DCR_H
#define _FERROW_ASM_DCR_H

unsigned int ferrow_mfdcr(unsigned int dcrn);
void ferrow_mtdcr(unsigned int dcrn, unsigned int val);

#define mfdcr(rn) ferrow_mfdcr(rn)
#define mtdcr(rn, v) ferrow_mtdcr((rn), (v))

/* Chip control register 0: pin functions. */
#define DCRN_CPC0_CR0 0x0b1
#define DCRN_CHCR0 DCRN_CPC0_CR0
#define CPC0_CR0 DCRN_CPC0_CR0

/* DMA controller. */
#define DCRN_DMA0_BASE 0x100
#define DCRN_DMACR0 0x100
#define DCRN_DMACT0 0x101
#define DCRN_DMADA0 0x102
#define DCRN_DMASA0 0x103
#define DCRN_DMASG0 0x104
#define DCRN_DMACR1 0x108
#define DCRN_DMACT1 0x109
#define DCRN_DMADA1 0x10a
#define DCRN_DMASA1 0x10b
#define DCRN_DMASG1 0x10c
#define DCRN_DMACR2 0x110
#define DCRN_DMACT2 0x111
#define DCRN_DMADA2 0x112
#define DCRN_DMASA2 0x113
#define DCRN_DMASG2 0x114
#define DCRN_DMACR3 0x118
#define DCRN_DMACT3 0x119
#define DCRN_DMADA3 0x11a
#define DCRN_DMASA3 0x11b
#define DCRN_DMASG3 0x11c
#define DCRN_DMASR  0x120
#define DCRN_ASGC   0x123
#define DCRN_SLP    0x125
#define DCRN_POL    0x126

#endif
