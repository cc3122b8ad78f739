#!/usr/bin/python3
"""A scripted HTTPS server for tests.

Usage: https_server.py --cert CERT --key KEY --script SCRIPT.json --record RECORD.jsonl [--port N]

Listens on 127.0.0.1 on a free port (or on port N), prints the port number on a line of its own, and
serves until its standard input reaches end of file (the test process closed it or died)
or it is terminated.

The script maps a request path to one answer or to a list of answers; the n-th request to
a path gets the n-th answer of its list, and the last one repeats. A path with a query is
looked up whole first, then without its query. A path without an entry gets an empty 404.
Each answer is an object whose members are all optional:

  status          the status code (200; 302 when "redirect" is given)
  reason          the reason phrase on the status line (Python's own by default)
  headers         an object, or a list of [name, value] pairs
  body            the body as text (UTF-8)
  body_base64     the body as base64
  body_file       the body read from a file
  redirect        the value of a Location header
  interim         a list of 1xx status codes sent as interim heads before the answer
  delay           seconds to wait before the head
  chunked         send the body with chunked transfer coding
  close_mid_body  announce the whole body, send half of it, then close the connection
  hold_body       send the head, then hold the body back until the client closes
  endless         send the body over and over with chunked transfer coding until the client
                  closes
  raw             instead of an answer, send this text as it stands, then close the connection

tests/support/http2_server.mjs serves the same scripts over HTTP/2 (where "reason",
"chunked" and "raw" have no meaning).

"{base}" in a body given as text, in "redirect" and in header values is replaced by the
server's own address, https://127.0.0.1:PORT.

Every request is recorded as one JSON line in the record file before it is answered:
{"method", "path", "headers": [[name, value], ...], "body_hex"}. When a client closes a
connection whose body was held back or endless, a line {"event": "closed_by_client", "path"}
follows.
"""

import argparse
import base64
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
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    with open(args.script, encoding="utf-8") as f:
        script = json.load(f)

    lock = threading.Lock()
    counters = {}
    record = open(args.record, "a", encoding="utf-8")

    def write_record(entry):
        with lock:
            record.write(json.dumps(entry, ensure_ascii=False) + "\n")
            record.flush()

    def answer_for(path):
        key = path if path in script else path.split("?", 1)[0]
        entry = script.get(key)
        if entry is None:
            return {"status": 404}
        if isinstance(entry, dict):
            return entry
        with lock:
            n = counters.get(key, 0)
            counters[key] = n + 1
        return entry[min(n, len(entry) - 1)]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *_):
            pass

        def setup(self):
            super().setup()
            # The head and the body go out in separate writes; without this the body
            # waits for the client's delayed acknowledgement of the head (about 40 ms).
            self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

        def read_body(self):
            if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
                data = b""
                while True:
                    size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                    if size == 0:
                        while self.rfile.readline().strip():
                            pass
                        return data
                    data += self.rfile.read(size)
                    self.rfile.readline()
            length = int(self.headers.get("Content-Length") or 0)
            return self.rfile.read(length) if length else b""

        def serve(self):
            body_in = self.read_body()
            write_record({
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body_hex": body_in.hex(),
            })
            answer = answer_for(self.path)
            base = "https://127.0.0.1:%d" % self.server.server_address[1]

            if "body_base64" in answer:
                body = base64.b64decode(answer["body_base64"])
            elif "body_file" in answer:
                with open(answer["body_file"], "rb") as f:
                    body = f.read()
            else:
                body = answer.get("body", "").replace("{base}", base).encode("utf-8")

            headers = answer.get("headers", [])
            if isinstance(headers, dict):
                headers = list(headers.items())
            headers = [(k, str(v).replace("{base}", base)) for k, v in headers]
            status = answer.get("status", 302 if "redirect" in answer else 200)
            if "redirect" in answer:
                headers.append(("Location", answer["redirect"].replace("{base}", base)))

            time.sleep(answer.get("delay", 0))
            if "raw" in answer:
                self.wfile.write(answer["raw"].encode("utf-8"))
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            for code in answer.get("interim", []):
                self.wfile.write(b"HTTP/1.1 %d Interim\r\n\r\n" % code)
                self.wfile.flush()

            self.send_response_only(status, answer.get("reason"))
            names = {k.lower() for k, _ in headers}
            for k, v in headers:
                self.send_header(k, v)
            endless = answer.get("endless", False)
            chunked = answer.get("chunked", False) or endless
            if chunked:
                self.send_header("Transfer-Encoding", "chunked")
            elif "content-length" not in names and status not in (204, 304) and not 100 <= status < 200:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.flush()

            if answer.get("hold_body"):
                self.close_connection = True
                try:
                    while self.connection.recv(1024):
                        pass
                except OSError:
                    pass
                write_record({"event": "closed_by_client", "path": self.path})
                return
            if endless:
                self.close_connection = True
                chunk = b"%x\r\n%s\r\n" % (len(body), body)
                try:
                    while True:
                        self.wfile.write(chunk)
                except OSError:
                    pass
                write_record({"event": "closed_by_client", "path": self.path})
                return
            if answer.get("close_mid_body"):
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            if chunked:
                if body:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(body), body))
                self.wfile.write(b"0\r\n\r\n")
            elif status not in (204, 304):
                self.wfile.write(body)
            self.wfile.flush()

        do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = serve

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True

        def handle_error(self, request, client_address):
            pass  # clients that go away are part of the tests

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = Server(("127.0.0.1", args.port), Handler)
    # The handshake runs in the connection's own thread, not in the accepting one.
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)

    def watch_stdin():
        while sys.stdin.buffer.read(4096):
            pass
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
