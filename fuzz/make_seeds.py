#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora under fuzz/corpus/, laid out as each
target reads its input (see the comment at the top of each target). Run it
again after changing a layout; the corpora are checked in."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def u16(n):
    return struct.pack(">H", n)


def pieces(parts):
    return b"".join(u16(len(p)) + p for p in parts)


# --- configuration files ---------------------------------------------------
CFG = b"""################################################################################
# ferrow configuration
################################################################################
traceLevel:          0
fifoInitThreshold:   5
enableTimingRecovery: enabled
vcxoOffset:          32768
enetDpllIIR:         0.000817
retransmitSpacing:   100000
protocol:            1
port:                8145
ferrowIp:            192.168.1.100
netmask:             255.255.255.0
gateway:             192.168.1.1
exporterIp:          192.168.1.10
allowAllE2XVersions: disabled
secScale:            3
swapIQ:              0
"""
CAL = b"vcxoOffset: 32800\nvcxoMinPpm: -5.0\nvcxoMaxPpm: 5.0\n"
CSV = b"".join(b"%d,%d,%d\n" % (i, 8192, 0) for i in range(0, 4096, 2))


def config(mask, cfg, cal, csv):
    return bytes([mask]) + pieces([cfg, cal, csv])


put("config_files_fuzzer", "all_three", config(7, CFG, CAL, CSV))
put("config_files_fuzzer", "cfg_only", config(1, CFG, b"", b""))
put("config_files_fuzzer", "bad_values", config(3, b"port: -1\nferrowIp: 300.1.2\nvcxoMinPpm: x\nnokey\n:\n",
                                                 b"vcxoOffset:\n", b""))
put("config_files_fuzzer", "short_csv", config(4, b"", b"", b"0,1,2\n2;3;4\n"))
put("config_files_fuzzer", "none", bytes([0]))

# --- HDP frames ------------------------------------------------------------


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def frame(cl_id, cl_seq, payload, mac=b"", src=5, dst=3, afl_seq=None, corrupt=False):
    b = b"AF" + struct.pack(">I", 4 + len(mac) + 12 + len(payload))
    b += struct.pack(">H", cl_seq if afl_seq is None else afl_seq)
    b += bytes([0x90, 0x69, 0x10, len(mac), src, dst]) + mac
    b += bytes([0x10, 0]) + struct.pack(">HII", cl_seq, cl_id, len(payload)) + payload
    trailer = ~crc16(b) & 0xFFFF
    if corrupt:
        trailer ^= 0x0101
    return b + struct.pack(">H", trailer)


def data_frame(cl_id, seq, n):
    return frame(cl_id, seq, bytes((seq * 7 + i) & 0xFF for i in range(n)))


REGISTER = frame(0x10000000, 0, b"E2XDataIn".ljust(32, b"\0"), src=0, dst=0)
PING = frame(0x11000000, 0, b"12345678" + struct.pack(">I", 16), src=0, dst=0)
PING_LE = frame(0x11000000, 0, b"abcdefgh" + struct.pack("<I", 16), src=0, dst=0)
FRAMES = {
    "data": data_frame(4, 0, 64),
    "data_mac": frame(4, 1, b"\x01\x02\x03", mac=b"\xa0\xa1"),
    "bad_crc": frame(4, 2, b"xyz", corrupt=True),
    "register": REGISTER,
    "ping": PING,
}

for name, f in FRAMES.items():
    put("hdp_frame_fuzzer", name, u16(2048) + pieces([f]))
put("hdp_frame_fuzzer", "split_and_junk", u16(64) + pieces([b"junkA", FRAMES["data"][:7], FRAMES["data"][7:],
                                                           FRAMES["ping"]]))

put("hdp_udp_fuzzer", "data_frames", pieces([data_frame(4, s, 100) for s in range(3)]))
put("hdp_udp_fuzzer", "two_in_one", pieces([data_frame(4, 0, 10) + data_frame(5, 0, 10), FRAMES["bad_crc"]]))
put("hdp_udp_fuzzer", "short", pieces([b"AF\0\0", FRAMES["data"][:-3]]))

