/* A module whose answer a stand-in replaces (kernel_module.cmake): its
 * own answer is 1, called from inside this file. */
#include <linux/module.h>
#include <linux/kernel.h>

int kanswer_answer(int question)
{
	return 1 + 0 * question;
}

int init_module(void)
{
	printk("kanswer: the answer is %d\n", kanswer_answer(6));
	return 0;
}

void cleanup_module(void)
{
}

EXPORT_NO_SYMBOLS;
