/* Processor registers the modules read: the time base and the DCRs. */
#ifndef _FERROW_ASM_PROCESSOR_H
#define _FERROW_ASM_PROCESSOR_H

#include "dcr.h"
#include "time.h"

#define SPRN_TBRL 0x10c
#define SPRN_TBRU 0x10d
#define SPRN_TBWL 0x11c
#define SPRN_TBWU 0x11d

unsigned int ferrow_mfspr(unsigned int sprn);
#define mfspr(rn) ferrow_mfspr(rn)
#define mftb() get_tbl()
#define mftbl() get_tbl()
#define mftbu() get_tbu()

#endif
