/*
 * `panelbus`: the front-panel link in the status protocol. Its device
 * record, which embeds the link's part.
 */
#ifndef PANELBUS_FP_MODULE_H
#define PANELBUS_FP_MODULE_H

#include <fp_link.h>

typedef struct fp_device_t {
	struct fp_link link;
	unsigned int rxpkt_rptr;
	u16 rx_checksum;
	u8 alarms;
	u8 mp;
	u8 ms;
	u8 sec_scale;
} fp_device_t;

#define panelbus_dev(l) fp_link_record(l, fp_device_t, link)

/* FP_IOCTL_SEND_PACKET: starts sending what was written; 0, -EAGAIN while
 * a transmission runs, -ERESTARTSYS when interrupted. */
int send_tx_packet(fp_device_t *dev);

#endif
