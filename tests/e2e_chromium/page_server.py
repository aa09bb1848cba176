#!/usr/bin/env python3
"""A local HTTPS server for the Chromium end-to-end tests.

Usage: page_server.py ROOT WORK

Makes a self-signed certificate in WORK with openssl, serves the files under ROOT on
127.0.0.1 over TLS on a port the system picks, and writes that port into WORK/server-port
once it listens. Anything that is not a file under ROOT gets 404. Runs until it is killed,
until WORK/server-stop appears or WORK goes (a test under Wine cannot kill a Linux
process it started), and at most an hour.
"""
import http.server
import os
import shutil
import ssl
import subprocess
import sys
import threading
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=sys.argv[1], **kwargs)

    def log_message(self, format, *args):
        pass

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()


def watch(work, server):
    deadline = time.monotonic() + 3600
    while time.monotonic() < deadline:
        if os.path.exists(os.path.join(work, "server-stop")) or not os.path.isdir(work):
            break
        time.sleep(0.2)
    os._exit(0)


def main():
    root, work = sys.argv[1:3]
    cert = os.path.join(work, "server-cert.pem")
    key = os.path.join(work, "server-key.pem")
    port_file = os.path.join(work, "server-port")
    openssl = shutil.which("openssl") or "/usr/bin/openssl"  # PATH is Wine's own under Wine
    subprocess.run([openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(port_file + ".part", "w") as out:
        out.write(str(server.server_address[1]))
    os.replace(port_file + ".part", port_file)
    threading.Thread(target=watch, args=(work, server), daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
