// Interrupt enable and lines, wait queues, semaphores, sleeping, timers,
// busy waits and the current process.
#include "platform/kernel/runtime/kernel_impl.h"

namespace sim {
namespace {

// Recovers the Task around a task_struct pointer; wait queue entries and signal_pending hold only
// the task_struct.
Task *taskOf(void *p) { return reinterpret_cast<Task *>(p); }   // task_struct is Task's first member

// Sleeps the current process on q until woken (or a signal, or the deadline).
int sleepOn(KernelImpl &k, wait_queue_head_t *q, bool interruptible, bool exclusive, uint64_t deadline)
{
    // The sleep runs in this order: clear woken, set the sleeping state, queue the entry, sleep,
    // unqueue, set the state back to TASK_RUNNING.
    Task &t = k.currentTask();
    wait_queue_t w;
    init_waitqueue_entry(&w, &t.ts);
    // Cleared before the entry is queued, so a wake-up from before this sleep cannot end it at
    // once.
    t.woken = false;
    // Set before queuing because __wake_up skips TASK_UNINTERRUPTIBLE sleepers unless its mode
    // includes that state.
    t.ts.state = interruptible ? TASK_INTERRUPTIBLE : TASK_UNINTERRUPTIBLE;
    if (exclusive)
        add_wait_queue_exclusive(q, &w);
    else
        add_wait_queue(q, &w);
    // The result of sleepUntil is passed back unchanged. ferrow_wait_event_step and
    // down_interruptible take a negative result to mean that a signal interrupted the sleep.
    const int rc = k.sleepUntil([&t] { return t.woken; }, interruptible, deadline);
    // w lives in this stack frame, so it must leave the queue before the return, whatever ended
    // the sleep (a wake-up, a signal or the deadline).
    remove_wait_queue(q, &w);
    t.ts.state = TASK_RUNNING;
    return rc;
}

uint64_t deadlineAfterJiffies(KernelImpl &k, long timeout)
{
    // A negative timeout counts as no deadline, the same as MAX_SCHEDULE_TIMEOUT. Otherwise each
    // jiffy is 1000000000 / HZ ns. With HZ 100, a timeout of 5 ends 50 000 000 ns after now.
    if (timeout == MAX_SCHEDULE_TIMEOUT || timeout < 0)
        return UINT64_MAX;
    return k.board.now() + static_cast<uint64_t>(timeout) * (1000000000ull / HZ);
}

long jiffiesLeft(KernelImpl &k, uint64_t deadline)
{
    if (deadline == UINT64_MAX)
        return MAX_SCHEDULE_TIMEOUT;
    if (k.board.now() >= deadline)
        return 0;
    const uint64_t per = 1000000000ull / HZ;
    // Rounds up, so any part of a jiffy still left counts as a whole one. With a 10 000 000 ns
    // jiffy and 15 000 000 ns left, this gives 2. It returns 0 only once the deadline has passed.
    return static_cast<long>((deadline - k.board.now() + per - 1) / per);
}

} // namespace
} // namespace sim

using namespace sim;

