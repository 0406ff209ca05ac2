/*
 * Computes the status protocol's 16-bit checksum: the additive complement, modulo 65536, of the
 * packet's byte sum.
 */
#include "checksum.h"

unsigned short fp_byte_sum(const unsigned char *bytes, unsigned int count)
{
	unsigned int i;
	unsigned short sum = 0;

	for (i = 0; i < count; i++)
		sum = (unsigned short)(sum + bytes[i]);
	return sum;
}

unsigned short fp_checksum(const unsigned char *bytes, unsigned int count)
{
	return (unsigned short)(0x10000u - fp_byte_sum(bytes, count));
}
