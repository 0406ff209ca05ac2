/*
 * /proc entries with a read_proc handler.
 *
 * read_proc(page, start, off, count, eof, data) fills the page the kernel
 * hands it and returns the bytes produced. A handler that leaves *start
 * NULL writes its whole text from page[0] on and the kernel serves the
 * part at the reader's offset (so a handler that ignores off still gives
 * the reader one copy); a handler that sets *start to a place inside the
 * page returns only the bytes from there. *eof = 1 marks the end.
 */
#ifndef _FERROW_LINUX_PROC_FS_H
#define _FERROW_LINUX_PROC_FS_H

#include "types.h"
#include "fs.h"

typedef int (read_proc_t)(char *page, char **start, off_t off, int count, int *eof, void *data);
typedef int (write_proc_t)(struct file *file, const char *buffer, unsigned long count, void *data);
typedef int (get_info_t)(char *, char **, off_t, int);

struct proc_dir_entry {
	unsigned short low_ino;
	unsigned short namelen;
	const char *name;
	mode_t mode;
	nlink_t nlink;
	uid_t uid;
	gid_t gid;
	unsigned long size;
	struct file_operations *proc_fops;
	get_info_t *get_info;
	struct module *owner;
	struct proc_dir_entry *next, *parent, *subdir;
	void *data;
	read_proc_t *read_proc;
	write_proc_t *write_proc;
	int deleted;
	kdev_t rdev;
};

/* The root of /proc (NULL means the same). */
extern struct proc_dir_entry proc_root;

struct proc_dir_entry *create_proc_entry(const char *name, mode_t mode, struct proc_dir_entry *parent);
void remove_proc_entry(const char *name, struct proc_dir_entry *parent);

static inline struct proc_dir_entry *create_proc_read_entry(const char *name, mode_t mode,
		struct proc_dir_entry *base, read_proc_t *read_proc, void *data)
{
	struct proc_dir_entry *res = create_proc_entry(name, mode, base);
	if (res) {
		res->read_proc = read_proc;
		res->data = data;
	}
	return res;
}

#endif
