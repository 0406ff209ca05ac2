/*
 * The 4xx DMA controller: four channels, each with a control word, a
 * 16-bit count of transfers (at most 65535), a source and a destination
 * address. Counts are given and returned in bytes; the channel divides by
 * its transfer width. The status register (DCR 0x120) clears a bit when
 * it is written with 1. Channel n's interrupt is line 5 + n.
 */
#ifndef _FERROW_ASM_PPC4XX_DMA_H
#define _FERROW_ASM_PPC4XX_DMA_H

#include "../linux/types.h"
#include "dcr.h"

#define MAX_PPC4xx_DMA_CHANNELS 4
#define DMA_CHANNEL_IRQ(ch) (5 + (ch))
#define DMA_MAX_TRANSFERS 65535

/* Results of the calls below. */
#define DMA_STATUS_GOOD             0
#define DMA_STATUS_BAD_CHANNEL      1
#define DMA_STATUS_BAD_HANDLE       2
#define DMA_STATUS_BAD_MODE         3
#define DMA_STATUS_NULL_POINTER     4
#define DMA_STATUS_OUT_OF_MEMORY    5
#define DMA_STATUS_SGL_LIST_EMPTY   6
#define DMA_STATUS_GENERAL_ERROR    7
#define DMA_STATUS_CHANNEL_NOTFREE  8

/* Channel control word (DMA0_CRn). */
#define DMA_CE_ENABLE   0x80000000      /* channel enable */
#define DMA_CIE_ENABLE  0x40000000      /* channel interrupt enable */
#define DMA_TD          0x20000000      /* peripheral mode: peripheral is the source */
#define DMA_PL          0x10000000      /* peripheral location */
#define SET_DMA_PW(w)   (((w) & 0x3) << 26)     /* 0 byte, 1 halfword, 2 word, 3 doubleword */
#define GET_DMA_PW(cr)  (((cr) >> 26) & 0x3)
#define DMA_DAI         0x02000000      /* destination address increments */
#define DMA_SAI         0x01000000      /* source address increments */
#define DMA_BEN         0x00800000      /* buffer enable */
#define SET_DMA_TM(m)   (((m) & 0x3) << 21)
#define GET_DMA_TM(cr)  (((cr) >> 21) & 0x3)
#define TM_PERIPHERAL   0
#define TM_S_MM         2               /* software-started memory to memory */
#define TM_D_MM         3               /* device-paced memory to memory */
#define SET_DMA_PSC(x)  (((x) & 0x3) << 19)
#define SET_DMA_PWC(x)  (((x) & 0x3f) << 13)
#define SET_DMA_PHC(x)  (((x) & 0x7) << 10)
#define DMA_ETD_OUTPUT  0x00000200      /* end-of-transfer / terminal-count pin is an output */
#define DMA_TCE_ENABLE  0x00000100      /* terminal count ends the transfer */
#define SET_DMA_PRIORITY(p) (((p) & 0x3) << 6)
#define GET_DMA_PRIORITY(cr) (((cr) >> 6) & 0x3)
#define SET_DMA_PREFETCH(p) (((p) & 0x3) << 4)
#define DMA_PCE         0x00000008      /* parity check enable */
#define DMA_DEC         0x00000004      /* address decrement */

/* Transfer modes. */
#define DMA_MODE_READ   (DMA_TD | SET_DMA_TM(TM_PERIPHERAL))   /* peripheral to memory */
#define DMA_MODE_WRITE  (SET_DMA_TM(TM_PERIPHERAL))            /* memory to peripheral */
#define DMA_MODE_MM     (SET_DMA_TM(TM_S_MM))                  /* memory to memory */
#define DMA_MODE_MM_DEVATSRC (DMA_TD | SET_DMA_TM(TM_D_MM))
#define DMA_MODE_MM_DEVATDST (SET_DMA_TM(TM_D_MM))

/* Status register (DMA0_SR), channel 0 to 3. */
#define DMA_CS0 0x80000000                      /* terminal count reached */
#define DMA_CS(ch) (DMA_CS0 >> (ch))
#define DMA_TS0 0x08000000                      /* end of transfer */
#define DMA_TS(ch) (DMA_TS0 >> (ch))
#define DMA_CH0_ERR 0x00800000                  /* error */
#define DMA_CH_ERR(ch) (DMA_CH0_ERR >> (ch))
#define DMA_IR0 0x00080000                      /* internal request pending */
#define DMA_CH0_BUSY 0x00000800                 /* busy */
#define DMA_CH_BUSY(ch) (DMA_CH0_BUSY >> (ch))
#define DMA_CH0_SG 0x00000080                   /* scatter/gather active */

typedef struct {
	unsigned int in_use;            /* set by the driver that owns the channel */
	unsigned int polarity;          /* request / acknowledge / end-of-transfer polarity bits (DMA0_POL) */
	char buffer_enable;             /* BEN */
	char tce_enable;                /* TCE */
	char etd_output;                /* ETD */
	char pce;                       /* parity check */
	char pl;                        /* peripheral location */
	char pwidth;                    /* 0 byte, 1 halfword, 2 word, 3 doubleword */
	char dai;                       /* destination address increments */
	char sai;                       /* source address increments */
	unsigned int psc;               /* peripheral set-up cycles */
	unsigned int pwc;               /* peripheral wait cycles */
	unsigned int phc;               /* peripheral hold cycles */
	unsigned int cp;                /* channel priority 0-3 */
	unsigned int pf;                /* memory read prefetch */
	char int_enable;                /* CIE */
	char shift;                     /* log2 of the transfer width in bytes, set by init */
	unsigned int control;           /* the control word init built */
	unsigned int mode;              /* DMA_MODE_* */
	phys_addr_t addr;               /* peripheral address, device-paced modes */
	char ce;                        /* enable at once */
} ppc_dma_ch_t;

int ppc4xx_init_dma_channel(unsigned int dmanr, ppc_dma_ch_t *p_init);
int ppc4xx_get_channel_config(unsigned int dmanr, ppc_dma_ch_t *p_dma_ch);
int ppc4xx_set_channel_priority(unsigned int dmanr, unsigned int priority);
unsigned int ppc4xx_get_peripheral_width(unsigned int dmanr);
int ppc4xx_set_dma_mode(unsigned int dmanr, unsigned int mode);
int ppc4xx_set_src_addr(int dmanr, phys_addr_t src_addr);
int ppc4xx_set_dst_addr(int dmanr, phys_addr_t dst_addr);
int ppc4xx_set_dma_addr(int dmanr, phys_addr_t src_addr, phys_addr_t dst_addr);
int ppc4xx_set_dma_addr2(int dmanr, phys_addr_t src_dma_addr, phys_addr_t dst_dma_addr);
/* count in bytes; more than 65535 transfers gives DMA_STATUS_GENERAL_ERROR */
int ppc4xx_set_dma_count(unsigned int dmanr, unsigned int count);
/* bytes not yet transferred */
int ppc4xx_get_dma_residue(unsigned int dmanr);
void ppc4xx_enable_dma(unsigned int dmanr);
void ppc4xx_disable_dma(unsigned int dmanr);
int ppc4xx_enable_dma_interrupt(unsigned int dmanr);
int ppc4xx_disable_dma_interrupt(unsigned int dmanr);
int ppc4xx_get_dma_status(void);
int ppc4xx_clr_dma_status(unsigned int dmanr);

#endif
