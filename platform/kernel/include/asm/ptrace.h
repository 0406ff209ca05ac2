#ifndef _FERROW_ASM_PTRACE_H
#define _FERROW_ASM_PTRACE_H
/* The interrupted context; handlers receive it and do not look inside. */
struct pt_regs {
	unsigned long nip;
	unsigned long msr;
};
#endif
