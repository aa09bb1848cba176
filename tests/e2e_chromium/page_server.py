#!/usr/bin/env python3
"""A local HTTPS server for the Chromium end-to-end tests.

Usage: page_server.py ROOT CERT KEY PORT_FILE

Serves the files under ROOT on 127.0.0.1 over TLS with the given (self-signed) certificate,
on a port the system picks, and writes that port into PORT_FILE once it listens. Anything
that is not a file under ROOT gets 404. Runs until it is killed.
"""
import http.server
import os
import ssl
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=sys.argv[1], **kwargs)

    def log_message(self, format, *args):
        pass

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()


def main():
    root, cert, key, port_file = sys.argv[1:5]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(port_file + ".part", "w") as out:
        out.write(str(server.server_address[1]))
    os.replace(port_file + ".part", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
