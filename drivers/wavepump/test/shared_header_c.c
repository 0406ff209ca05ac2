/* The shared header as C sees it: the offsets the daemon's side asserts
 * hold here too, checked as the modules' compiler checks sizes. */
#include <stddef.h>
#include <wavepump.h>

#define WAVEPUMP_C_AT(type, field, at) \
	typedef char wavepump_c_##type##_##field[offsetof(type, field) == (at) ? 1 : -1]

WAVEPUMP_C_AT(fpga_info_t, timestamp_msb, 0);
WAVEPUMP_C_AT(fpga_info_t, timestamp_lsb, 4);
WAVEPUMP_C_AT(fpga_info_t, dpll_update, 8);
WAVEPUMP_C_AT(fpga_info_t, count_type, 12);
WAVEPUMP_C_AT(fpga_info_t, dpll_count, 16);
WAVEPUMP_C_AT(fpga_info_t, clk_change, 20);
WAVEPUMP_C_AT(fpga_info_t, dpll_ctrl, 24);
WAVEPUMP_C_AT(fpga_info_t, buffer_underflow, 28);
WAVEPUMP_C_AT(fpga_fracdiv_t, unit, 0);
WAVEPUMP_C_AT(fpga_fracdiv_t, div, 4);
WAVEPUMP_C_AT(fpga_fracdiv_t, num, 8);
WAVEPUMP_C_AT(fpga_fracdiv_t, den, 10);
WAVEPUMP_C_AT(fpga_fracdiv_t, high, 12);
WAVEPUMP_C_AT(fpga_fracdiv_t, low, 13);
