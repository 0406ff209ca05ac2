/*
 * Interrupt lines. A handler registered with SA_INTERRUPT is a fast
 * handler: it runs with interrupts off. Any other handler runs with
 * interrupts on, so other lines may interrupt it; its own line is masked
 * until it returns. Lines are level-triggered: a handler that leaves its
 * line high is called again.
 */
#ifndef _FERROW_LINUX_INTERRUPT_H
#define _FERROW_LINUX_INTERRUPT_H

#include "kernel.h"
#include "../asm/irq.h"
#include "../asm/ptrace.h"
#include "../asm/system.h"

#define SA_INTERRUPT     0x20000000
#define SA_SHIRQ         0x04000000
#define SA_SAMPLE_RANDOM 0x10000000

int request_irq(unsigned int irq, void (*handler)(int, void *, struct pt_regs *),
		unsigned long flags, const char *devname, void *dev_id);
void free_irq(unsigned int irq, void *dev_id);

/* Interrupt context: inside a handler (or a timer function). */
int in_interrupt(void);
int in_irq(void);

#endif
