#!/usr/bin/env python3
"""A stand-in for the game-creation tool's end of the debugger link, standard library only.

Modes:
  udp                  binds a UDP socket on loopback, prints its port, then one line per datagram:
                       "datagram <length> <monotonic seconds> <payload after the 12-byte header>"
  session PORT         connects to the engine's debug server, answers the handshake and then takes
                       one command per line on standard input, printing one JSON line per command:
                       ping, batch0, batchping, breakpoints, gamedata, debuginfo, pause, resume,
                       quit, close; and, for a game of data version 2:
                         breakpoints2 ENTRY...  a list: ADDRESS or ADDRESS:HEX (a condition's linked
                                                block, in hex) adds, -ADDRESS removes
                         watch HEX              one watch (id 1) of a linked block; its value
                         step KIND, restart
Every wait has a time-out, so a silent engine ends the tool instead of hanging it.
"""
import json
import socket
import struct
import sys
import time

MAGIC = 0xBE11C0DE
MARK = 44
TIMEOUT = 60


def say(obj):
    sys.stdout.write((obj if isinstance(obj, str) else json.dumps(obj, sort_keys=True)) + "\n")
    sys.stdout.flush()


def udp():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    say(str(sock.getsockname()[1]))
    while True:
        data, _ = sock.recvfrom(70000)
        say("datagram %d %.6f %s" % (len(data), time.monotonic(), data[12:].decode("latin-1")))


class Link:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.sock.settimeout(TIMEOUT)

    def read(self, n):
        out = b""
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise EOFError("the engine closed the link")
            out += chunk
        return out

    def handshake(self):
        greeting = self.read(18)
        self.sock.sendall(struct.pack("<IIII", 0x4C4F4F4D, 0x43524146, 16, 0))
        reply = struct.unpack("<III", self.read(12))
        return greeting.rstrip(b"\0").decode("latin-1"), reply

    def send(self, command, body=b""):
        self.sock.sendall(struct.pack("<IIII", MAGIC, MARK, 16 + len(body), command) + body)

    def reply(self, with_command=True):
        magic, length = struct.unpack("<II", self.read(8))
        assert magic == MAGIC, hex(magic)
        rest = self.read(length - 8)
        return length, rest


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def u32(self):
        v = struct.unpack_from("<I", self.data, self.at)[0]
        self.at += 4
        return v

    def s32(self):
        v = struct.unpack_from("<i", self.data, self.at)[0]
        self.at += 4
        return v

    def u64(self):
        v = struct.unpack_from("<Q", self.data, self.at)[0]
        self.at += 8
        return v

    def text(self):
        n = self.u32()
        raw = self.data[self.at:self.at + n]
        self.at += n
        assert raw.endswith(b"\0"), raw
        return raw[:-1].decode("utf-8", "replace")


def game_data(body):
    r = Reader(body)
    out = {"command": r.u32(), "version_tag": r.u32(), "version": r.u32(), "platform": r.u32()}
    assert r.u32() == 0x434F4445
    out["codes"] = [[r.u32(), r.text()] for _ in range(r.u32())]
    assert r.u32() == 0x4F424A5F
    objects = []
    addresses = {}
    for _ in range(r.u32()):
        o = {"index": r.u32(), "flags": r.u32(), "sprite": r.s32(), "mask": r.s32(), "depth": r.s32(),
             "parent": r.s32(), "name": r.text(), "events": {}}
        for etype in range(15):
            events = []
            for _ in range(r.u32()):
                number, code = r.u32(), r.u32()
                address = r.u64()
                events.append([number, code, r.text()])
                addresses[events[-1][2]] = address
            if events:
                o["events"][str(etype)] = sorted(events)
        objects.append(o)
    out["objects"] = objects
    out["addresses"] = addresses
    assert r.u32() == 0x53435254
    scripts = []
    for _ in range(r.u32()):
        code = r.u32()
        entry = None
        if code != 0xFFFFFFFF:
            address = r.u64()
            entry = r.u64() - address
        scripts.append({"code": code, "entry": entry, "name": r.text()})
    out["scripts"] = scripts
    assert r.u32() == 0x46554E43
    out["builtins"] = [r.text() for _ in range(r.u32())]
    out["variables"] = [[r.s32(), r.text()] for _ in range(r.s32())]
    assert r.u32() == 0x43434F44
    rooms = []
    for _ in range(r.u32()):
        room = {"name": r.text()}
        code = r.u32()
        if code != 0xFFFFFFFF:
            r.u64()
        room["creation"] = code
        placed = []
        for _ in range(r.u32()):
            code = r.u32()
            r.u64()
            placed.append({"code": code, "name": r.text(), "id": r.u32()})
        room["placed"] = placed
        rooms.append(room)
    out["rooms"] = rooms
    assert r.u32() == 0x544D4C4E
    out["timelines"] = [[r.text(), [[r.u32(), r.u32(), r.u64() != 0] for _ in range(r.u32())]]
                        for _ in range(r.u32())]
    out["left"] = len(body) - r.at
    out["builtins"] = len(out["builtins"])
    return out


def skip_value(r):
    kind = r.u32() & 0x0FFFFFFF
    if kind in (0, 13, 2, 3, 10):
        r.u64()
    elif kind == 1:
        r.text()
    elif kind == 6:
        r.u64()
        r.s32()
    elif kind == 7:
        r.s32()


