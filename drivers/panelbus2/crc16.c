/*
 * Table-driven CRC-16 that shifts toward the high bit. generatecrc16table fills the 256 entries
 * from the polynomial. setcrc16initialregistervalue turns a start value into the register a
 * packet's CRC begins from. updatecrc16 folds in one byte, and crc16 folds in a run of bytes; both
 * need the table built first.
 */
#include "crc16.h"

void generatecrc16table(unsigned short *table, unsigned short polynomial)
{
	unsigned int i, bit, v;

	for (i = 0; i < CRC16_TABLE_ENTRIES; i++) {
		v = i << 8;
		for (bit = 0; bit < 8; bit++) {
			if (v & 0x8000)
				v = ((v << 1) ^ polynomial) & 0xffff;
			else
				v = (v << 1) & 0xffff;
		}
		table[i] = (unsigned short)v;
	}
}

unsigned short setcrc16initialregistervalue(const unsigned short *table,
					    unsigned short start)
{
	unsigned int r = start;

	/* Each of these two lines is updatecrc16 with a zero byte, since r >> 8 XOR 0 indexes the same
	   entry, so the start value is run through two zero bytes. */
	r = ((r << 8) & 0xff00) ^ table[r >> 8];
	r = ((r << 8) & 0xff00) ^ table[r >> 8];
	return (unsigned short)r;
}

unsigned short updatecrc16(const unsigned short *table, unsigned short reg,
			   unsigned char byte)
{
	unsigned int r = reg;

	/* The top byte of the register, XORed with the incoming byte, picks the entry; the low byte
	   moves up to make room. */
	return (unsigned short)(((r << 8) & 0xff00) ^ table[(r >> 8) ^ byte]);
}

unsigned short crc16(const unsigned short *table, unsigned short reg,
		     const unsigned char *bytes, unsigned int count)
{
	unsigned int i;

	for (i = 0; i < count; i++)
		reg = updatecrc16(table, reg, bytes[i]);
	return reg;
}
