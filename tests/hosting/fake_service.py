#!/usr/bin/env python3
"""A hosting service stand-in for the tests: HTTPS on 127.0.0.1 with the certificate it is
given, answering each request from the routes file of its folder and recording every request.

    fake_service.py CERT KEY FOLDER

Prints the port on one line once it listens. FOLDER/routes.json is read on every request: a
list of {"method", "path" (with its query), "status", "headers": {..}, "body": text}; the first
entry that matches answers, anything else gets 404 with a JSON message. Each request is
appended to FOLDER/requests.jsonl as {"method", "path", "headers": [[name, value]...], "body",
"peer"} (peer: the client's port, the same for requests on one connection). A route whose
headers say "Connection: keep-alive" keeps its connection open; every other answer closes it.
"""
import http.server
import json
import os
import socket
import ssl
import sys
import threading

cert, key, folder = sys.argv[1:4]
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        # Headers and body go out in two writes: on a kept connection the body would wait
        # for the client's delayed acknowledgement of the headers.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        record = {
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body,
            "peer": self.client_address[1],
        }
        with lock:
            with open(os.path.join(folder, "requests.jsonl"), "a", encoding="utf-8") as f:
                f.write(json.dumps(record) + "\n")
            try:
                with open(os.path.join(folder, "routes.json"), encoding="utf-8") as f:
                    routes = json.load(f)
            except FileNotFoundError:
                routes = []
        route = next((r for r in routes if r["method"] == self.command and r["path"] == self.path), None)
        if route is None:
            route = {"status": 404, "headers": {"Content-Type": "application/json"},
                     "body": '{"message":"Not Found"}'}
        out = route.get("body", "").encode("utf-8")
        keep = route.get("headers", {}).get("Connection") == "keep-alive"
        self.send_response(route["status"])
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(out)))
        if not keep:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(out)
        self.close_connection = not keep

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = answer


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
