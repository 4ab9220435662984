#!/usr/bin/env python3
"""A loopback HTTP peer for the http built-in tests. Prints its port, then serves until killed.

Paths: /echo (method, headers and body back), /size/N (N bytes), /dup (a header twice),
/hang (never answers), and hostile answers: /garbage, /cut, /bigheader, /short, /long,
/badchunk, /reset.
"""
import socket
import socketserver
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


PATTERN = bytes((i * 7) & 0xFF or 1 for i in range(256))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in two writes: without this a reused connection waits for the
    # client's delayed acknowledgement.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n > 0 else b""

    def answer(self, data, status=200, extra=()):
        self.send_response(status)
        for k, v in extra:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def raw(self, data, reset=False):
        self.wfile.write(data)
        self.wfile.flush()
        if reset:
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close_connection = True

    def route(self):
        p = self.path
        if p == "/echo":
            got = self.body()
            text = "method=%s\nlength=%d\nbody=%s\n" % (self.command, len(got), got.decode("latin-1"))
            for k, v in self.headers.items():
                text += "h:%s=%s\n" % (k, v)
            return self.answer(text.encode("latin-1"))
        self.body()
        if p.startswith("/size/"):
            n = int(p[6:])
            return self.answer((PATTERN * (n // 256 + 1))[:n])
        if p == "/dup":
            return self.answer(b"d", extra=(("X-Twice", "first"), ("X-Twice", "second")))
        if p == "/hang":
            time.sleep(3600)
            return None
        if p == "/garbage":
            return self.raw(b"NOT HTTP AT ALL\r\n\r\n")
        if p == "/cut":
            return self.raw(b"HTTP/1.1 200 OK\r\nContent-Le")
        if p == "/bigheader":
            return self.raw(b"HTTP/1.1 200 OK\r\nX-Big: " + b"a" * (1 << 20) + b"\r\nContent-Length: 1\r\n\r\nz")
        if p == "/short":
            return self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this")
        if p == "/long":
            return self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdefgh")
        if p == "/badchunk":
            return self.raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n")
        if p == "/reset":
            return self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + b"x" * 1000, reset=True)
        return self.answer(b"not found", status=404)

    do_GET = do_POST = do_PUT = do_DELETE = route


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()  # ends when the test closes the pipe


if __name__ == "__main__":
    main()
