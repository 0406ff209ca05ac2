/* Atomic counters; on one processor a plain word with interrupts off. */
#ifndef _FERROW_ASM_ATOMIC_H
#define _FERROW_ASM_ATOMIC_H

#include "system.h"

typedef struct { volatile int counter; } atomic_t;
#define ATOMIC_INIT(i) { (i) }
#define atomic_read(v) ((v)->counter)
#define atomic_set(v, i) (((v)->counter) = (i))

/* The add runs with interrupts off, so no handler runs between the read and the write;
   restore_flags puts back the state save_flags found, so this also nests inside a caller's cli(). */
static inline int atomic_add_return(int a, atomic_t *v)
{
	unsigned long flags;
	int r;
	save_flags(flags);
	cli();
	r = (v->counter += a);
	restore_flags(flags);
	return r;
}
#define atomic_add(a, v) ((void)atomic_add_return((a), (v)))
#define atomic_sub(a, v) ((void)atomic_add_return(-(a), (v)))
#define atomic_inc(v) atomic_add(1, (v))
#define atomic_dec(v) atomic_sub(1, (v))
#define atomic_inc_return(v) atomic_add_return(1, (v))
#define atomic_dec_return(v) atomic_add_return(-1, (v))
/* True only when the decrement lands exactly on zero. */
#define atomic_dec_and_test(v) (atomic_add_return(-1, (v)) == 0)

#endif
