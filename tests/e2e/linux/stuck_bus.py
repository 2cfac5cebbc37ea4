#!/usr/bin/python3
"""stuck_bus.py MODE SOCKET [BUS_ADDRESS]

A session bus that does not work, listening on the Unix socket SOCKET until killed:
  silent    accepts every connection and never says a word
  garbage   answers every connection with a line that is no part of the bus's handshake
  no-hello  passes the handshake through to the real bus at BUS_ADDRESS (unix:path=...), then
            lets nothing more through: the client is authenticated, and its Hello is never
            answered
Prints "listening" on standard output once clients can connect.
"""
import selectors
import socket
import sys


def main():
    mode, path = sys.argv[1], sys.argv[2]
    upstream = None
    if mode == "no-hello":
        address = sys.argv[3]
        if not address.startswith("unix:path="):
            sys.exit("stuck_bus.py: no-hello needs a unix:path= address")
        upstream = address[len("unix:path="):].split(",")[0]
    elif mode not in ("silent", "garbage"):
        sys.exit("stuck_bus.py: no mode " + mode)

    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(16)
    print("listening", flush=True)

    selector = selectors.DefaultSelector()
    selector.register(listener, selectors.EVENT_READ, "accept")
    kept = []  # every connection stays open: closing one would be an answer
    # For no-hello: client -> (bus side, bytes of the client's seen so far, passing).
    pairs = {}
    while True:
        for key, _ in selector.select():
            role = key.data
            if role == "accept":
                client, _ = listener.accept()
                kept.append(client)
                if mode == "garbage":
                    client.sendall(b"HELLO THERE, THIS IS NO BUS\r\n")
                elif mode == "no-hello":
                    bus = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    bus.connect(upstream)
                    kept.append(bus)
                    pairs[client] = [bus, b"", True]
                    selector.register(client, selectors.EVENT_READ, "client")
                    selector.register(bus, selectors.EVENT_READ, ("bus", client))
                continue
            if role == "client":
                client = key.fileobj
                data = client.recv(65536)
                if not data:
                    selector.unregister(client)
                    continue
                pair = pairs[client]
                if not pair[2]:
                    continue  # after the handshake: swallowed
                pair[1] += data
                end = pair[1].find(b"BEGIN\r\n")
                if end < 0:
                    pair[0].sendall(data)
                    continue
                # Up to the end of the handshake and no further: the Hello behind it is kept.
                already = len(pair[1]) - len(data)
                pair[0].sendall(data[: end + len(b"BEGIN\r\n") - already])
                pair[2] = False
                continue
            _, client = role
            bus = key.fileobj
            data = bus.recv(65536)
            if not data:
                selector.unregister(bus)
                continue
            client.sendall(data)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
