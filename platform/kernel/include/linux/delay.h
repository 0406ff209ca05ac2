/* Busy waits. The board clock moves on by the delay, and interrupts and
 * device events that fall due meanwhile are delivered (when enabled). */
#ifndef _FERROW_LINUX_DELAY_H
#define _FERROW_LINUX_DELAY_H

void udelay(unsigned long usecs);
void mdelay(unsigned long msecs);
void ndelay(unsigned long nsecs);

#endif
