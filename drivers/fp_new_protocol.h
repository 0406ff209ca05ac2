/*
 * The transaction protocol of the front-panel link. Shared by `panelbus2`
 * and the daemon; plain C types only.
 *
 * A packet on the wire: the address byte (sent by the engine with the ninth
 * bit at 1, every later byte with it at 0), the body length as a
 * little-endian 16-bit number, the body, and a CRC-16 of everything before
 * it, high byte first. The CRC is polynomial 0x1021, most significant bit
 * first, register starting at 0x1D0F, no final XOR.
 *
 * The body is a run of transactions, each a little-endian 16-bit count n and
 * n bytes. Transactions from a broadcast packet reach the daemon with their
 * count raised by one and the marker byte 0xFF in front of their bytes.
 */
#ifndef FERROW_FP_NEW_PROTOCOL_H
#define FERROW_FP_NEW_PROTOCOL_H

#include <fp_protocol.h>

/* The header as decoded; on the wire it is 3 bytes with `length` low byte
 * first, so it is read and written byte by byte, never overlaid. */
typedef struct new_protocol_hdr {
	unsigned char address;
	unsigned short length;
} new_protocol_hdr;

#define NEW_PROTOCOL_HDR_SIZE        3
#define NEW_PROTOCOL_CRC_SIZE        2
/* Header and CRC around a body. */
#define NEW_PROTOCOL_FRAMING_SIZE    (NEW_PROTOCOL_HDR_SIZE + NEW_PROTOCOL_CRC_SIZE)

#define NEW_PROTOCOL_ENGINE_ADDRESS     0x0e
#define NEW_PROTOCOL_BROADCAST_ADDRESS  0x00
#define NEW_PROTOCOL_REPLY_ADDRESS      0x01

#define NEW_PROTOCOL_CRC_POLYNOMIAL     0x1021
#define NEW_PROTOCOL_CRC_REGISTER_START 0xffff
/* 0xffff after two zero bytes: the register every packet's CRC starts from */
#define NEW_PROTOCOL_CRC_INITIAL_VALUE  0x1d0f

#define NEW_PROTOCOL_COUNT_SIZE      2
#define NEW_PROTOCOL_BROADCAST_MARK  0xff

/* Bytes of one read or write of /dev/fp_if */
#define NEW_PROTOCOL_MAX_IO_SIZE     2048
/* The largest transaction, count included, that one reply can carry */
#define NEW_PROTOCOL_MAX_REPLY_TRANSACTION \
	(FP_MAX_TX_PACKET_SIZE - NEW_PROTOCOL_FRAMING_SIZE)

#endif
