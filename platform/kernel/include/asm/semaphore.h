/*
 * Counting semaphores. down_interruptible returns -EINTR when a signal
 * arrives while it waits (the caller answers -ERESTARTSYS); up may be
 * called from an interrupt handler and wakes one waiter.
 */
#ifndef _FERROW_ASM_SEMAPHORE_H
#define _FERROW_ASM_SEMAPHORE_H

#include "../linux/wait.h"

struct semaphore {
	int count;
	int sleepers;
	wait_queue_head_t wait;
};

#define __SEMAPHORE_INITIALIZER(name, cnt) { (cnt), 0, { 0 } }
#define __DECLARE_SEMAPHORE_GENERIC(name, count) struct semaphore name = __SEMAPHORE_INITIALIZER(name, count)
#define DECLARE_MUTEX(name) __DECLARE_SEMAPHORE_GENERIC(name, 1)
#define DECLARE_MUTEX_LOCKED(name) __DECLARE_SEMAPHORE_GENERIC(name, 0)

static inline void sema_init(struct semaphore *sem, int val)
{
	sem->count = val;
	sem->sleepers = 0;
	init_waitqueue_head(&sem->wait);
}

static inline void init_MUTEX(struct semaphore *sem) { sema_init(sem, 1); }
static inline void init_MUTEX_LOCKED(struct semaphore *sem) { sema_init(sem, 0); }

void down(struct semaphore *sem);
int down_interruptible(struct semaphore *sem);
int down_trylock(struct semaphore *sem);
void up(struct semaphore *sem);

#endif
