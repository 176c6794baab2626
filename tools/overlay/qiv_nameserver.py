#!/usr/bin/env python3
"""Test name server for the overlay client, written from the message
tables: answers REGISTER_SUPER, relays PACKET datagrams to the registered
edges, logs every datagram, and misbehaves on request."""
import argparse
import socket
import struct
import sys
import time

VERSION = 2
COMMON = struct.Struct("!BBH16s32s")  # version, ttl, flags|type, community, tag
T_REGISTER, T_PACKET, T_REGISTER_SUPER, T_REGISTER_SUPER_ACK = 1, 3, 5, 6
F_FROM_NS, F_SOCKET = 0x0020, 0x0040


def enc_sock(ip, port):
    return struct.pack("!HH4s", 0, port, socket.inet_aton(ip))


def log(*words):
    print(" ".join(str(w) for w in words), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--addr", default="0.0.0.0")
    ap.add_argument("--port", type=int, default=7654)
    ap.add_argument("--community", default="TolvekLtd")
    ap.add_argument("--lifetime", type=int, default=60)
    ap.add_argument("--backup", default="")
    ap.add_argument("--silent", action="store_true", help="answer nothing")
    ap.add_argument("--wrong-cookie", action="store_true")
    ap.add_argument("--double-ack", action="store_true")
    ap.add_argument("--delay", type=float, default=0.0)
    a = ap.parse_args()
    community = a.community.encode().ljust(16, b"\0")[:16]
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((a.addr, a.port))
    edges = {}  # mac -> (ip, port)
    log("READY", a.port)
    while True:
        data, sender = s.recvfrom(2048)
        if len(data) < COMMON.size:
            log("SHORT", len(data), sender)
            continue
        ver, ttl, word, comm, tag = COMMON.unpack_from(data)
        mtype, flags = word & 0x1F, word & 0xFFE0
        log("RX", "type=%d" % mtype, "len=%d" % len(data), "from=%s:%d" % sender, "tag=%s" % tag.hex())
        if ver != VERSION or comm != community:
            log("DROP", "version/community")
            continue
        body = data[COMMON.size:]
        if a.silent:
            continue
        if mtype == T_REGISTER_SUPER and len(body) >= 14:
            cookie, mac = body[0:4], body[4:10]
            edges[mac] = sender
            if a.wrong_cookie:
                cookie = bytes((c ^ 0xFF) for c in cookie)
            if a.delay:
                time.sleep(a.delay)
            ack = COMMON.pack(VERSION, 2, T_REGISTER_SUPER_ACK, community, bytes(32))
            ack += cookie + mac + struct.pack("!H", a.lifetime) + enc_sock(*sender)
            if a.backup:
                host, port = a.backup.split(":")
                ack += b"\x01" + enc_sock(host, int(port))
            else:
                ack += b"\x00"
            for _ in range(2 if a.double_ack else 1):
                s.sendto(ack, sender)
            log("ACK", mac.hex(), "lifetime=%d" % a.lifetime)
        elif mtype == T_PACKET and len(body) >= 12:
            src, dst = body[0:6], body[6:12]
            rest = body[12:]
            if flags & F_SOCKET:
                fam = struct.unpack_from("!H", rest)[0] if len(rest) >= 2 else 0
                rest = rest[20:] if fam & 0x8000 else rest[8:]
            out = COMMON.pack(VERSION, 2, T_PACKET | F_FROM_NS | F_SOCKET, community, tag)
            out += src + dst + enc_sock(*sender) + rest
            # Group addresses (broadcast and multicast alike: the I/G bit
            # of the first byte) go to every other edge, as a switch
            # floods them; unicast only to the MAC's owner.
            if dst[0] & 0x01:
                targets = [addr for mac, addr in edges.items() if addr != sender]
            else:
                targets = [edges[dst]] if dst in edges else []
            for t in targets:
                s.sendto(out, t)
            log("RELAY", "dst=%s" % dst.hex(), "to=%d" % len(targets))


if __name__ == "__main__":
    sys.exit(main())
