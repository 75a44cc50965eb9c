#!/usr/bin/env python3
"""A small Git LFS locking server for tests, on 127.0.0.1 only.

It speaks the part of the LFS locks API that `git lfs lock`, `locks` and `unlock` use
(create, list, verify, unlock) and keeps the locks in memory. Every request counts as made
by "Test User". `--foreign PATH` starts with a lock on PATH held by "Other Person", which
only a forced unlock may remove. The first line written is "listening on http://HOST:PORT";
the server runs until it is ended (SIGTERM).
"""
import argparse
import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

ME = "Test User"
MEDIA = "application/vnd.git-lfs+json"


class Store:
    def __init__(self):
        self.lock = threading.Lock()
        self.locks = []
        self.next_id = 1

    def add(self, path, owner):
        with self.lock:
            for existing in self.locks:
                if existing["path"] == path:
                    return None, existing
            lock = {
                "id": str(self.next_id),
                "path": path,
                "locked_at": "2024-05-01T10:20:%02dZ" % (self.next_id % 60),
                "owner": {"name": owner},
            }
            self.next_id += 1
            self.locks.append(lock)
            return lock, None


STORE = Store()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # keep the test output quiet
        pass

    def reply(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", MEDIA)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b"{}"
        try:
            return json.loads(raw or b"{}")
        except ValueError:
            return {}

    def route(self):
        path = urlparse(self.path).path
        at = path.find("/locks")
        return path[at:] if at >= 0 else path

    def do_GET(self):
        if self.route() != "/locks":
            return self.reply(404, {"message": "not found"})
        query = parse_qs(urlparse(self.path).query)
        with STORE.lock:
            found = list(STORE.locks)
        if "path" in query:
            found = [l for l in found if l["path"] == query["path"][0]]
        if "id" in query:
            found = [l for l in found if l["id"] == query["id"][0]]
        self.reply(200, {"locks": found, "next_cursor": ""})

    def do_POST(self):
        route = self.route()
        body = self.body()
        if route == "/locks":
            lock, existing = STORE.add(body.get("path", ""), ME)
            if existing is not None:
                return self.reply(409, {"lock": existing, "message": "already created lock"})
            return self.reply(201, {"lock": lock})
        if route == "/locks/verify":
            with STORE.lock:
                ours = [l for l in STORE.locks if l["owner"]["name"] == ME]
                theirs = [l for l in STORE.locks if l["owner"]["name"] != ME]
            return self.reply(200, {"ours": ours, "theirs": theirs, "next_cursor": ""})
        if route.startswith("/locks/") and route.endswith("/unlock"):
            lock_id = route[len("/locks/"):-len("/unlock")]
            with STORE.lock:
                match = [l for l in STORE.locks if l["id"] == lock_id]
                if not match:
                    return self.reply(404, {"message": "unable to find lock"})
                lock = match[0]
                if lock["owner"]["name"] != ME and not body.get("force"):
                    return self.reply(403, {"message": "lock is owned by " + lock["owner"]["name"]})
                STORE.locks.remove(lock)
            return self.reply(200, {"lock": lock})
        self.reply(404, {"message": "not found"})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--foreign", action="append", default=[])
    args = parser.parse_args()
    for path in args.foreign:
        STORE.add(path, "Other Person")
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("listening on http://127.0.0.1:%d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
