#!/usr/bin/env python3
"""A small HTTPS server for the updater tests.

    update_server.py ROOT CERT KEY [PORT]

Serves the files under ROOT on 127.0.0.1 at PORT (default: a free port), which it prints
as the first line on standard output. A file "<name>.status" beside "<name>" holds a status code to
answer with instead of 200 (the body is still "<name>" when it exists). A file
"<name>.endless" makes the answer a 200 without a length whose body repeats that file's
content until the client closes the connection. Each request is
appended to ROOT/requests.log as "path<TAB>Accept<TAB>User-Agent".
"""
import http.server
import os
import ssl
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    root = "."

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(self.root, "requests.log"), "a", encoding="utf-8") as log:
            log.write("%s\t%s\t%s\n" % (self.path, self.headers.get("Accept", ""),
                                          self.headers.get("User-Agent", "")))
        name = os.path.normpath(self.path.split("?", 1)[0]).lstrip("/")
        file = os.path.join(self.root, name)
        if os.path.isfile(file + ".endless"):
            with open(file + ".endless", "rb") as f:
                piece = f.read() or b" "
            self.send_response(200)
            self.end_headers()
            try:
                while True:
                    self.wfile.write(piece)
            except OSError:
                return
        status = 200
        if os.path.isfile(file + ".status"):
            with open(file + ".status", encoding="utf-8") as f:
                status = int(f.read().strip())
        elif not os.path.isfile(file):
            status = 404
        body = b""
        if os.path.isfile(file) and status not in (204, 304):
            with open(file, "rb") as f:
                body = f.read()
        self.send_response(status)
        if status not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    root, cert, key = sys.argv[1:4]
    port = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    Handler.root = root
    http.server.ThreadingHTTPServer.allow_reuse_address = True
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