put("hdp_tcp_fuzzer", "register_then_data", pieces([REGISTER, data_frame(4, 0, 200), data_frame(4, 1, 200)]))
put("hdp_tcp_fuzzer", "ping_network_order", pieces([REGISTER, PING]))
put("hdp_tcp_fuzzer", "ping_lsb_first", pieces([PING_LE]))
put("hdp_tcp_fuzzer", "split", pieces([REGISTER[:10], REGISTER[10:] + data_frame(4, 0, 50)[:30]]))

# --- S-record images -------------------------------------------------------


def srec(kind, address, data):
    abytes = {1: 2, 2: 3, 3: 4}.get(kind, 2)
    body = bytes([len(data) + abytes + 1]) + address.to_bytes(abytes, "big") + data
    return ("S%d%s%02X\n" % (kind, body.hex().upper(), ~sum(body) & 0xFF)).encode()


IMAGE = b"".join(srec(3, 0x100 + 16 * i, bytes(range(16 * i, 16 * i + 16))) for i in range(4))
put("srecord_fuzzer", "s3_image", srec(0, 0, b"image") + IMAGE + b"S70500000000FA\n")
put("srecord_fuzzer", "s1_s2", srec(1, 0x10, b"\xde\xad") + srec(2, 0x10000, b"\xbe\xef") + b"S9030000FC\n")
put("srecord_fuzzer", "bad_checksum", b"S30900000000DEADBEEF00\n")
put("srecord_fuzzer", "crlf_and_blank", IMAGE.replace(b"\n", b"\r\n") + b"\n\n")

# --- the panel -------------------------------------------------------------
PING_FP = bytes([0x06, 0x01, 0x00, 0x01, 0x00])
IPCFG = bytes([0x06, 0x01, 28, 17, 1, 10, 1, 2, 3, 255, 0, 0, 0, 10, 0, 0, 1, 10, 9, 9, 9])


def status(*packets):
    return b"".join(bytes([1, len(p)]) + p for p in packets)


put("fp_status_fuzzer", "ping", status(PING_FP))
put("fp_status_fuzzer", "ip_config", status(IPCFG))
put("fp_status_fuzzer", "short_and_unknown", status(bytes([0x06, 0x01, 0x00, 0x00]), bytes([0x06, 0x01, 0x05, 0x00])))
put("fp_status_fuzzer", "no_check", bytes([0, len(PING_FP)]) + PING_FP)


def uart(packet, first_pause=0x7F, address=False):
    out = b""
    for i, b in enumerate(packet):
        control = (first_pause if i == 0 else 0) | (0x80 if address and i == 0 else 0)
        out += bytes([control, b])
    return out


def check_word(p):
    c = (-sum(p)) & 0xFFFF
    return p + bytes([c >> 8, c & 0xFF])


put("panelbus_uart_fuzzer", "ping", uart(check_word(PING_FP)))
put("panelbus_uart_fuzzer", "two_packets", uart(check_word(PING_FP)) + uart(check_word(IPCFG)))
put("panelbus_uart_fuzzer", "cut_short", uart(check_word(IPCFG)[:9]))
put("panelbus2_uart_fuzzer", "addressed", uart(bytes([0x07, 0x01, 0x00, 0x03, 0x10, 0x20, 0x30]), address=True))
put("panelbus2_uart_fuzzer", "unaddressed", uart(check_word(PING_FP)))

# --- user space into the modules ------------------------------------------
# devices_fuzzer reads its steps with libFuzzer's data provider (numbers
# from the end of the input), so a few plain byte patterns seed it.
put("devices_fuzzer", "zeros", bytes(64))
put("devices_fuzzer", "counting", bytes(range(256)))
put("devices_fuzzer", "ones", b"\xff" * 64)
for name in ("zeros", "counting", "ones"):
    with open(os.path.join(HERE, "corpus", "devices_fuzzer", name), "rb") as f:
        put("devices_panelbus2_fuzzer", name, f.read())

# --- transaction protocol ---------------------------------------------------


def txn(b):
    return struct.pack("<H", len(b)) + bytes(b)


def transactions(*bodies, frame=1):
    return b"".join(bytes([frame]) + u16(len(b)) + b for b in bodies)


