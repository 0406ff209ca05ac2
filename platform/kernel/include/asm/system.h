/*
 * The processor's interrupt enable. save_flags/restore_flags nest: each
 * restore gives back the state its save found. Enabling interrupts (sti,
 * or a restore of an enabled state) delivers what is pending at once.
 */
#ifndef _FERROW_ASM_SYSTEM_H
#define _FERROW_ASM_SYSTEM_H

/* The external-interrupt enable bit of the machine state word. */
#define MSR_EE 0x8000UL

unsigned long ferrow_irq_flags(void);
void ferrow_irq_restore(unsigned long flags);
void ferrow_irq_disable(void);
void ferrow_irq_enable(void);

#define save_flags(x) ((x) = ferrow_irq_flags())
#define restore_flags(x) ferrow_irq_restore(x)
#define cli() ferrow_irq_disable()
#define sti() ferrow_irq_enable()
#define save_and_cli(x) do { save_flags(x); cli(); } while (0)
#define __save_flags(x) save_flags(x)
#define __restore_flags(x) restore_flags(x)
#define __cli() cli()
#define __sti() sti()
#define local_irq_save(x) save_and_cli(x)
#define local_irq_restore(x) restore_flags(x)
#define local_irq_disable() cli()
#define local_irq_enable() sti()

/* One processor: the global forms are the local ones. */
#define global_cli() cli()
#define global_sti() sti()

#define mb()  __asm__ __volatile__("" : : : "memory")
#define rmb() mb()
#define wmb() mb()
#define barrier() mb()

#endif
