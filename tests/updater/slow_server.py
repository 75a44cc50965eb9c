#!/usr/bin/env python3
"""An HTTPS server on 127.0.0.1 that sends its answers slowly, for the updater's download limits.

    slow_server.py CERT KEY

Prints the port it listens on, then answers every GET of /slow?rate=BYTES_PER_SECOND&length=N
with 200, "Content-Length: N" and N bytes at that rate, in tenths of a second. It stops when its
standard input closes, and after two minutes in any case.
"""
import socket
import ssl
import sys
import threading
import time
import urllib.parse

LIFETIME = 120


def answer(conn):
    try:
        head = b""
        while b"\r\n\r\n" not in head and len(head) < 65536:
            got = conn.recv(4096)
            if not got:
                return
            head += got
        target = head.split(b" ", 2)[1].decode()
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(target).query)
        rate = int(query.get("rate", ["10"])[0])
        length = int(query.get("length", ["1048576"])[0])
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: application/gzip\r\n"
                     b"Content-Length: %d\r\n\r\n" % length)
        sent, step, ends = 0, max(rate // 10, 1), time.monotonic() + LIFETIME
        while sent < length and time.monotonic() < ends:
            n = min(step, length - sent)
            conn.sendall(b"\0" * n)
            sent += n
            time.sleep(0.1)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    listener.settimeout(0.2)
    print(listener.getsockname()[1], flush=True)
    stop = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True).start()
    ends = time.monotonic() + LIFETIME
    while not stop.is_set() and time.monotonic() < ends:
        try:
            raw, _ = listener.accept()
        except socket.timeout:
            continue
        except OSError:
            break
        raw.settimeout(None)
        try:
            conn = context.wrap_socket(raw, server_side=True)
        except (OSError, ssl.SSLError):
            raw.close()
            continue
        threading.Thread(target=answer, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
