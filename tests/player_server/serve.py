#!/usr/bin/python3
"""The local HTTPS player server of the tests, the demo and the benchmarks.

Usage: serve.py ROOT CERT KEY PORT_FILE

Serves the files under ROOT on 127.0.0.1 over TLS with the given certificate and key (PEM), on
a port the system picks, and writes that port into PORT_FILE (through a rename, so a reader
never sees half of it) once it listens. Byte ranges are served as media elements ask for them;
anything that is not a file under ROOT gets 404. Runs until it is stopped (SIGINT, Ctrl+C,
SIGTERM), and never outlives the process that started it: it ends within a second of that
one's end, however that ended.

Debian's Twisted (python3-twisted) does the serving: its static file resource handles single
and multiple ranges, HEAD and conditional requests.
"""
import os
import signal
import sys

from twisted.internet import endpoints, reactor, ssl, task
from twisted.web import resource, server, static

# Twisted guesses types from the system's tables, which differ between machines; these are the
# ones a player page needs, fixed.
TV_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".vtt": "text/vtt; charset=utf-8",
    ".webm": "video/webm",
    ".mp4": "video/mp4",
    ".json": "application/json",
    ".png": "image/png",
}


class NotFound(resource.Resource):
    isLeaf = True

    def render(self, request):
        request.setResponseCode(404)
        request.setHeader(b"Content-Type", b"text/plain; charset=utf-8")
        return b"no such file\n"


class Files(static.File):
    """Static files without folder listings and without caching, so every run loads afresh."""

    contentTypes = TV_TYPES
    childNotFound = NotFound()

    def directoryListing(self):
        return NotFound()

    def render(self, request):
        request.setHeader(b"Cache-Control", b"no-store")
        return static.File.render(self, request)


class QuietSite(server.Site):
    def log(self, request):
        pass


def main():
    if len(sys.argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    root, cert, key, port_file = sys.argv[1:5]
    # A shell starts a command in the background with SIGINT ignored, and Python and Twisted
    # keep an ignored SIGINT ignored: a Ctrl+C would leave the server running.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    # A parent that was killed cannot stop its server: the server is given to another process
    # then, and stops itself.
    parent = os.getppid()

    def parent_ended():
        if os.getppid() != parent:
            sys.stderr.write("serve.py: the process that started it has ended: stopping\n")
            reactor.stop()

    task.LoopingCall(parent_ended).start(0.5, now=False)
    with open(cert) as c, open(key) as k:
        certificate = ssl.PrivateCertificate.loadPEM(c.read() + k.read())
    site = QuietSite(Files(root, defaultType="application/octet-stream"))
    endpoint = endpoints.SSL4ServerEndpoint(reactor, 0, certificate.options(), interface="127.0.0.1")

    def listening(port):
        with open(port_file + ".part", "w") as out:
            out.write(str(port.getHost().port))
        os.replace(port_file + ".part", port_file)

    def failed(why):
        sys.stderr.write("serve.py: cannot listen: %s\n" % why.getErrorMessage())
        reactor.stop()

    endpoint.listen(site).addCallbacks(listening, failed)
    reactor.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
