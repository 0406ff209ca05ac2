#!/usr/bin/env python3
"""The check that nothing a test runs leaves this machine
(tools/network_check.sh).

Its judgement, on captures written here in the standard pcap format, one
packet each, as the recorder writes them (Linux cooked v2 frames): packets
between 127.0.0.0/8 addresses, a multicast from a 127 address and IGMP
reports to a group stay; anything to or from another address leaves.

Then the whole check on real sends: a datagram to 10.0.0.1 from a command
it runs must fail it, loopback and multicast traffic must not. Those sends
happen in the check's own network namespace, whose only interface is lo,
so they cannot leave either. Where that namespace is not permitted, that
part is skipped (status 77).

    network_check_test.py <network_check.sh>
"""
import ipaddress
import os
import socket
import struct
import subprocess
import sys
import tempfile

LINKTYPE_LINUX_SLL2 = 276
ARPHRD_LOOPBACK = 772
ETH_P_IP, ETH_P_IPV6, ETH_P_ARP = 0x0800, 0x86DD, 0x0806
PROTO_IGMP, PROTO_UDP = 2, 17
RUN_S = 240  # host seconds at most for one run of the check


def sll2(protocol, payload):
    """A Linux cooked v2 header: protocol, reserved, interface 1 (lo),
    loopback hardware, addressed to this host, a 6-byte zero address."""
    return struct.pack(">HHIHBB8s", protocol, 0, 1, ARPHRD_LOOPBACK, 0, 6, bytes(8)) + payload


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f">{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def ipv4(src, dst, proto, payload):
    header = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), 1, 0x4000, 64, proto, 0,
                         socket.inet_aton(src), socket.inet_aton(dst))
    header = header[:10] + struct.pack(">H", checksum(header)) + header[12:]
    return sll2(ETH_P_IP, header + payload)


def udp(src, dst, port=9):
    return ipv4(src, dst, PROTO_UDP, struct.pack(">HHHH", 40000, port, 9, 0) + b"x")


def igmp_report(src, dst):
    """An IGMPv3 membership report with no group records."""
    body = struct.pack(">BBHHH", 0x22, 0, 0, 0, 0)
    body = body[:2] + struct.pack(">H", checksum(body)) + body[4:]
    return ipv4(src, dst, PROTO_IGMP, body)


def udp6(src, dst):
    payload = struct.pack(">HHHH", 40000, 9, 9, 0) + b"x"
    header = struct.pack(">IHBB16s16s", 0x60000000, len(payload), PROTO_UDP, 64,
                         ipaddress.IPv6Address(src).packed, ipaddress.IPv6Address(dst).packed)
    return sll2(ETH_P_IPV6, header + payload)


def arp_request(sender, target):
    body = struct.pack(">HHBBH6s4s6s4s", 1, ETH_P_IP, 6, 4, 1, bytes(6), socket.inet_aton(sender),
                       bytes(6), socket.inet_aton(target))
    return sll2(ETH_P_ARP, body)


def write_pcap(path, frames):
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 65535, 0, LINKTYPE_LINUX_SLL2))
        for i, frame in enumerate(frames):
            f.write(struct.pack("<IIII", 1700000000 + i, 0, len(frame), len(frame)) + frame)


JUDGED = [
    # name, frame, leaves
    ("loopback to loopback", udp("127.0.0.1", "127.0.0.1"), False),
    ("the board's network on loopback", udp("127.168.1.100", "127.168.1.20"), False),
    ("a group from a loopback source", udp("127.0.0.1", "239.1.2.3", 5000), False),
    ("an IGMP report from no address", igmp_report("0.0.0.0", "224.0.0.22"), False),
    ("an IGMP report from loopback", igmp_report("127.0.0.1", "239.1.2.3"), False),
    ("to another network", udp("127.0.0.1", "10.0.0.1"), True),
    ("a name server query from no address", udp("0.0.0.0", "10.255.255.53", 53), True),
    ("from another network", udp("10.0.0.1", "127.0.0.1"), True),
    ("a group from another network's source", udp("192.168.1.20", "239.1.2.3", 5000), True),
    ("the limited broadcast", udp("127.0.0.1", "255.255.255.255"), True),
    ("IGMP to a unicast address", igmp_report("127.0.0.1", "10.0.0.1"), True),
    ("IPv6 to a global address", udp6("::1", "2001:db8::1"), True),
    ("IPv6 loopback, outside 127.0.0.0/8", udp6("::1", "::1"), True),
    ("an ARP request", arp_request("127.0.0.1", "10.0.0.1"), True),
]

SEND_OFF = """
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.sendto(b"loopback", ("127.0.0.1", 9))
s.sendto(b"away", ("10.0.0.1", 9))
"""

STAY_HOME = """
import socket, struct
group = socket.inet_aton("239.1.2.3")
lo = socket.inet_aton("127.0.0.1")
r = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
r.bind(("0.0.0.0", 0))
r.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, struct.pack("4s4s", group, lo))
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.sendto(b"loopback", r.getsockname())
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, lo)
s.sendto(b"group", ("239.1.2.3", r.getsockname()[1]))
r.settimeout(30)
got = {r.recv(64), r.recv(64)}
assert got == {b"loopback", b"group"}, got
r.setsockopt(socket.IPPROTO_IP, socket.IP_DROP_MEMBERSHIP, struct.pack("4s4s", group, lo))
"""


def judge_cases(check, folder):
    failures = 0
    for name, frame, leaves in JUDGED:
        path = os.path.join(folder, "case.pcap")
        write_pcap(path, [frame])
        result = subprocess.run(["bash", check, "judge", path], capture_output=True, text=True)
        if result.returncode != (1 if leaves else 0):
            print(f"FAIL {name}: judge gave status {result.returncode}, expected {1 if leaves else 0}\n"
                  f"{result.stdout}{result.stderr}")
            failures += 1
    return failures


def run_check(check, program):
    return subprocess.run(["bash", check, "run", "--", sys.executable, "-c", program],
                          capture_output=True, text=True, timeout=RUN_S)


def main():
    check = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="ferrow-network-check-test-") as folder:
        failures = judge_cases(check, folder)

    off = run_check(check, SEND_OFF)
    if "skipped:" in off.stdout:
        print(off.stdout, end="")
        return 1 if failures else 77
    if off.returncode != 1 or "10.0.0.1" not in off.stdout:
        print(f"FAIL a datagram to 10.0.0.1 passed the check (status {off.returncode}):\n{off.stdout}{off.stderr}")
        failures += 1

    home = run_check(check, STAY_HOME)
    if home.returncode != 0 or "nothing went off this machine" not in home.stdout:
        print(f"FAIL loopback and group traffic failed the check (status {home.returncode}):\n"
              f"{home.stdout}{home.stderr}")
        failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