extern "C" {

// ---- interrupt enable -------------------------------------------------------

unsigned long ferrow_irq_flags(void) { return K().ee ? MSR_EE : 0; }

// Only a change from disabled to enabled marks work pending and calls deliver. Restoring enabled
// over enabled, or restoring disabled, delivers nothing.
void ferrow_irq_restore(unsigned long flags)
{
    KernelImpl &k = K();
    const bool was = k.ee;
    k.ee = (flags & MSR_EE) != 0;
    if (k.ee && !was) {
        k.workPending = true;
        k.deliver();
    }
}

// Does not set workPending; disabling gives nothing new to deliver.
void ferrow_irq_disable(void) { K().ee = false; }

// Goes through restore so that enabling gets the same delivery on the change from disabled.
void ferrow_irq_enable(void) { ferrow_irq_restore(MSR_EE); }

// ---- interrupt lines ----------------------------------------------------------

int request_irq(unsigned int irq, void (*handler)(int, void *, struct pt_regs *), unsigned long flags,
                const char *devname, void *dev_id)
{
    KernelImpl &k = K();
    if (irq >= Board::kLines || !handler)
        return -EINVAL;
    // An injected fault makes the request fail as if the line were taken, after the argument
    // checks have passed.
    if (k.fault(Kernel::Fault::RequestIrq))
        return -EBUSY;
    auto &list = k.actions[irq];
    // A line in use takes another handler only when both its first handler and the new one set
    // SA_SHIRQ.
    if (!list.empty() && !((list.front().flags & SA_SHIRQ) && (flags & SA_SHIRQ)))
        return -EBUSY;
    // The first handler on a line starts it afresh, as the kernel does: a mask
    // left by an earlier owner (disable_irq, a stuck line) does not carry over.
    if (list.empty())
        k.disableDepth[irq] = 0;
    // A null devname is stored as an empty string; the action also records the module that was
    // current when it was registered.
    list.push_back({handler, flags, devname ? devname : "", dev_id, k.currentModule});
    k.workPending = true;
    return 0;
}

void free_irq(unsigned int irq, void *dev_id)
{
    KernelImpl &k = K();
    if (irq < Board::kLines) {
        auto &list = k.actions[irq];
        // Only the first action whose dev_id matches is removed, so a dev_id registered twice
        // needs two calls.
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->devId == dev_id) {
                list.erase(it);
                return;
            }
        }
    }
    // Reached both for a line out of range and for a dev_id with no action on the line.
    k.logf("<4>Trying to free free IRQ%u\n", irq);
}

void disable_irq(unsigned int irq)
{
    // Disables nest: two calls need two enable_irq calls before the line runs again.
    if (irq < Board::kLines)
        ++K().disableDepth[irq];
}

void disable_irq_nosync(unsigned int irq) { disable_irq(irq); }

void enable_irq(unsigned int irq)
{
    KernelImpl &k = K();
    if (irq >= Board::kLines)
        return;
    // At depth 0 the call only logs; the depth never goes below zero.
    if (k.disableDepth[irq] == 0) {
        k.logf("<4>enable_irq(%u) unbalanced\n", irq);
        return;
    }
    --k.disableDepth[irq];
    k.workPending = true;
}

int in_interrupt(void)
{
    KernelImpl &k = K();
    // Timer callbacks (inTimer) count as interrupt context here, but not for in_irq.
    return k.irqDepth > 0 || k.inTimer;
}

int in_irq(void) { return K().irqDepth > 0; }

// ---- wait queues ------------------------------------------------------------------

void add_wait_queue(wait_queue_head_t *q, wait_queue_t *wait)
{
    // New entries go to the head with the exclusive flag cleared. Exclusive entries go to the
    // tail, so non-exclusive waiters come first in a walk.
    wait->flags &= ~static_cast<unsigned int>(WQ_FLAG_EXCLUSIVE);
    wait->prev = nullptr;
    wait->next = q->first;
    if (q->first)
        q->first->prev = wait;
    q->first = wait;
}

void add_wait_queue_exclusive(wait_queue_head_t *q, wait_queue_t *wait)
{
    // Exclusive waiters go to the tail.
    wait->flags |= WQ_FLAG_EXCLUSIVE;
    wait->next = nullptr;
    // Finding the tail is a walk of the whole queue.
    wait_queue_t *last = q->first;
    while (last && last->next)
        last = last->next;
    wait->prev = last;
    if (last)
        last->next = wait;
    else
        q->first = wait;
}

void remove_wait_queue(wait_queue_head_t *q, wait_queue_t *wait)
{
    // An entry with no prev that is not the head leaves q->first untouched.
    if (wait->prev)
        wait->prev->next = wait->next;
    else if (q->first == wait)
        q->first = wait->next;
    if (wait->next)
        wait->next->prev = wait->prev;
    wait->next = nullptr;
    wait->prev = nullptr;
}

