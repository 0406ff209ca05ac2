/* Stands in for wavepump's test points until that module is on this branch. */
#include <linux/module.h>

static int testpoints;

void fpga_set_testpoint_bit(int n, int on)
{
	if (n < 0 || n > 7)
		return;
	if (on)
		testpoints |= 0x80 >> n;
	else
		testpoints &= ~(0x80 >> n);
}
EXPORT_SYMBOL(fpga_set_testpoint_bit);

int init_module(void)
{
	return 0;
}

void cleanup_module(void)
{
}
