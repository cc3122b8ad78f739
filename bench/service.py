#!/usr/bin/python3
"""A local correction service for the benchmarks.

Usage: service.py --port PORT --cert CERT --key KEY --delay-file FILE

Serves HTTPS on 127.0.0.1:PORT. Every POST /correct is answered with
{"correctedText": <the request's text with "teskt" replaced by "tekst">} after the
number of seconds written in the delay file (0 when it is missing or empty); the
file is read at each request, so a benchmark changes the delay between runs.
Prints "listening" once it accepts connections; ends when its standard input closes.
"""

import argparse
import http.server
import json
import os
import socket
import socketserver
import ssl
import sys
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--delay-file", required=True)
    args = parser.parse_args()

    def delay():
        try:
            with open(args.delay_file, encoding="utf-8") as f:
                return float(f.read().strip() or 0)
        except (OSError, ValueError):
            return 0.0

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *_):
            pass

        def setup(self):
            super().setup()
            # The head and the body go out in separate writes; without this the
            # body waits for the client's delayed acknowledgement (about 40 ms).
            self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            request = json.loads(self.rfile.read(length) or b"{}")
            time.sleep(delay())
            text = str(request.get("text", "")).replace("teskt", "tekst")
            body = json.dumps({"correctedText": text}).encode("utf-8")
            self.send_response(200 if self.path == "/correct" else 404)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True
        allow_reuse_address = True

        def handle_error(self, request, client_address):
            pass

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = Server(("127.0.0.1", args.port), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)

    def watch_stdin():
        while sys.stdin.buffer.read(4096):
            pass
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    print("listening", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
