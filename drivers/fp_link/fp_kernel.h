/*
 * The kernel services the front-panel link uses, and the symbols of the
 * modules it links against.
 */
#ifndef FP_KERNEL_H
#define FP_KERNEL_H

#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/types.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/proc_fs.h>
#include <linux/poll.h>
#include <linux/sched.h>
#include <linux/wait.h>
#include <linux/timer.h>
#include <linux/delay.h>
#include <linux/interrupt.h>
#include <asm/io.h>
#include <asm/irq.h>
#include <asm/system.h>
#include <asm/semaphore.h>
#include <asm/uaccess.h>
#include <asm/time.h>

#include <pinctl.h>
#include <wavepump.h>

#endif