def self_other(r):
    word = r.u32()
    if word != 0xFFFFFFFF:
        return word
    skip_value(r)
    return None


def paused_state(r):
    """The State reply (inside a batch) for flags 0x01: the position, self, the instances, the error."""
    assert r.u32() == 19 and r.u32() == 1 and r.u32() == 11
    out = {"paused": r.u32()}
    if not out["paused"]:
        return out
    r.u32()
    r.u64()
    out["address"] = r.u64()
    if out["address"] != 0xFFFFFFFFFFFFFFFF:
        out["offset"] = r.u32()
        out["self"] = self_other(r)
        out["other"] = self_other(r)
        assert r.u32() == 0  # locals left out
        assert r.u32() == 0  # no self record
        assert r.u32() == 0xFFFFFFFF  # no call stack
    assert r.u32() == 0  # globals left out
    r.text()  # console output
    out["counts"] = [r.u32() for _ in range(6)]
    out["instances"] = [[r.u32(), r.u32()] for _ in range(r.u32())]
    assert r.u32() == 0  # no render state
    assert [r.u32(), r.u32()] == [0, 0]  # no textures or surfaces
    out["error"] = r.text()
    out["left"] = len(r.data) - r.at
    return out


def instance_head(r):
    """The Instances reply for one id: its id, object index and position."""
    assert r.u32() == 7 and r.u32() == 1
    out = {"id": r.u32(), "found": r.u32()}
    if out["found"]:
        out["record"] = [r.u32(), r.u32()] + list(struct.unpack_from("<ff", r.data, r.at))
    return out

def value(r):
    kind = r.u32() & 0xFFFFFF
    if kind in (0, 13):
        return struct.unpack("<d", struct.pack("<Q", r.u64()))[0]
    if kind == 1:
        return r.text()
    return {"kind": kind}


def breakpoint_list(entries):
    body = struct.pack("<I", len(entries))
    for entry in entries:
        enable = not entry.startswith("-")
        address, _, condition = entry.lstrip("-").partition(":")
        block = bytes.fromhex(condition)
        body += struct.pack("<QII", int(address), 1 if enable else 0, len(block)) + block
    return body


def session(port):
    link = Link(port)
    greeting, reply = link.handshake()
    say({"greeting": greeting, "reply": list(reply)})
    for line in sys.stdin:
        cmd = line.strip()
        if cmd == "ping":
            link.send(15)
            length, rest = link.reply()
            say({"ping": [length] + list(struct.unpack("<II", rest))})
        elif cmd == "batch0":
            link.send(19, struct.pack("<i", 0))
            length, rest = link.reply()
            say({"batch0": [length] + list(struct.unpack("<II", rest))})
        elif cmd == "batchping":
            link.send(19, struct.pack("<ii", 1, 15))
            length, rest = link.reply()
            say({"batchping": [length] + list(struct.unpack("<IIII", rest))})
        elif cmd == "breakpoints":
            link.send(9, struct.pack("<I", 0))
            say({"breakpoints": "sent"})
        elif cmd == "gamedata":
            link.send(2)
            length, rest = link.reply()
            data = game_data(rest)
            data["length"] = length
            say({"gamedata": data})
        elif cmd == "debuginfo":
            link.send(21)
            length, rest = link.reply()
            say({"debuginfo": [length, rest.hex()]})
        elif cmd.startswith("state"):
            link.send(19, struct.pack("<iii", 1, 11, int(cmd.split()[1], 0)))
            length, rest = link.reply()
            say({"state": paused_state(Reader(rest))})
        elif cmd == "update":
            link.send(19, struct.pack("<iiIi", 1, 1, 7, 0))
            length, rest = link.reply()
            r = Reader(rest)
            assert r.u32() == 19 and r.u32() == 1 and r.u32() == 1
            say({"update": {"paused": r.u32(), "token": r.u32()}})
        elif cmd.startswith("instance "):
            link.send(7, struct.pack("<II", 1, int(cmd.split()[1])))
            length, rest = link.reply()
            say({"instance": instance_head(Reader(rest))})
        elif cmd == "pause":
            link.send(3)
            say({"pause": "sent"})
        elif cmd == "resume":
            link.send(4)
            say({"resume": "sent"})
        elif cmd == "quit":
            link.send(20)
            say({"quit": "sent"})
        elif cmd.startswith("breakpoints2"):
            link.send(9, breakpoint_list(cmd.split()[1:]))
            say({"breakpoints2": "sent"})
        elif cmd.startswith("watch "):
            block = bytes.fromhex(cmd.split()[1])
            link.send(10, struct.pack("<II", 1, 1) + block)
            length, rest = link.reply()
            r = Reader(rest)
            assert r.u32() == 10 and r.u32() == 1 and r.u32() == 1
            say({"watch": value(r)})
        elif cmd.startswith("step "):
            link.send(6, struct.pack("<i", int(cmd.split()[1])))
            say({"step": "sent"})
        elif cmd == "restart":
            link.send(14)
            say({"restart": "sent"})
        elif cmd == "close":
            link.sock.close()
            say({"close": "done"})
            return


def main():
    if sys.argv[1] == "udp":
        udp()
    elif sys.argv[1] == "session":
        try:
            session(int(sys.argv[2]))
        except (OSError, EOFError, AssertionError, struct.error) as e:
            say({"error": repr(e)})


if __name__ == "__main__":
    main()
