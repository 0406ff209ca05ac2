/*
 * The transaction protocol's CRC-16, table driven. The routines work on a
 * table the caller owns (the device record's), so they are plain C with no
 * kernel dependency.
 */
#ifndef PANELBUS2_CRC16_H
#define PANELBUS2_CRC16_H

#define CRC16_TABLE_ENTRIES 256

void generatecrc16table(unsigned short *table, unsigned short polynomial);
/* The register that `start` becomes after two zero bytes: the value every
 * packet's CRC starts from. */
unsigned short setcrc16initialregistervalue(const unsigned short *table,
					    unsigned short start);
unsigned short updatecrc16(const unsigned short *table, unsigned short reg,
			   unsigned char byte);
unsigned short crc16(const unsigned short *table, unsigned short reg,
		     const unsigned char *bytes, unsigned int count);

#endif
