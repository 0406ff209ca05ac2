/*
 * The status protocol of the front-panel link: the records on the wire and
 * the ioctl commands of /dev/fp_if. Shared by both panel modules and the
 * daemon, so it uses plain C types only.
 *
 * A packet on the wire: ferrow_header_t, `length` payload bytes, then a
 * big-endian 16-bit checksum chosen so that the sum of every byte before it
 * plus the checksum word is 0 modulo 65536.
 */
#ifndef FERROW_FP_PROTOCOL_H
#define FERROW_FP_PROTOCOL_H

/* ioctl commands of type 'p'; the argument is passed by value. */
#define FP_IOCTL_TRACE_LEVEL     0xc0047001u
#define FP_IOCTL_SEND_PACKET     0xc0047002u
#define FP_IOCTL_ENABLE_RX       0x40047003u
#define FP_IOCTL_NEXT_RX_PACKET  0x40047004u
#define FP_IOCTL_SET_ALARMS      0xc0047005u
#define FP_IOCTL_CLR_ALARMS      0xc0047006u
#define FP_IOCTL_SET_MP          0xc0047007u
#define FP_IOCTL_SET_MS          0xc0047008u
#define FP_IOCTL_SET_SEC_SCALE   0xc0047009u

/* Packet buffers hold 300 bytes; a packet sent holds at most 299, since
 * the transmitter sends one further byte behind the last. */
#define FP_MAX_PACKET_SIZE       300
#define FP_MAX_TX_PACKET_SIZE    299

#define FP_HEADER_SIZE           4
#define FP_CHECKSUM_SIZE         2

/* The engine's node address in the status protocol. */
#define FERROW_NODE_ADDRESS      6

/* op_type values */
#define FERROW_PING_CMD_ID       0
#define FERROW_ACK_ID            1
#define FERROW_STATUS_CMD_ID     3
#define FERROW_IP_CONFIG_CMD_ID  28

/* The alarm byte: the engine's alarms, carried by the status reply. */
#define FERROW_SYSTEM_ERROR          0x01
#define FERROW_EXT_10MHZ_LOST        0x02
#define FERROW_FIFO_UNDERFLOW        0x04
#define FERROW_FIFO_OVERFLOW         0x08
#define FERROW_ETHERNET_LINK_DOWN    0x10
#define FERROW_NETWORK_MISCONFIG     0x20
#define FERROW_DIGITAL_PLL_UNLOCKED  0x40
#define FERROW_AM_FM_MODE_MISMATCH   0x80

typedef struct ferrow_header_t {
	unsigned char dst_addr;
	unsigned char src_addr;
	unsigned char op_type;
	unsigned char length;	/* payload bytes */
} ferrow_header_t;

/* Bodies the protocol declares without contents. */
typedef struct ferrow_ping_cmd_t { unsigned char unused[0]; } ferrow_ping_cmd_t;
typedef struct ferrow_ping_rsp_t { unsigned char unused[0]; } ferrow_ping_rsp_t;
typedef struct ferrow_status_cmd_t { unsigned char unused[0]; } ferrow_status_cmd_t;
typedef struct ferrow_ip_config_rsp_t { unsigned char unused[0]; } ferrow_ip_config_rsp_t;

typedef struct ferrow_status_rsp_t {
	unsigned char mp;
	unsigned char ms;	/* secondary scale in the high nibble */
	unsigned char alarms;
} ferrow_status_rsp_t;

/* An address as the dotted quad from the left. */
typedef struct ip_addr_t {
	unsigned char ip3;
	unsigned char ip2;
	unsigned char ip1;
	unsigned char ip0;
} ip_addr_t;

typedef struct ferrow_ip_config_cmd_t {
	unsigned char protocol;
	ip_addr_t ferrow_ip;
	ip_addr_t netmask;
	ip_addr_t gateway;
	ip_addr_t exporter_ip;
} ferrow_ip_config_cmd_t;

#define FERROW_STATUS_RSP_SIZE     3
#define FERROW_IP_CONFIG_CMD_SIZE  17

/* The records are byte arrays on the wire: no padding may creep in. */
typedef char fp_protocol_header_is_4_bytes[sizeof(ferrow_header_t) == FP_HEADER_SIZE ? 1 : -1];
typedef char fp_protocol_status_rsp_is_3_bytes[sizeof(ferrow_status_rsp_t) == FERROW_STATUS_RSP_SIZE ? 1 : -1];
typedef char fp_protocol_ip_config_is_17_bytes[sizeof(ferrow_ip_config_cmd_t) == FERROW_IP_CONFIG_CMD_SIZE ? 1 : -1];

#endif
