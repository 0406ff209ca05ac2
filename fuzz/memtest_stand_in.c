/*
 * ofdmlink's buffer memory test as the fuzz targets' board runs it:
 * skipped, and passed. The walk writes and reads back every word of three
 * 1 MB buffers twice at each programming start, most of a module input's
 * time, and takes no input; no target fuzzes a memory fault. The buffers
 * stay as they were; on a DSP just reset they read as zero, as a passing
 * test leaves them.
 */
#include <linux/kernel.h>

#include "ofdmlink_dev.h"

int memtest(dsp_device_t *dev, unsigned long addr, unsigned long size,
	    int pattern_size, const u32 *pattern)
{
	return 1;
}
