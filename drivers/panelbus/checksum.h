/*
 * The status protocol's 16-bit checksum: a sender appends, high byte first,
 * the word that brings the byte sum of the packet to 0 modulo 65536.
 */
#ifndef PANELBUS_CHECKSUM_H
#define PANELBUS_CHECKSUM_H

unsigned short fp_byte_sum(const unsigned char *bytes, unsigned int count);
/* The word to append behind `count` bytes. */
unsigned short fp_checksum(const unsigned char *bytes, unsigned int count);

#endif
