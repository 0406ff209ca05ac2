/* A module that forgets to take back what it registered, and to say what
 * it exports. */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/fs.h>
#include <linux/proc_fs.h>
#include <linux/interrupt.h>
#include <linux/slab.h>

static struct file_operations leaky_fops;

static void leaky_isr(int irq, void *dev_id, struct pt_regs *regs)
{
}

int init_module(void)
{
	register_chrdev(0, "leaky", &leaky_fops);
	create_proc_entry("leaky", 0, NULL);
	(void)request_irq(3, leaky_isr, 0, "leaky", NULL);
	(void)kmalloc(16, GFP_KERNEL);
	return 0;
}

void cleanup_module(void)
{
}
