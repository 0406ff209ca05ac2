/* The test device's ioctl commands, shared by the module and its tests. */
#ifndef FERROW_HOST_ECHO_DEVICE_H
#define FERROW_HOST_ECHO_DEVICE_H

#define ECHO_CAPACITY 64
/* Raises an asynchronous error arg jiffies from now. */
#define ECHO_IOCTL_RAISE_LATER 0x4501
/* Reads the error code into the int at arg and clears it. */
#define ECHO_IOCTL_TAKE_ERROR 0x4502

#endif
