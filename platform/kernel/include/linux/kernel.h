/* printk, the formatting helpers and the small macros every module uses. */
#ifndef _FERROW_LINUX_KERNEL_H
#define _FERROW_LINUX_KERNEL_H

#include <stdarg.h>
#include "types.h"
#include "linkage.h"

/* The level prefix is pasted before the format by string concatenation: printk(KERN_ERR "x\n")
   logs the line "<3>x", and the log strips the three characters again. */
#define KERN_EMERG   "<0>"
#define KERN_ALERT   "<1>"
#define KERN_CRIT    "<2>"
#define KERN_ERR     "<3>"
#define KERN_WARNING "<4>"
#define KERN_NOTICE  "<5>"
#define KERN_INFO    "<6>"
#define KERN_DEBUG   "<7>"

/* A line without a level prefix is logged at this level. */
#define DEFAULT_MESSAGE_LOGLEVEL 4

asmlinkage int printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#ifndef __cplusplus
/* These are declared for C only. C++ code, the runtime, gets the same names from the host C
   library. */
int sprintf(char *buf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int snprintf(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int vsprintf(char *buf, const char *fmt, va_list args) __attribute__((format(printf, 2, 0)));
int vsnprintf(char *buf, size_t size, const char *fmt, va_list args) __attribute__((format(printf, 3, 0)));
int sscanf(const char *buf, const char *fmt, ...) __attribute__((format(scanf, 2, 3)));
#endif
unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base);
long simple_strtol(const char *cp, char **endp, unsigned int base);

/* Stops the simulated kernel with the message in the log (a kernel oops). */
void panic(const char *fmt, ...) __attribute__((format(printf, 1, 2), noreturn));

/* BUG puts the file and line in the panic message and never returns. */
#define BUG() panic("kernel BUG at %s:%d!", __FILE__, __LINE__)
#define BUG_ON(condition) do { if (condition) BUG(); } while (0)

/* Each argument is evaluated once. The pointer comparison makes the compiler warn when x and y
   differ in type. min_t converts both to type first: min_t(int, -1, 2u) is -1, where a plain
   signed and unsigned comparison would treat -1 as huge. */
#define min(x, y) ({ __typeof__(x) _x = (x); __typeof__(y) _y = (y); (void)(&_x == &_y); _x < _y ? _x : _y; })
#define max(x, y) ({ __typeof__(x) _x = (x); __typeof__(y) _y = (y); (void)(&_x == &_y); _x > _y ? _x : _y; })
#define min_t(type, x, y) ({ type __x = (x); type __y = (y); __x < __y ? __x : __y; })
#define max_t(type, x, y) ({ type __x = (x); type __y = (y); __x > __y ? __x : __y; })

#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)

#define offsetof_member(type, member) offsetof(type, member)
/* Subtracts the member's offset from ptr to reach the enclosing record, so ptr must point at that
   member inside a real type. */
#define container_of(ptr, type, member) ((type *)((char *)(ptr) - offsetof(type, member)))

#endif
