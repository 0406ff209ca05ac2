/* Section markers of the kernel image; a loadable module keeps everything. */
#ifndef _FERROW_LINUX_INIT_H
#define _FERROW_LINUX_INIT_H
#define __init
#define __exit
#define __initdata
#define __exitdata
#define __devinit
#define __devexit
#define __devinitdata
#define __devexit_p(x) x
#endif
