/* One processor: a spin lock only disables interrupts where asked. */
#ifndef _FERROW_LINUX_SPINLOCK_H
#define _FERROW_LINUX_SPINLOCK_H
#include "../asm/system.h"
typedef struct { int unused; } spinlock_t;
#define SPIN_LOCK_UNLOCKED { 0 }
#define spin_lock_init(l) do { (void)(l); } while (0)
#define spin_lock(l) do { (void)(l); } while (0)
#define spin_unlock(l) do { (void)(l); } while (0)
#define spin_lock_irqsave(l, f) do { (void)(l); local_irq_save(f); } while (0)
#define spin_unlock_irqrestore(l, f) do { (void)(l); local_irq_restore(f); } while (0)
#endif
