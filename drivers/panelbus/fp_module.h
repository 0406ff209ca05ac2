/*
 * `panelbus`: the front-panel link in the status protocol. Its device
 * record and the values the shared link code takes from it.
 */
#ifndef PANELBUS_FP_MODULE_H
#define PANELBUS_FP_MODULE_H

#include "fp_kernel.h"
#include <fp_protocol.h>

#define FP_DEVICE_NAME		"Front Panel Interface"
#define FP_SOURCE_NAME		"panelbus"
#define FP_UART_DIVISOR		21
/* 8 data bits; the parity and stop bits keep what they had */
#define FP_LCR_FORMAT		0x03
/* A packet starts after a gap of at least 160200 ticks. */
#define FP_SILENCE		800

typedef struct fp_device_t {
	unsigned int open_count;
	int major;
	int minor;
	struct semaphore sem;
	unsigned long uart_regs;
	unsigned long uart_regs_phys;
	unsigned char *txpkt;
	unsigned char *rxpkt;
	unsigned int txpkt_rptr;
	unsigned int txpkt_wptr;
	int rx_enable;
	unsigned int rxpkt_rptr;
	unsigned int rxpkt_wptr;
	int tx_in_progress;
	u64 last_tb;
	int rx_state;
	u16 rx_length;
	u16 rx_checksum;
	wait_queue_head_t inq;
	wait_queue_head_t outq;
	u32 rx_all_bytes;
	u32 rx_bytes;
	u32 rx_packets;
	u32 rx_errors;
	u8 alarms;
	u8 mp;
	u8 ms;
	u8 sec_scale;

	/* Housekeeping of the shared link code */
	struct timer_list tx_guard;
	int irq_requested;
	int irq_given_up;
	int pins_set_up;
	int proc_created;
} fp_device_t;

typedef fp_device_t fp_link_dev_t;

/* FP_IOCTL_SEND_PACKET: starts sending what was written; 0, -EAGAIN while
 * a transmission runs, -ERESTARTSYS when interrupted. */
int send_tx_packet(fp_device_t *dev);

#endif
