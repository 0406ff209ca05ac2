/*
 * `panelbus2`: the front-panel link in the transaction protocol. Its
 * device record, which embeds the link's part, and its values.
 */
#ifndef PANELBUS2_FP_MODULE_H
#define PANELBUS2_FP_MODULE_H

#include <fp_link.h>
#include <fp_new_protocol.h>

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
	struct fp_link link;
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
	u64 incoming_packet_timestamp;
	u32 rx_total_transactions;
	u32 rx_discarded_transactions;
	u32 packet_starts;
	unsigned char lastpacket[FP_LAST_PACKET_SIZE];
	u32 lastpacketsize;
	u32 recordedpacketsize;
} fp_new_protocol_device_t;

#define panelbus2_dev(l) fp_link_record(l, fp_new_protocol_device_t, link)

/* Rings of transactions: one writer and one reader each. */
unsigned int ring_held(unsigned int rptr, unsigned int wptr);
unsigned int ring_count_at(const unsigned char *ring, unsigned int index);
unsigned int generatecrc16(fp_new_protocol_device_t *dev, const unsigned char *bytes, unsigned int count);

#endif
