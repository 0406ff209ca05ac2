/*
 * `panelbus2`: the front-panel link in the transaction protocol. Its
 * device record and the values the shared link code takes from it.
 */
#ifndef PANELBUS2_FP_MODULE_H
#define PANELBUS2_FP_MODULE_H

#include "fp_kernel.h"
#include <fp_new_protocol.h>

#define FP_DEVICE_NAME		"Front Panel Interface New Protocol"
#define FP_SOURCE_NAME		"panelbus2"
#define FP_UART_DIVISOR		7
/* 8 data bits and stick parity: the parity bit is a ninth data bit, 0
 * while the even bit is set, 1 while it is clear */
#define FP_LCR_FORMAT		0x3b
/* A packet starts after a gap of at least 600200 ticks. */
#define FP_SILENCE		3000

#define FP_RING_SIZE		4096
#define FP_RING_MASK		0xfff
/* The reply's address byte leaves once this many ticks have passed since
 * the request was checked. */
#define FP_TURNAROUND_TICKS	199999
#define FP_DRIVER_SETTLE_US	5
/* Well over one character at this module's rate */
#define FP_FILLER_DRAIN_US	1000
#define FP_LAST_PACKET_SIZE	256

enum tx_in_progress_state {
	NOT_TRANSMITTING = 0,
	TRANSMITTING_INITIAL_DUMMY_BYTES = 1,
	TRANSMITTING_ACTUAL_PACKET = 2
};

typedef struct fp_new_protocol_device_t {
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
	unsigned int rxpkt_wptr;
	unsigned char *txtransactions;
	unsigned char *rxtransactions;
	unsigned int txtransactions_rptr;
	unsigned int txtransactions_wptr;
	unsigned int rxtransactions_rptr;
	unsigned int rxtransactions_wptr;
	unsigned char *rxtransactions_readbuffer;
	unsigned char *txtransactions_writebuffer;
	u16 *crc16table;
	u16 crc16initialvalue;
	int tx_in_progress;
	u64 last_tb;
	u64 incoming_packet_timestamp;
	int rx_state;
	u16 rx_length;
	wait_queue_head_t inq;
	wait_queue_head_t outq;
	u32 rx_all_bytes;
	u32 rx_bytes;
	u32 rx_packets;
	u32 rx_errors;
	u32 rx_total_transactions;
	u32 rx_discarded_transactions;
	u32 packet_starts;
	unsigned char lastpacket[FP_LAST_PACKET_SIZE];
	u32 lastpacketsize;
	u32 recordedpacketsize;

	/* Housekeeping of the shared link code */
	struct timer_list tx_guard;
	int irq_requested;
	int irq_given_up;
	int pins_set_up;
	int proc_created;
} fp_new_protocol_device_t;

typedef fp_new_protocol_device_t fp_link_dev_t;

/* Rings of transactions: one writer and one reader each. */
unsigned int ring_held(unsigned int rptr, unsigned int wptr);
unsigned int ring_count_at(const unsigned char *ring, unsigned int index);
unsigned int generatecrc16(fp_new_protocol_device_t *dev, const unsigned char *bytes, unsigned int count);

#endif
