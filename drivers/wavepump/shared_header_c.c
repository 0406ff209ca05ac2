/* The shared header as the modules compile it (gnu89): the layout
 * assertions hold for C as well, and this reports the offsets to the C++
 * test so both languages are seen to agree. */
#include <stddef.h>
#include "../wavepump.h"

unsigned int wavepump_c_layout(unsigned int *offsets, unsigned int n);

unsigned int wavepump_c_layout(unsigned int *offsets, unsigned int n)
{
	const unsigned int all[] = {
		sizeof(fpga_info_t),
		offsetof(fpga_info_t, dpll_update), offsetof(fpga_info_t, count_type),
		offsetof(fpga_info_t, dpll_count), offsetof(fpga_info_t, clk_change),
		offsetof(fpga_info_t, dpll_ctrl), offsetof(fpga_info_t, buffer_underflow),
		sizeof(fpga_fracdiv_t),
		offsetof(fpga_fracdiv_t, div), offsetof(fpga_fracdiv_t, num), offsetof(fpga_fracdiv_t, den),
		offsetof(fpga_fracdiv_t, high), offsetof(fpga_fracdiv_t, low),
	};
	unsigned int i;

	for (i = 0; i < n && i < sizeof(all) / sizeof(all[0]); i++)
		offsets[i] = all[i];
	return sizeof(all) / sizeof(all[0]);
}
