#!/usr/bin/env python3
"""Loopback peers that speak the engine's packet framing and connection handshake byte for byte.

usage: net_peer.py MODE [ARGS]; the first line printed is the port the peer took (0 when it took
none), every later line a report. The handshake words are read from the engine's own header.

  server               accepts one engine client: greeting, answer, reply; then reads framed packets
                       a few bytes at a time and echoes each back written in pieces (after the
                       first, cut inside the header too)
  client PORT N        logs in to the engine's server, sends N packets written in pieces as above,
                       then reads framed packets a few bytes at a time and reports them
  udp                  reports framed datagrams and answers each with a framed and a raw datagram
  reader PORT SIZE     connects raw with a small receive buffer, reads SIZE bytes in small reads
  debugzero PORT       connects raw, sends an empty framed packet and then a debugger header of
                       total length 0, and reports when the engine cuts it off
"""
import hashlib
import os
import re
import socket
import struct
import sys

HEADER = os.path.join(os.path.dirname(__file__), "..", "..", "..", "src", "Files", "Networking",
                      "Network_Handshake.h")
text = open(HEADER).read()
WORDS = {m.group(1): int(m.group(2), 16) for m in re.finditer(r"(HANDSHAKE_\w+_SIG_[AB]) = (0x[0-9A-Fa-f]+)u", text)}
CLIENT = (WORDS["HANDSHAKE_CLIENT_SIG_A"], WORDS["HANDSHAKE_CLIENT_SIG_B"])
SERVER = (WORDS["HANDSHAKE_SERVER_SIG_A"], WORDS["HANDSHAKE_SERVER_SIG_B"])
GREETING = b"LC:Vantry-Connect\0"
MAGIC = 0xDEADC0DE


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def read_exact(conn, n, step=None):
    data = b""
    while len(data) < n:
        chunk = conn.recv(min(step or n, n - len(data)))
        if not chunk:
            raise EOFError("closed after %d of %d bytes" % (len(data), n))
        data += chunk
    return data


def read_packet(conn, step):
    """One framed packet read in reads of at most `step` bytes, so headers arrive cut."""
    header = read_exact(conn, 12, step)
    magic, size, length = struct.unpack("<III", header)
    if magic != MAGIC or size != 12:
        raise ValueError("bad header " + header.hex())
    return read_exact(conn, length, step) if length else b""


def send_cut(conn, payload, pieces, header_cut=12):
    """A framed packet written in pieces: the header cut after `header_cut` bytes, the payload cut
    into `pieces`. A stream's first header goes whole: until then short reads pass as raw bytes."""
    header = struct.pack("<III", MAGIC, 12, len(payload))
    if header_cut < 12:
        conn.sendall(header[:header_cut])
        header = header[header_cut:]
    cut = max(1, len(payload) // pieces) if payload else 1
    first = min(len(payload), 1 + len(payload) % 7)
    conn.sendall(header + payload[:first])
    at = first
    while at < len(payload):
        conn.sendall(payload[at:at + cut])
        at += cut


def nodelay(conn):
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)


def server():
    lst = socket.socket()
    lst.bind(("127.0.0.1", 0))
    lst.listen(1)
    say(str(lst.getsockname()[1]))
    conn, _ = lst.accept()
    nodelay(conn)
    conn.sendall(GREETING)
    answer = read_exact(conn, 16)
    words = struct.unpack("<IIII", answer)
    say("answer %s" % ("ok" if (words[0], words[1], words[2], words[3]) == (CLIENT[0], CLIENT[1], 16, 0) else answer.hex()))
    conn.sendall(struct.pack("<III", SERVER[0], SERVER[1], 12))
    step = 1
    echoed = 0
    while True:
        try:
            payload = read_packet(conn, step)
        except (EOFError, ConnectionError):
            say("closed")
            return
        say("got %d %s" % (len(payload), hashlib.sha1(payload).hexdigest()))
        send_cut(conn, payload, 3, 12 if echoed == 0 else 1 + echoed % 11)
        echoed += 1
        step = step % 7 + 1


def client(port, count):
    conn = socket.create_connection(("127.0.0.1", port))
    nodelay(conn)
    greeting = read_exact(conn, 18, 5)
    say("greeting %s" % ("ok" if greeting == GREETING else greeting.hex()))
    conn.sendall(struct.pack("<IIII", CLIENT[0], CLIENT[1], 16, 0))
    reply = struct.unpack("<III", read_exact(conn, 12, 5))
    say("reply %s" % ("ok" if reply == (SERVER[0], SERVER[1], 12) else repr(reply)))
    for i in range(count):
        payload = bytes((i * 7 + j) % 251 for j in range(i * 1000 + 13))
        send_cut(conn, payload, 4, 12 if i == 0 else 1 + i % 11)
        say("sent %d %s" % (len(payload), hashlib.sha1(payload).hexdigest()))
    step = 1
    while True:
        try:
            payload = read_packet(conn, step)
        except (EOFError, ConnectionError):
            say("closed")
            return
        say("got %d %s" % (len(payload), hashlib.sha1(payload).hexdigest()))
        step = step % 5 + 2


def udp():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    say(str(sock.getsockname()[1]))
    while True:
        data, sender = sock.recvfrom(70000)
        ok = len(data) >= 12 and struct.unpack("<III", data[:12]) == (MAGIC, 12, len(data) - 12)
        say("datagram %s %s" % ("framed" if ok else "unframed", data[12:].decode("latin-1") if ok else data.hex()))
        sock.sendto(struct.pack("<III", MAGIC, 12, 4) + b"pong", sender)
        sock.sendto(b"raw reply", sender)


def reader(port, size):
    conn = socket.socket()
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    conn.connect(("127.0.0.1", port))
    say("connected")
    digest = hashlib.sha1()
    got = 0
    while got < size:
        chunk = conn.recv(min(1024, size - got))
        if not chunk:
            break
        digest.update(chunk)
        got += len(chunk)
    say("read %d %s" % (got, digest.hexdigest()))


def debugzero(port):
    conn = socket.create_connection(("127.0.0.1", port))
    nodelay(conn)
    say("connected")
    conn.sendall(struct.pack("<III", MAGIC, 12, 0))
    # Let the empty packet be read on its own before the bad header follows.
    say("sent empty")
    sys.stdin.readline()
    conn.sendall(struct.pack("<IIII", 0xBE11C0DE, 44, 0, 0))
    try:
        while conn.recv(4096):
            pass
        say("closed")
    except ConnectionError:
        say("closed")


def main():
    mode = sys.argv[1]
    if mode == "server":
        server()
    elif mode == "client":
        say("0")
        client(int(sys.argv[2]), int(sys.argv[3]))
    elif mode == "udp":
        udp()
    elif mode == "reader":
        say("0")
        reader(int(sys.argv[2]), int(sys.argv[3]))
    elif mode == "debugzero":
        say("0")
        debugzero(int(sys.argv[2]))


if __name__ == "__main__":
    main()
