/* A module that uses pinctl's exported functions. */
#include <linux/module.h>
#include <linux/kernel.h>
#include <pinctl.h>

int trace_level = 3;   /* the same name as pinctl's own, in its own namespace */

int init_module(void)
{
	gpio_setdir(5, 1);
	gpio_setval(5, 1);
	return 0;
}

void cleanup_module(void)
{
	gpio_setval(5, 0);
}

EXPORT_NO_SYMBOLS;
