/*
 * Copies between the kernel and the calling process. A user address is
 * checked before it is used; copy_to_user and copy_from_user return the
 * bytes NOT copied, put_user and get_user 0 or -EFAULT.
 */
#ifndef _FERROW_ASM_UACCESS_H
#define _FERROW_ASM_UACCESS_H

#include "../linux/types.h"
#include "../linux/errno.h"
#include "../linux/string.h"

#define VERIFY_READ 0
#define VERIFY_WRITE 1

int ferrow_user_access_ok(int type, const void *addr, unsigned long size);
unsigned long ferrow_copy_to_user(void *to, const void *from, unsigned long n);
unsigned long ferrow_copy_from_user(void *to, const void *from, unsigned long n);

#define access_ok(type, addr, size) ferrow_user_access_ok((type), (const void *)(addr), (size))

/* Turns access_ok's truth value into 0 or -EFAULT. */
static inline int verify_area(int type, const void *addr, unsigned long size)
{
	return access_ok(type, addr, size) ? 0 : -EFAULT;
}

/* These return the count of bytes left uncopied, so callers test for non-zero rather than for a
   negative result. */
#define copy_to_user(to, from, n) ferrow_copy_to_user((void *)(to), (const void *)(from), (n))
#define copy_from_user(to, from, n) ferrow_copy_from_user((void *)(to), (const void *)(from), (n))
/* The double-underscore forms do the same checks as the plain ones. */
#define __copy_to_user(to, from, n) copy_to_user(to, from, n)
#define __copy_from_user(to, from, n) copy_from_user(to, from, n)

/* x is first stored in a temporary of the pointee's type, so an expression is converted once and
   has an address to copy from; any byte left uncopied makes the result -EFAULT. */
#define put_user(x, ptr)                                                       \
	({                                                                     \
		__typeof__(*(ptr)) __pu_val = (x);                             \
		ferrow_copy_to_user((void *)(ptr), &__pu_val, sizeof(*(ptr))) ? -EFAULT : 0; \
	})

/* The copy lands in a byte array unioned with the pointee's type; on failure the bytes are zeroed
   before x is assigned, so x never holds a partial value, and the statement expression yields 0 or
   -EFAULT. */
#define get_user(x, ptr)                                                       \
	({                                                                     \
		union {                                                        \
			__typeof__(*(ptr)) v;                                  \
			unsigned char b[sizeof(*(ptr))];                       \
		} __gu_val;                                                    \
		int __gu_err = ferrow_copy_from_user(__gu_val.b, (const void *)(ptr), sizeof(*(ptr))) ? -EFAULT : 0; \
		if (__gu_err)                                                  \
			memset(__gu_val.b, 0, sizeof(__gu_val.b));             \
		(x) = __gu_val.v;                                              \
		__gu_err;                                                      \
	})
#define __put_user(x, ptr) put_user(x, ptr)
#define __get_user(x, ptr) get_user(x, ptr)

#endif
