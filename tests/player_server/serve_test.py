#!/usr/bin/python3
"""Checks the player server as media elements and pages use it: the port file, byte ranges,
HEAD, the MIME types of a player page's files, and 404 for anything that is not a file.

Usage: serve_test.py SERVE_PY
"""
import os
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

SERVE = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "serve.py")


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
        cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost"],
                       check=True, capture_output=True)
        port_file = os.path.join(work, "port")
        cls.server = subprocess.Popen([sys.executable, SERVE, root, cert, key, port_file])
        deadline = time.monotonic() + 30
        while not os.path.exists(port_file):
            if cls.server.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the server did not report its port")
            time.sleep(0.05)
        with open(port_file) as f:
            cls.base = "https://127.0.0.1:%d/" % int(f.read())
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
