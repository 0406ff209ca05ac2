/* poll and select: the driver registers the caller with poll_wait. */
#ifndef _FERROW_LINUX_POLL_H
#define _FERROW_LINUX_POLL_H

#include "wait.h"
#include "fs.h"
#include "../asm/poll.h"

struct poll_table_struct;
typedef struct poll_table_struct poll_table;

void __pollwait(struct file *filp, wait_queue_head_t *wait_address, poll_table *p);

static inline void poll_wait(struct file *filp, wait_queue_head_t *wait_address, poll_table *p)
{
	if (p && wait_address)
		__pollwait(filp, wait_address, p);
}

#endif
