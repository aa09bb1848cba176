#!/usr/bin/python3
"""Checks the player server as media elements and pages use it: the port file, byte ranges,
HEAD, the MIME types of a player page's files, and 404 for anything that is not a file; and that
it never outlives its test: Ctrl+C ends it also when a shell started it in the background, and
it ends by itself when the process that started it is killed.

Usage: serve_test.py SERVE_PY
"""
import os
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

SERVE = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "serve.py")


def make_certificate(work):
    cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost"],
                   check=True, capture_output=True)
    return cert, key


def wait_for_port(port_file, process):
    deadline = time.monotonic() + 30
    while not os.path.exists(port_file):
        if process.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError("the server did not report its port")
        time.sleep(0.05)
    with open(port_file) as f:
        return int(f.read())


def listening(port):
    with socket.socket() as s:
        s.settimeout(2)
        return s.connect_ex(("127.0.0.1", port)) == 0


class PlayerServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="tv-serve-test-")
        work = cls.work.name
        root = os.path.join(work, "www")
        os.makedirs(os.path.join(root, "media"))
        cls.media = bytes(range(256)) * 64  # 16 KiB, every byte's position readable from its value
        for name, body in [("media/clip.webm", cls.media), ("media/clip.mp4", b"mp4"), ("page.html", b"<p>"),
                           ("page.js", b"1;"), ("captions.vtt", b"WEBVTT\n")]:
            with open(os.path.join(root, name), "wb") as out:
                out.write(body)
        cert, key = make_certificate(work)
        port_file = os.path.join(work, "port")
        cls.server = subprocess.Popen([sys.executable, SERVE, root, cert, key, port_file])
        cls.base = "https://127.0.0.1:%d/" % wait_for_port(port_file, cls.server)
        cls.context = ssl.create_default_context()
        cls.context.check_hostname = False
        cls.context.verify_mode = ssl.CERT_NONE

    @classmethod
    def tearDownClass(cls):
        cls.server.kill()
        cls.server.wait()
        cls.work.cleanup()

    def fetch(self, path, method="GET", headers=None):
        request = urllib.request.Request(self.base + path, method=method, headers=headers or {})
        try:
            with urllib.request.urlopen(request, context=self.context, timeout=10) as response:
                return response.status, response.headers, response.read()
        except urllib.error.HTTPError as error:
            return error.code, error.headers, error.read()

    def test_byte_ranges(self):
        cases = [("bytes=0-0", 0, 0), ("bytes=100-355", 100, 355), ("bytes=16000-", 16000, 16383),
                 ("bytes=-10", 16374, 16383)]
        for header, first, last in cases:
            with self.subTest(header):
                status, headers, body = self.fetch("media/clip.webm", headers={"Range": header})
                self.assertEqual(status, 206)
                self.assertEqual(headers["Content-Range"], "bytes %d-%d/16384" % (first, last))
                self.assertEqual(body, self.media[first:last + 1])
        status, headers, _ = self.fetch("media/clip.webm", headers={"Range": "bytes=20000-"})
        self.assertEqual(status, 416)

    def test_whole_files_and_head(self):
        status, headers, body = self.fetch("media/clip.webm")
        self.assertEqual((status, body), (200, self.media))
        self.assertEqual(headers["Accept-Ranges"], "bytes")
        status, headers, body = self.fetch("media/clip.webm", method="HEAD")
        self.assertEqual((status, body, headers["Content-Length"]), (200, b"", "16384"))

    def test_types(self):
        for path, kind in [("media/clip.webm", "video/webm"), ("media/clip.mp4", "video/mp4"),
                           ("page.html", "text/html"), ("page.js", "text/javascript"), ("captions.vtt", "text/vtt")]:
            with self.subTest(path):
                status, headers, _ = self.fetch(path)
                self.assertEqual(status, 200)
                self.assertEqual(headers["Content-Type"].split(";")[0], kind)

    def test_only_files_are_served(self):
        for path in ["nothing.webm", "media/", "media", "", "../port", "media/../../port", "%2e%2e/port"]:
            with self.subTest(path):
                self.assertEqual(self.fetch(path)[0], 404)


class ServerLifetimeTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="tv-serve-life-")
        os.mkdir(os.path.join(self.work.name, "www"))
        self.cert, self.key = make_certificate(self.work.name)
        self.port_file = os.path.join(self.work.name, "port")
        self.server_pid = None

    def tearDown(self):
        if self.server_pid is not None:
            try:
                os.kill(self.server_pid, signal.SIGKILL)
            except OSError:
                pass
        self.work.cleanup()

    def command(self):
        return [sys.executable, SERVE, os.path.join(self.work.name, "www"), self.cert, self.key, self.port_file]

    def test_ctrl_c_ends_a_server_started_in_the_background(self):
        # What a shell does to a command started with "&": SIGINT ignored.
        server = subprocess.Popen(self.command(), stderr=subprocess.DEVNULL,
                                  preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
        self.server_pid = server.pid
        wait_for_port(self.port_file, server)
        server.send_signal(signal.SIGINT)
        try:
            server.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.fail("a SIGINT did not end the server")

    def test_a_killed_parent_takes_its_server_along(self):
        pid_file = os.path.join(self.work.name, "server-pid")
        parent = subprocess.Popen(["/bin/sh", "-c", '"$@" 2>/dev/null & echo $! > "$0"; wait', pid_file] +
                                  self.command())
        port = wait_for_port(self.port_file, parent)
        with open(pid_file) as f:
            self.server_pid = int(f.read())
        self.assertTrue(listening(port))
        parent.kill()
        parent.wait()
        deadline = time.monotonic() + 15
        while listening(port) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertFalse(listening(port), "the server outlived the process that started it")


if __name__ == "__main__":
    unittest.main(verbosity=2)
