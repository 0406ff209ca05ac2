/*
 * Loadable modules: load parameters, exported symbols and use counts.
 *
 * Every module is linked as one unit with its own namespace; its
 * init_module and cleanup_module run at insmod and rmmod. The build
 * gives each module the record __this_module (see platform/README.md).
 */
#ifndef _FERROW_LINUX_MODULE_H
#define _FERROW_LINUX_MODULE_H

#include "types.h"

struct module;

/* One MODULE_PARM: name, 2.4 type string ("i", "l", "h", "b", "s",
 * optionally "min-max" before the letter for arrays) and the variable. */
struct ferrow_module_param {
	const char *name;
	const char *type;
	void *addr;
	struct ferrow_module_param *next;
};

/* One EXPORT_SYMBOL of the module. */
struct ferrow_module_symbol {
	const char *name;
	const void *addr;
	struct ferrow_module_symbol *next;
};

struct module {
	const char *name;                       /* "pinctl" */
	long usecount;                          /* opens, MOD_INC_USE_COUNT and importers */
	struct ferrow_module_param *params;
	struct ferrow_module_symbol *syms;
	void *runtime;                          /* the simulated kernel's own record */
	int exports_none;                       /* EXPORT_NO_SYMBOLS was given */
};

extern struct module __this_module __attribute__((visibility("hidden")));
#define THIS_MODULE (&__this_module)

void ferrow_module_add_param(struct module *mod, struct ferrow_module_param *param);
void ferrow_module_add_symbol(struct module *mod, struct ferrow_module_symbol *sym);
void ferrow_module_use(struct module *mod, int delta);

#define MOD_INC_USE_COUNT ferrow_module_use(THIS_MODULE, 1)
#define MOD_DEC_USE_COUNT ferrow_module_use(THIS_MODULE, -1)
#define MOD_IN_USE (THIS_MODULE->usecount != 0)
#define SET_MODULE_OWNER(some_struct) do { (some_struct)->owner = THIS_MODULE; } while (0)

#define MODULE_PARM(var, type_string)                                          \
	static struct ferrow_module_param __ferrow_param_##var = {             \
		#var, type_string, (void *)&(var), 0 };                        \
	static void __attribute__((constructor)) __ferrow_param_ctor_##var(void) \
	{ ferrow_module_add_param(THIS_MODULE, &__ferrow_param_##var); }       \
	typedef int __ferrow_param_semicolon_##var

#define EXPORT_SYMBOL(sym)                                                     \
	extern __typeof__(sym) sym __attribute__((visibility("default")));     \
	static struct ferrow_module_symbol __ferrow_ksym_##sym = {             \
		#sym, (const void *)&(sym), 0 };                               \
	static void __attribute__((constructor)) __ferrow_ksym_ctor_##sym(void) \
	{ ferrow_module_add_symbol(THIS_MODULE, &__ferrow_ksym_##sym); }       \
	typedef int __ferrow_ksym_semicolon_##sym
#define EXPORT_SYMBOL_NOVERS(sym) EXPORT_SYMBOL(sym)
/* A 2.4 module that says neither this nor EXPORT_SYMBOL exports every
 * global it has; insmod warns about such a module. */
#define EXPORT_NO_SYMBOLS                                                      \
	static void __attribute__((constructor)) __ferrow_no_symbols_ctor(void) \
	{ THIS_MODULE->exports_none = 1; }                                     \
	typedef int __ferrow_no_symbols_semicolon

#define MODULE_PARM_DESC(var, desc) typedef int __ferrow_parm_desc_##var
#define MODULE_AUTHOR(a) typedef int __ferrow_module_author
#define MODULE_DESCRIPTION(d) typedef int __ferrow_module_description
#define MODULE_LICENSE(l) typedef int __ferrow_module_license
#define MODULE_SUPPORTED_DEVICE(d) typedef int __ferrow_module_device

int init_module(void);
void cleanup_module(void);

/* Alternative naming of the entry points. */
#define module_init(fn) int init_module(void) __attribute__((alias(#fn)))
#define module_exit(fn) void cleanup_module(void) __attribute__((alias(#fn)))

#endif
