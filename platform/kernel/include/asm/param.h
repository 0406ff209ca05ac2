/*
 * The kernel tick rate: 100 ticks per second.
 */
#ifndef _FERROW_ASM_PARAM_H
#define _FERROW_ASM_PARAM_H
#define HZ 100
#endif
