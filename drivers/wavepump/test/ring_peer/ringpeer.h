/* Commands of the ring test peer (tests only). */
#ifndef FERROW_RINGPEER_H
#define FERROW_RINGPEER_H

#define RINGPEER_NAME        "ringpeer"
#define RINGPEER_TAKE_SLOT   0x7701U /* arg: unsigned int[2] { phys, virt != 0 } */
#define RINGPEER_FILL        0x7702U /* arg: unsigned int[2] { first sample, bytes } */
#define RINGPEER_COMMIT      0x7703U
#define RINGPEER_REPEAT      0x7704U
#define RINGPEER_RESET       0x7705U
#define RINGPEER_PACKET_SIZE 0x7706U
#define RINGPEER_TESTPOINT   0x7707U /* arg: n << 1 | on */

#endif
