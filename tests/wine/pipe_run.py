"""Runs a command with its output into a pipe, as a CI log or `| tee log` has it, and tells
whether the pipe closed when the command ended: a Wine session that took a copy of the
command's streams keeps the pipe open for as long as it lives."""
import os
import subprocess
import threading
import time

# A session started apart stays 30 s after its last program; a pipe still open this long after
# the command ended is held by something the command left behind.
HELD_S = 10
DEADLINE_S = 240  # making a prefix takes a while on a busy machine


def run_into_pipe(command, env, cwd=None):
    """Returns (exit code, output text, seconds the pipe stayed open after the end, or None
    when it was still open HELD_S seconds later)."""
    reader, writer = os.pipe()
    process = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=writer, stderr=writer,
                               env=env)
    os.close(writer)
    output = bytearray()
    closed = threading.Event()

    def drain():
        while True:
            chunk = os.read(reader, 65536)
            if not chunk:
                break
            output.extend(chunk)
        closed.set()

    threading.Thread(target=drain, daemon=True).start()
    code = process.wait(timeout=DEADLINE_S)
    ended = time.monotonic()
    if not closed.wait(HELD_S):
        return code, output.decode(errors="replace"), None
    return code, output.decode(errors="replace"), time.monotonic() - ended
