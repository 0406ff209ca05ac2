/* Character devices: the 2.4 file_operations, struct file and struct inode. */
#ifndef _FERROW_LINUX_FS_H
#define _FERROW_LINUX_FS_H

#include "types.h"
#include "kdev_t.h"
#include "wait.h"

/* Declared only so the pointer members and prototypes below can name them. */
struct module;
struct poll_table_struct;
struct vm_area_struct;
struct dentry;
struct file_lock;
struct fasync_struct;

#define MAX_CHRDEV 255

/* File flags (f_flags) as user space gives them to open and fcntl. */
#define O_ACCMODE  0003
/* The access mode fills the low two bits, so f_flags & O_ACCMODE is compared with these values
   rather than tested bit by bit; O_RDONLY is zero and cannot be tested as a bit. */
#define O_RDONLY     00
#define O_WRONLY     01
#define O_RDWR       02
#define O_CREAT    0100
#define O_EXCL     0200
#define O_NOCTTY   0400
#define O_TRUNC   01000
#define O_APPEND  02000
#define O_NONBLOCK 04000
/* O_NDELAY is the same bit as O_NONBLOCK, so testing either one sees both. */
#define O_NDELAY   O_NONBLOCK
#define O_SYNC   010000
#define FASYNC   020000

/* These are the bits tested in f_mode, which is separate from the O_ access mode held in f_flags. */
#define FMODE_READ  1
#define FMODE_WRITE 2

#define S_IFMT   00170000
#define S_IFREG  0100000
#define S_IFCHR  0020000
#define S_IFDIR  0040000
#define S_IRUSR 00400
#define S_IWUSR 00200
#define S_IRGRP 00040
#define S_IWGRP 00020
#define S_IROTH 00004
#define S_IWOTH 00002
#define S_IRUGO (S_IRUSR | S_IRGRP | S_IROTH)
#define S_IWUGO (S_IWUSR | S_IWGRP | S_IWOTH)

struct fown_struct {
	int pid;        /* process (or -process group) that gets SIGIO */
	uid_t uid, euid;
	int signum;     /* 0: SIGIO */
};

struct inode {
	unsigned long i_ino;
	kdev_t i_rdev;
	mode_t i_mode;
	loff_t i_size;
	void *u_generic_ip;
};

/* private_data belongs to the driver: it can set it in open and find it again in every later call
   on the same file. */
struct file {
	struct file_operations *f_op;
	struct dentry *f_dentry;
	struct inode *f_inode;          /* this kernel's shortcut to the inode */
	unsigned int f_flags;
	mode_t f_mode;
	loff_t f_pos;
	unsigned int f_count;
	struct fown_struct f_owner;
	void *private_data;
};

typedef int (*filldir_t)(void *, const char *, int, loff_t, ino_t, unsigned);

/* The 2.4 entry points of a driver. ioctl gets the inode as well as the file, and read and write
   get the file position through their loff_t pointer. */
struct file_operations {
	struct module *owner;
	loff_t (*llseek)(struct file *, loff_t, int);
	ssize_t (*read)(struct file *, char *, size_t, loff_t *);
	ssize_t (*write)(struct file *, const char *, size_t, loff_t *);
	int (*readdir)(struct file *, void *, filldir_t);
	unsigned int (*poll)(struct file *, struct poll_table_struct *);
	int (*ioctl)(struct inode *, struct file *, unsigned int, unsigned long);
	int (*mmap)(struct file *, struct vm_area_struct *);
	int (*open)(struct inode *, struct file *);
	int (*flush)(struct file *);
	int (*release)(struct inode *, struct file *);
	int (*fsync)(struct file *, struct dentry *, int datasync);
	int (*fasync)(int, struct file *, int);
	int (*lock)(struct file *, int, struct file_lock *);
	ssize_t (*readv)(struct file *, const void *, unsigned long, loff_t *);
	ssize_t (*writev)(struct file *, const void *, unsigned long, loff_t *);
	ssize_t (*sendpage)(struct file *, void *, int, size_t, loff_t *, int);
	unsigned long (*get_unmapped_area)(struct file *, unsigned long, unsigned long, unsigned long, unsigned long);
};

/* major 0 asks for a dynamic major: the result is the major given
 * (254 downwards), or a negative error. */
int register_chrdev(unsigned int major, const char *name, struct file_operations *fops);
int unregister_chrdev(unsigned int major, const char *name);

/* Asynchronous notification (fcntl F_SETOWN and O_ASYNC). */
struct fasync_struct {
	/* Entries form a singly linked list through fa_next, headed by the pointer passed to
	   fasync_helper and kill_fasync. */
	int magic;
	int fa_fd;
	struct fasync_struct *fa_next;
	struct file *fa_file;
};
#define FASYNC_MAGIC 0x4601

int fasync_helper(int fd, struct file *filp, int on, struct fasync_struct **fapp);
void kill_fasync(struct fasync_struct **fp, int sig, int band);

/* For devices without a file position; a driver can give it as its llseek entry. */
loff_t no_llseek(struct file *file, loff_t offset, int origin);

#endif
