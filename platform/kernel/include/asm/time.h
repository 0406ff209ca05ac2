/*
 * The processor's 64-bit time base, read as two 32-bit words. It counts
 * at the board's time-base rate (see platform/README.md); reading the
 * upper word, the lower word and the upper word again gives a consistent
 * pair across a carry, as on the board.
 */
#ifndef _FERROW_ASM_TIME_H
#define _FERROW_ASM_TIME_H

unsigned int get_tbl(void);
unsigned int get_tbu(void);

/* Time-base ticks per second. */
extern unsigned long tb_ticks_per_sec;

#endif