MARKER = txn([0x01, 0x01, 0x7F, 0x20, 0x04, 0x00])
put("fp_transaction_fuzzer", "read_marker", transactions(MARKER, b""))
put("fp_transaction_fuzzer", "read_ip", transactions(txn([0x01, 0x01, 0x05, 0x20, 0x27, 0x02]), b""))
put("fp_transaction_fuzzer", "writes", transactions(txn([0x01, 0x01, 0x11, 0x23, 0x00, 0x03, 1, 0, 0, 0]) +
                                                    txn([0x01, 0x01, 0x12, 0x23, 0x00, 0x01, 5, 0, 0, 0]), MARKER))
put("fp_transaction_fuzzer", "several", transactions(txn([0x01, 0x01, 0x01, 0x20, 0x04, 0x00]) +
                                                     txn([0x01, 0x01, 0x03, 0x20, 0x00, 0x00]), b"", b""))
put("fp_transaction_fuzzer", "unframed", transactions(bytes([0x01, 0x02, 0x00, 0x00, 0x00]), frame=0))

# --- the exciter link --------------------------------------------------------


def vrl(kind_type, seq, payload, size=1400):
    return bytes([1, kind_type]) + struct.pack(">IHH", seq, size, len(payload)) + payload


put("link_fuzzer", "fm_data_run", b"".join(vrl(4, s, bytes(range(40))) for s in range(1, 6)))
put("link_fuzzer", "segmented", vrl(4, 1, bytes(3000), 500) + vrl(5, 2, b"ctl", 500))
put("link_fuzzer", "with_faults", bytes([2, 0]) + u16(1) + bytes([2, 1]) + u16(3) +
    b"".join(vrl(4, s, bytes(700), 300) for s in range(1, 4)))
put("link_fuzzer", "clock_and_raw", vrl(12, 7, bytes(8)) + bytes([0]) + pieces([b"\x01\x00\x00\x02" + bytes(12)]))
put("link_fuzzer", "segment_fields", bytes([3, 1, 2]) + struct.pack(">HHH", 0, 0, 1) + bytes([0]) + u16(20) +
    bytes(20) + bytes([3, 4, 2]) + struct.pack(">HHH", 5, 1, 3) + bytes([1]) + u16(4) + b"abcd")

# --- the relay's file --------------------------------------------------------
put("e2x_config_fuzzer", "settings", b"""enableE2XEncapsulation:  enabled           # Overall enable/disable
ferrowIp0:               192.168.1.20
ferrowIp3:               10.0.0.3
ferrowMac0:              00:11:22:33:44:55
transportProtocol:       1
hdpTxIp:                 127.0.0.1
hdpTxPort:               9000
packetBufferDepth:       8
maxRetransmitCount:      3
""")
put("e2x_config_fuzzer", "bad_lines", b"ferrowIp16: 10.0.0.16\npacketBufferDepth: -5\nferrowMac1: zz\n:\nnokey\n")

# --- the relay's control-plane master -----------------------------------------


def relay_vrl(t, seq, n):
    return bytes([0, t]) + struct.pack(">IH", seq, n) + bytes(n)


def request(entries, kind=1, count=None):
    body = bytes([kind, 0, 0, len(entries) if count is None else count]) + b"".join(struct.pack(">I", e) for e in entries)
    return body.ljust(32, b"\0")


put("relay_ctrl_fuzzer", "packets_then_requests", b"".join(relay_vrl(4, s, 600) for s in range(1, 5)) +
    bytes([2, 20]) + bytes([1]) + pieces([request([1, 2])]) + bytes([2, 20]))
put("relay_ctrl_fuzzer", "bad_counts", relay_vrl(4, 1, 100) + bytes([1]) + pieces([request([1], count=200)]) +
    bytes([1]) + pieces([b"\x01\x00"]) + bytes([1]) + pieces([request([], kind=9)]))

# --- the operator's console ---------------------------------------------------
put("console_fuzzer", "texts", b"stats\nstatus\ncfg\nslist\nlink\n")
put("console_fuzzer", "settings", b"tl 3\nll 2\ndac 10\nrepeat 3\nsetscale 100\nsetmode 1\npboff 2\npbmod 4\n")
put("console_fuzzer", "switches", b"ofdmfilter on\nofdmfilter off\nplf on\nplf off\nstdout off\nstdout on\n\n")
put("console_fuzzer", "clock_and_drive", b"drive vcxo\ndrive ext\ndrive none\nref\nclocklog\ncal start\ncal stop\n")
put("console_fuzzer", "state", b"state init\nstate run\ndropclk 2\ndropdata 1\nping\nstart\nstop\n")
