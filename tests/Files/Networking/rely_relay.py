#!/usr/bin/env python3
"""A UDP relay between two engine sockets that mistreats chosen reliable datagrams.

usage: rely_relay.py B_PORT RULE...; the first line printed is the port that side A sends to.
Datagrams from A go on to 127.0.0.1:B_PORT from a second socket, so B's answers come back to the
relay and go on to A. Every datagram is reported on one line:

  DIR type=T seq=S len=L crc=ok|bad first=1|0 act=ACTION [list=S,S,...]

DIR is a2b or b2a; crc=ok when the first word equals zlib.crc32(rest) ^ 0xFFFFFFFF; first=1 for
the first sighting of that (direction, sequence). A RULE is ACTION:N and applies to the first
sending of the N-th distinct sequenced packet (type 1) from A, or with an action ending in "ack",
to the N-th distinct acknowledgement packet (type 2) from B:
  drop      not forwarded (the sender must send it again)
  dup       forwarded twice
  corrupt   forwarded with its last byte flipped (its CRC no longer matches)
  hold      kept back and forwarded after the next datagram from the same side
  dropack   an acknowledgement packet from B not forwarded
"""
import select
import socket
import struct
import sys
import zlib


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def describe(data):
    if len(data) < 8:
        return None, None, False, []
    crc_ok = (zlib.crc32(data[4:]) ^ 0xFFFFFFFF) == struct.unpack("<I", data[:4])[0]
    kind = data[4]
    seq = struct.unpack("<I", data[8:12])[0] if kind in (1, 2) and len(data) >= 12 else None
    acks = []
    if kind == 2:
        body = data[12:]
        acks = [struct.unpack("<I", body[i:i + 4])[0] for i in range(0, len(body) - len(body) % 4, 4)]
    return kind, seq, crc_ok, acks


def main():
    b_port = int(sys.argv[1])
    rules = {}
    for rule in sys.argv[2:]:
        action, n = rule.split(":")
        rules[(action.endswith("ack"), int(n))] = action
    side_a = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    side_a.bind(("127.0.0.1", 0))
    side_b = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    side_b.bind(("127.0.0.1", 0))
    say(str(side_a.getsockname()[1]))
    a_address = None
    b_address = ("127.0.0.1", b_port)
    seen = {"a2b": set(), "b2a": set()}
    counts = {(False, "a2b"): 0, (True, "b2a"): 0}
    held = {"a2b": None, "b2a": None}
    while True:
        ready, _, _ = select.select([side_a, side_b], [], [])
        for sock in ready:
            data, sender = sock.recvfrom(70000)
            if sock is side_a:
                a_address = sender
                direction, out, to = "a2b", side_b, b_address
            else:
                if a_address is None:
                    continue
                direction, out, to = "b2a", side_a, a_address
            kind, seq, crc_ok, acks = describe(data)
            first = seq is not None and seq not in seen[direction]
            if seq is not None:
                seen[direction].add(seq)
            action = "pass"
            key = (kind == 2, direction)
            if first and key in counts and ((kind == 1 and direction == "a2b") or (kind == 2 and direction == "b2a")):
                counts[key] += 1
                action = rules.get((kind == 2, counts[key]), "pass")
            line = "%s type=%s seq=%s len=%d crc=%s first=%d act=%s" % (
                direction, kind, seq, len(data), "ok" if crc_ok else "bad", 1 if first else 0, action)
            if kind == 2:
                line += " list=" + ",".join(str(s) for s in acks)
            say(line)
            if action in ("drop", "dropack"):
                continue
            if action == "hold":
                held[direction] = data
                continue
            if action == "corrupt":
                data = data[:-1] + bytes([data[-1] ^ 0x5A])
            out.sendto(data, to)
            if action == "dup":
                out.sendto(data, to)
            if held[direction] is not None:
                out.sendto(held[direction], to)
                held[direction] = None


if __name__ == "__main__":
    main()
