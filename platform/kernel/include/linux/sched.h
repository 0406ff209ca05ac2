/*
 * The current process, sleeping and waking, jiffies.
 *
 * One processor and no preemption: a process runs in the kernel until it
 * returns or sleeps; interrupts are delivered at the points listed in
 * platform/README.md.
 */
#ifndef _FERROW_LINUX_SCHED_H
#define _FERROW_LINUX_SCHED_H

#include "types.h"
#include "wait.h"
#include "timer.h"
#include "signal.h"
#include "../asm/param.h"

struct task_struct {
	volatile long state;
	pid_t pid;
	uid_t uid, euid;
	char comm[16];
};

struct task_struct *get_current(void);
#define current get_current()

/* Ticks of HZ per second since the board started. */
extern volatile unsigned long jiffies;

int signal_pending(struct task_struct *p);

void set_current_state_fn(long state);
#define set_current_state(s) set_current_state_fn(s)
#define __set_current_state(s) set_current_state_fn(s)

/* Gives the processor up until woken (or, with a time-out, until it passes). */
void schedule(void);
signed long schedule_timeout(signed long timeout);
#define MAX_SCHEDULE_TIMEOUT ((long)(~0UL >> 1))

void interruptible_sleep_on(wait_queue_head_t *q);
long interruptible_sleep_on_timeout(wait_queue_head_t *q, signed long timeout);
void sleep_on(wait_queue_head_t *q);
long sleep_on_timeout(wait_queue_head_t *q, signed long timeout);

/* One step of wait_event: sleeps on q until woken or a signal arrives;
 * returns -ERESTARTSYS when a signal is pending, else 0. */
int ferrow_wait_event_step(wait_queue_head_t *q, int interruptible);

#define wait_event(wq, condition)                                              \
	do {                                                                   \
		while (!(condition))                                           \
			ferrow_wait_event_step(&(wq), 0);                      \
	} while (0)

#define wait_event_interruptible(wq, condition)                                \
	({                                                                     \
		int __ret = 0;                                                 \
		while (!(condition)) {                                         \
			__ret = ferrow_wait_event_step(&(wq), 1);              \
			if (__ret)                                             \
				break;                                         \
		}                                                              \
		__ret;                                                         \
	})

int kill_proc(pid_t pid, int sig, int priv);

#endif
