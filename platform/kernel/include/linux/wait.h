/*
 * Wait queues. A zeroed wait_queue_head_t is a valid empty queue, so a
 * record from kmalloc and memset needs nothing more (init_waitqueue_head
 * does the same explicitly).
 */
#ifndef _FERROW_LINUX_WAIT_H
#define _FERROW_LINUX_WAIT_H

#define WQ_FLAG_EXCLUSIVE 0x01

struct __wait_queue {
	unsigned int flags;
	void *task;                     /* the simulated kernel's sleeper */
	struct __wait_queue *next;
	struct __wait_queue *prev;
};
typedef struct __wait_queue wait_queue_t;

struct __wait_queue_head {
	struct __wait_queue *first;
};
typedef struct __wait_queue_head wait_queue_head_t;

#define __WAIT_QUEUE_HEAD_INITIALIZER(name) { 0 }
#define DECLARE_WAIT_QUEUE_HEAD(name) wait_queue_head_t name = __WAIT_QUEUE_HEAD_INITIALIZER(name)

#define DECLARE_WAITQUEUE(name, tsk) wait_queue_t name = { 0, (tsk), 0, 0 }

static inline void init_waitqueue_entry(wait_queue_t *q, void *tsk)
{
	q->flags = 0;
	q->task = tsk;
	q->next = 0;
	q->prev = 0;
}

static inline void init_waitqueue_head(wait_queue_head_t *q)
{
	q->first = 0;
}

static inline int waitqueue_active(wait_queue_head_t *q)
{
	return q->first != 0;
}

/* Wakes every non-exclusive sleeper and at most nr_exclusive exclusive
 * ones (0: all); callable from interrupt handlers. */
void __wake_up(wait_queue_head_t *q, unsigned int mode, int nr_exclusive);

#define TASK_RUNNING         0
#define TASK_INTERRUPTIBLE   1
#define TASK_UNINTERRUPTIBLE 2

#define wake_up(x)                        __wake_up((x), TASK_UNINTERRUPTIBLE | TASK_INTERRUPTIBLE, 1)
#define wake_up_nr(x, nr)                 __wake_up((x), TASK_UNINTERRUPTIBLE | TASK_INTERRUPTIBLE, nr)
#define wake_up_all(x)                    __wake_up((x), TASK_UNINTERRUPTIBLE | TASK_INTERRUPTIBLE, 0)
#define wake_up_interruptible(x)          __wake_up((x), TASK_INTERRUPTIBLE, 1)
#define wake_up_interruptible_nr(x, nr)   __wake_up((x), TASK_INTERRUPTIBLE, nr)
#define wake_up_interruptible_all(x)      __wake_up((x), TASK_INTERRUPTIBLE, 0)

void add_wait_queue(wait_queue_head_t *q, wait_queue_t *wait);
void add_wait_queue_exclusive(wait_queue_head_t *q, wait_queue_t *wait);
void remove_wait_queue(wait_queue_head_t *q, wait_queue_t *wait);

#endif