void __wake_up(wait_queue_head_t *q, unsigned int mode, int nr_exclusive)
{
    KernelImpl &k = K();
    if (!q)
        return;
    // Woken entries stay queued; each sleeper removes its own. Take a queue of A (non-exclusive)
    // then B and C (both exclusive) with nr_exclusive 1: A and B are woken and the walk stops
    // before C. With nr_exclusive 0 or less, every matching waiter is woken.
    for (wait_queue_t *w = q->first; w; w = w->next) {
        Task *t = taskOf(w->task);
        if (!t)
            continue;
        if (t->ts.state == TASK_UNINTERRUPTIBLE && !(mode & TASK_UNINTERRUPTIBLE))
            continue;
        t->woken = true;
        t->ts.state = TASK_RUNNING;
        if ((w->flags & WQ_FLAG_EXCLUSIVE) && nr_exclusive > 0 && --nr_exclusive == 0)
            break;
    }
    // Notified even when no waiter matched.
    k.wakeup.notify_all();
}

// ---- the current process -----------------------------------------------------------

struct task_struct *get_current(void) { return &K().currentTask().ts; }

int signal_pending(struct task_struct *p) { return taskOf(p)->signalPending ? 1 : 0; }

// Setting a sleeping state clears woken, so only a wake-up that comes after this call can end the
// next schedule.
void set_current_state_fn(long state)
{
    Task &t = K().currentTask();
    t.ts.state = state;
    if (state != TASK_RUNNING)
        t.woken = false;
}

void schedule(void) { schedule_timeout(MAX_SCHEDULE_TIMEOUT); }

signed long schedule_timeout(signed long timeout)
{
    KernelImpl &k = K();
    Task &t = k.currentTask();
    // The state is already TASK_RUNNING when it was never changed or when __wake_up came between
    // set_current_state_fn and here. Then schedule only delivers and returns the whole timeout.
    if (t.ts.state == TASK_RUNNING) {
        k.deliver();
        return timeout;
    }
    const bool interruptible = t.ts.state == TASK_INTERRUPTIBLE;
    const uint64_t deadline = deadlineAfterJiffies(k, timeout);
    // The result of sleepUntil is dropped; the caller learns only the jiffies left.
    k.sleepUntil([&t] { return t.woken; }, interruptible, deadline);
    t.ts.state = TASK_RUNNING;
    return jiffiesLeft(k, deadline);
}

void interruptible_sleep_on(wait_queue_head_t *q) { sleepOn(K(), q, true, false, UINT64_MAX); }

long interruptible_sleep_on_timeout(wait_queue_head_t *q, signed long timeout)
{
    KernelImpl &k = K();
    const uint64_t deadline = deadlineAfterJiffies(k, timeout);
    sleepOn(k, q, true, false, deadline);
    // Returns MAX_SCHEDULE_TIMEOUT for an endless sleep, and 0 once the deadline has passed.
    return jiffiesLeft(k, deadline);
}

void sleep_on(wait_queue_head_t *q) { sleepOn(K(), q, false, false, UINT64_MAX); }

long sleep_on_timeout(wait_queue_head_t *q, signed long timeout)
{
    KernelImpl &k = K();
    const uint64_t deadline = deadlineAfterJiffies(k, timeout);
    sleepOn(k, q, false, false, deadline);
    return jiffiesLeft(k, deadline);
}

int ferrow_wait_event_step(wait_queue_head_t *q, int interruptible)
{
    const int rc = sleepOn(K(), q, interruptible != 0, false, UINT64_MAX);
    // Any negative result of the sleep becomes -ERESTARTSYS; everything else becomes 0.
    return rc < 0 ? -ERESTARTSYS : 0;
}

