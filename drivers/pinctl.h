/*
 * pinctl: the processor's GPIO pins, shared by the modules that drive
 * them (and by anything that opens the "GPIO Driver" device).
 *
 * Pin n is bit 0x80000000 >> n in every GPIO register. The ioctl codes
 * are the board's 32-bit numbers (type 'g', size 4); the argument is the
 * pin number by value (for GPIO_IOCTL_TRACE_LEVEL the level).
 */
#ifndef FERROW_PINCTL_H
#define FERROW_PINCTL_H

#define GPIO_IOCTL_TRACE_LEVEL 0xc0046701U
#define GPIO_IOCTL_ENABLE      0x80046702U
#define GPIO_IOCTL_DISABLE     0x80046703U
#define GPIO_IOCTL_DIR_IN      0x80046704U
#define GPIO_IOCTL_DIR_OUT     0x80046705U
#define GPIO_IOCTL_OD_ON       0x80046706U
#define GPIO_IOCTL_OD_OFF      0x80046707U
#define GPIO_IOCTL_SET_HIGH    0x80046708U
#define GPIO_IOCTL_SET_LOW     0x80046709U
#define GPIO_IOCTL_GET_VALUE   0xc004670aU

#define GPIO_DEVICE_NAME "GPIO Driver"

#ifdef __KERNEL__
/* Exported by pinctl; callable from interrupt handlers, none sleeps. */
void gpio_enable(int n, int enable);
void gpio_setdir(int n, int dir);
void gpio_setod(int n, int od);
int gpio_getval(int n);
void gpio_setval(int n, int val);
#endif

#endif
