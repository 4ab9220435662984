#!/usr/bin/env python3
"""WebSocket peers for the engine's tests, on python3-websockets.

  ws_peer.py server [CERT KEY]  a server on 127.0.0.1 (TLS with the certificate): echoes every
                                message; "frag" is answered in three fragments, "ping" with a
                                ping whose pong is reported, "close" with a close of code 4000
  ws_peer.py client PORT        a client of ws://127.0.0.1:PORT/ that sends a text, a binary and
                                a fragmented message, reports what comes back and closes with 4001

The first line out is the port (0 for a client); every later line a report.
"""
import asyncio
import hashlib
import ssl
import sys

try:
    import websockets
except ImportError:  # a python of its own ahead of Debian's on the PATH
    sys.path.append("/usr/lib/python3/dist-packages")
    import websockets


def say(*words):
    print(*words, flush=True)


def describe(message):
    kind = "text" if isinstance(message, str) else "binary"
    data = message.encode() if isinstance(message, str) else message
    return "%s %d %s" % (kind, len(data), hashlib.sha1(data).hexdigest())


async def serve(cert, key):
    context = None
    if cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)

    async def handler(ws, path=None):
        say("open", ws.request_headers.get("Host", ""))
        try:
            async for message in ws:
                say("got", describe(message))
                if message == "frag":
                    await ws.send(["one ", "two ", "three"])
                elif message == "ping":
                    waiter = await ws.ping(b"abc")
                    await asyncio.wait_for(waiter, 30)
                    say("pong ok")
                elif message == "close":
                    await ws.close(4000, "asked")
                else:
                    await ws.send(message)
        except websockets.ConnectionClosed:
            pass
        say("closed", ws.close_code)

    async with websockets.serve(handler, "127.0.0.1", 0, ssl=context, max_size=None) as server:
        say(server.sockets[0].getsockname()[1])
        await asyncio.Future()


async def client(port):
    say(0)
    async with websockets.connect("ws://127.0.0.1:%d/game" % port, max_size=None) as ws:
        for message in ["hello engine", bytes(range(256)) * 300]:
            await ws.send(message)
            say("echo", describe(await ws.recv()))
        await ws.send(["frag", "men", "ted"])
        say("echo", describe(await ws.recv()))
        await ws.close(4001, "bye")
        say("closed", ws.close_code)


def main():
    mode = sys.argv[1]
    if mode == "server":
        asyncio.run(serve(*(sys.argv[2:4] if len(sys.argv) > 3 else (None, None))))
    else:
        asyncio.run(client(int(sys.argv[2])))


if __name__ == "__main__":
    main()
