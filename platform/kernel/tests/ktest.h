/* The test module's device: one register block and its ioctl commands. */
#ifndef FERROW_KTEST_H
#define FERROW_KTEST_H

#define KTEST_DEVICE_NAME "ktest"
#define KTEST_REGS_PHYS 0x60000000UL
#define KTEST_MEMORY_PHYS 0x61000000UL  /* 16 bytes of plain memory the test maps */

/* Register block (big-endian 32-bit): writing a line number to RAISE or
 * LOWER sets that interrupt line; reading STATUS is a plain access. */
#define KTEST_REG_RAISE  0x00
#define KTEST_REG_LOWER  0x04
#define KTEST_REG_STATUS 0x08

#define KTEST_LINE_SLOW  10   /* ordinary handler */
#define KTEST_LINE_OTHER 11   /* ordinary handler */
#define KTEST_LINE_FAST  12   /* SA_INTERRUPT handler */
#define KTEST_LINE_UP    13   /* ordinary handler: up() and wake_up() */
#define KTEST_LINE_SELF  14   /* ordinary handler that raises its own line once */
#define KTEST_LINE_SIGNAL 15  /* ordinary handler: kill_fasync(SIGIO, POLL_IN), no wake-up */

#define KTEST_IOCTL_NESTED_FLAGS  0x80046b01U  /* save/cli/save/cli/restore/restore around a raised line */
#define KTEST_IOCTL_DOWN          0x80046b02U  /* down_interruptible on a semaphore (count 0 at load) only the handler ups */
#define KTEST_IOCTL_WAIT_EVENT    0x80046b03U  /* wait_event_interruptible until the handler's flag */
#define KTEST_IOCTL_KILL_FASYNC   0x80046b04U  /* kill_fasync(SIGIO, POLL_IN) */
#define KTEST_IOCTL_TIME_BASE     0x40046b05U  /* stores tbu, tbl, tbu through the pointer */
#define KTEST_IOCTL_UDELAY        0x80046b06U  /* udelay(arg) with interrupts on */
#define KTEST_IOCTL_UDELAY_CLI    0x80046b07U  /* udelay(arg) with interrupts off */
#define KTEST_IOCTL_PUT_USER      0x40046b08U  /* put_user(0x12345678) through the pointer */
#define KTEST_IOCTL_GET_PARAMS    0x40046b09U  /* stores long_param, int_param, array[0..1], loads */
#define KTEST_IOCTL_TIMER         0x80046b0aU  /* adds a timer arg jiffies ahead */
#define KTEST_IOCTL_ADD_SECOND_IRQ 0x80046b0bU /* request_irq on a line already taken */
#define KTEST_IOCTL_ALWAYS_WRITABLE 0x80046b0cU /* arg 1: poll also says writable, always */
/* arg points to two words: the first (read with interrupts on) picks the
 * call, made on the second with interrupts off: */
#define KTEST_IOCTL_USER_COPY_CLI 0xc0086b0dU
#define KTEST_COPY_PUT_USER  0   /* put_user(0x12345678) */
#define KTEST_COPY_GET_USER  1   /* get_user, the value printed */
#define KTEST_COPY_TO_USER   2   /* copy_to_user(0x12345678) */
#define KTEST_COPY_FROM_USER 3   /* copy_from_user, the value printed */
/* arg points to a struct ktest_user_range: the module checks or copies
 * length bytes (at most 131072) at the user address; 0 or -EFAULT. */
#define KTEST_IOCTL_USER_RANGE 0xc00c6b0eU
#define KTEST_RANGE_COPY_FROM  0   /* copy_from_user into a kernel buffer */
#define KTEST_RANGE_COPY_TO    1   /* copy_to_user from a kernel buffer */
#define KTEST_RANGE_CAN_READ   2   /* access_ok(VERIFY_READ) */
#define KTEST_RANGE_CAN_WRITE  3   /* access_ok(VERIFY_WRITE) */
struct ktest_user_range {
	unsigned long address;
	unsigned long length;
	unsigned long how;
};

/* Stores 0x11223344 (be32, le32) and 0x5566 (be16, le16) into
 * KTEST_MEMORY_PHYS with interrupts off; then, with them on, raises the
 * other line and stores once more at byte 12 (be32 0x778899aa). */
#define KTEST_IOCTL_MEMORY_STORES 0x80046b0fU

#endif
