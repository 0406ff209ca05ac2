/*
 * The transaction rings, 4096 bytes each: empty when both indices are
 * equal, at most 4095 bytes held. Each has one writer and one reader; a
 * writer stores a transaction's count first and advances its index byte by
 * byte, and a reader takes a transaction only when all of it is held, so on
 * one processor neither needs a lock.
 */
#include "fp_module.h"

unsigned int ring_held(unsigned int rptr, unsigned int wptr)
{
	return (wptr - rptr) & FP_RING_MASK;
}

/* The little-endian count of the transaction that starts at index. */
unsigned int ring_count_at(const unsigned char *ring, unsigned int index)
{
	return ring[index & FP_RING_MASK] | (ring[(index + 1) & FP_RING_MASK] << 8);
}
