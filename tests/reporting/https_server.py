#!/usr/bin/env python3
"""HTTPS server for the upload tests (POST and PUT), on 127.0.0.1 with an OS-assigned port.

Prints "PORT <n>" once it listens. Every request is written, before it is answered,
to <record>/request-<n>.json (method, path, headers, base64 body).

The server exits when its standard input closes, so it never outlives the test
process that started it, even one that crashed.

Modes: a status code such as "200" or "500" answers every request with it; "hang"
reads the request and never answers; "notls" accepts connections and never starts
the TLS handshake.
"""
import argparse
import base64
import json
import os
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def record_request(folder, handler, body):
    record = {
        "method": handler.command,
        "path": handler.path,
        "headers": [[k, v] for k, v in handler.headers.items()],
        "body": base64.b64encode(body).decode("ascii"),
    }
    count = len([n for n in os.listdir(folder) if n.startswith("request-")])
    tmp = os.path.join(folder, ".request.tmp")
    with open(tmp, "w") as f:
        json.dump(record, f)
    os.replace(tmp, os.path.join(folder, "request-%d.json" % count))


def make_handler(mode, folder):
    class Handler(BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            record_request(folder, self, body)
            if mode == "hang":
                time.sleep(3600)
                return
            self.send_response(int(mode))
            self.send_header("Content-Length", "0")
            self.end_headers()

        do_PUT = do_POST

        def log_message(self, fmt, *args):
            pass

    return Handler


def serve_without_tls():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    held = []
    while True:
        connection, _ = listener.accept()
        held.append(connection)


def exit_with_parent():
    sys.stdin.buffer.read()
    os._exit(0)


def main():
    threading.Thread(target=exit_with_parent, daemon=True).start()
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--mode", default="200")
    parser.add_argument("--record", required=True)
    args = parser.parse_args()
    if args.mode == "notls":
        serve_without_tls()
        return
    server = ThreadingHTTPServer(("127.0.0.1", 0), make_handler(args.mode, args.record))
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
