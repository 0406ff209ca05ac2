/* Device numbers: 8-bit major and minor in one kdev_t. */
#ifndef _FERROW_LINUX_KDEV_T_H
#define _FERROW_LINUX_KDEV_T_H

#define MINORBITS 8
#define MINORMASK ((1U << MINORBITS) - 1)
#define MAJOR(dev) ((unsigned int)((dev) >> MINORBITS))
#define MINOR(dev) ((unsigned int)((dev) & MINORMASK))
#define MKDEV(ma, mi) ((kdev_t)(((ma) << MINORBITS) | (mi)))
#define kdev_t_to_nr(dev) ((unsigned int)(dev))
#define to_kdev_t(dev) ((kdev_t)(dev))

#endif
