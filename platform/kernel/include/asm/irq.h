/* The board's interrupt controller: 32 level-triggered lines. */
#ifndef _FERROW_ASM_IRQ_H
#define _FERROW_ASM_IRQ_H

#define NR_IRQS 32

void disable_irq(unsigned int irq);
void disable_irq_nosync(unsigned int irq);
void enable_irq(unsigned int irq);

#endif