int kill_proc(pid_t pid, int sig, int)
{
    // Only queues the signal; the pid is not checked here and the call always succeeds.
    K().signals.push_back({pid, sig, 0, -1});
    return 0;
}

// ---- semaphores ----------------------------------------------------------------------

void down(struct semaphore *sem)
{
    KernelImpl &k = K();
    // The count is checked again after each wake-up, because another caller may take the unit
    // first. Exclusive waiting lets up wake one sleeper at a time.
    while (sem->count <= 0) {
        sem->sleepers++;
        sleepOn(k, &sem->wait, false, true, UINT64_MAX);
        sem->sleepers--;
    }
    sem->count--;
}

int down_interruptible(struct semaphore *sem)
{
    KernelImpl &k = K();
    // An injected fault fails the call before the count is looked at.
    if (k.fault(Kernel::Fault::DownInterruptible))
        return -EINTR;
    while (sem->count <= 0) {
        sem->sleepers++;
        const int rc = sleepOn(k, &sem->wait, true, true, UINT64_MAX);
        sem->sleepers--;
        if (rc < 0) {
            // Pass a wake-up we may have taken on to the next sleeper.
            if (sem->count > 0)
                __wake_up(&sem->wait, TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE, 1);
            return -EINTR;
        }
    }
    sem->count--;
    return 0;
}

// Returns 1 on failure and 0 on success, the reverse of a boolean "got it".
int down_trylock(struct semaphore *sem)
{
    if (sem->count <= 0)
        return 1;
    sem->count--;
    return 0;
}

void up(struct semaphore *sem)
{
    // The count goes up before the wake-up, so the woken sleeper's loop sees a positive count.
    sem->count++;
    __wake_up(&sem->wait, TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE, 1);
}

// ---- timers ---------------------------------------------------------------------------

void add_timer(struct timer_list *timer)
{
    KernelImpl &k = K();
    // A non-null next marks the timer as pending. Linking it to itself gives that mark without
    // putting it on any list.
    if (timer->next) {
        k.logf("<0>BUG: add_timer of a pending timer\n");
        return;
    }
    timer->next = timer;
    timer->prev = timer;
    k.timers.push_back({timer, k.currentModule});
    const uint64_t per = 1000000000ull / HZ;
    // expires is taken as an absolute jiffy count from board time zero. With HZ 100, an expires of
    // 250 falls at 2 500 000 000 ns; a time already past is moved to now.
    const uint64_t at = static_cast<uint64_t>(timer->expires) * per;
    // Something for the clock to stop at; the timer itself runs at a delivery point.
    k.board.schedule(at > k.board.now() ? at : k.board.now(), [] {});
    k.workPending = true;
}

int del_timer(struct timer_list *timer)
{
    KernelImpl &k = K();
    // A linear search. A timer that is not pending returns 0, and its next and prev are left as
    // they were.
    for (auto it = k.timers.begin(); it != k.timers.end(); ++it) {
        if (it->first == timer) {
            k.timers.erase(it);
            timer->next = nullptr;
            timer->prev = nullptr;
            return 1;
        }
    }
    return 0;
}

int mod_timer(struct timer_list *timer, unsigned long expires)
{
    // Deleting first clears the pending mark, so add_timer accepts the timer again. The result
    // says whether it was pending.
    const int was = del_timer(timer);
    timer->expires = expires;
    add_timer(timer);
    return was;
}

// ---- busy waits --------------------------------------------------------------------------

void ndelay(unsigned long nsecs)
{
    KernelImpl &k = K();
    // Nothing spins: board time is advanced by nsecs.
    k.advanceTo(k.board.now() + nsecs);
}

void udelay(unsigned long usecs) { ndelay(usecs * 1000ul); }

void mdelay(unsigned long msecs)
{
    // One 1 000 000 ns advance per millisecond, so mdelay(3) makes three separate advances.
    while (msecs--)
        udelay(1000);
}

} // extern "C"
