/* Kernel timers on jiffies; the function runs with interrupts enabled,
 * outside any interrupt handler. */
#ifndef _FERROW_LINUX_TIMER_H
#define _FERROW_LINUX_TIMER_H

struct timer_list {
	struct timer_list *next;        /* kept by the kernel while pending */
	struct timer_list *prev;
	unsigned long expires;
	unsigned long data;
	void (*function)(unsigned long);
};

static inline void init_timer(struct timer_list *timer)
{
	timer->next = 0;
	timer->prev = 0;
}

static inline int timer_pending(const struct timer_list *timer)
{
	return timer->next != 0;
}

void add_timer(struct timer_list *timer);
int del_timer(struct timer_list *timer);
int mod_timer(struct timer_list *timer, unsigned long expires);
#define del_timer_sync(t) del_timer(t)

#define time_after(a, b) ((long)(b) - (long)(a) < 0)
#define time_before(a, b) time_after(b, a)
#define time_after_eq(a, b) ((long)(a) - (long)(b) >= 0)
#define time_before_eq(a, b) time_after_eq(b, a)

#endif
