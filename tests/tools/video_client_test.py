#!/usr/bin/env python3
"""tv-video-client (the demo's client) beside the real host and the scripted runtime: figures far
below the clip's rate come with a warning that says what the client saw, a playing video that
brings no new frame (the end of a clip) is said so by it and by tv-client instead of looking like
a hang, and Ctrl+C (natively) stops the host in order and ends the client with 130.

  video_client_test.py --bin FOLDER --runtime LIBRARY [--exe-suffix .exe --wine-run WINE_RUN]
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# Five paints a second of the scripted runtime's own pictures: no clip frame numbers at all,
# and far fewer frames than the clip's 24.
SLOW = "paint_rate 5\npage 50 console 1 MIRQTV_PLAYING\n"
# A clip that has ended: the page still says playing, and the browser paints nothing new.
ENDED = "paints off\npage 50 console 1 MIRQTV_PLAYING\npage 100 paint 960 540 view\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--runtime", required=True)
    parser.add_argument("--exe-suffix", default="")
    parser.add_argument("--wine-run")
    args = parser.parse_args()
    failures = []

    def prepare(scenario=SLOW, tool="tv-video-client"):
        folder = tempfile.mkdtemp(prefix="tv-video-client-test-")
        private = os.path.join(folder, "private")
        os.mkdir(private, 0o700)
        shutil.copy(os.path.join(args.bin, "mirq-tv-host" + args.exe_suffix), folder)
        shutil.copy(args.runtime, folder)
        with open(os.path.join(folder, "scenario.txt"), "w") as f:
            f.write(scenario)
        command = ([args.wine_run] if args.wine_run else []) + [
            os.path.join(args.bin, tool + args.exe_suffix), "mirq-tv-host" + args.exe_suffix,
            "--video=mirqclipvp9"]
        return folder, command, dict(os.environ, XDG_RUNTIME_DIR=private)

    folder, command, env = prepare()
    try:
        result = subprocess.run(command + ["--seconds=2"], cwd=folder, env=env, capture_output=True,
                                stdin=subprocess.DEVNULL, timeout=120)
        err = result.stderr.decode(errors="replace")
        if result.returncode != 0:
            failures.append(f"a slow run: exit code {result.returncode}, not 0:\n{err}")
        for text in ("warning: only 0.00 distinct clip frames per second of 24", "the block got only"):
            if text not in err:
                failures.append(f"a slow run: no {text!r} on stderr:\n{err}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    # The progress of tv-video-client goes to standard error, tv-client's to standard output.
    for tool, stream in [("tv-video-client", "stderr"), ("tv-client", "stdout")]:
        folder, command, env = prepare(ENDED, tool)
        try:
            result = subprocess.run(command + ["--seconds=6"], cwd=folder, env=env, capture_output=True,
                                    stdin=subprocess.DEVNULL, timeout=120)
            progress = getattr(result, stream).decode(errors="replace")
            if "no new frame for 3 s: the clip may have ended" not in progress:
                failures.append(f"{tool}, a clip that ended: no word of it in the progress:\n{progress}")
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    # A failure is told on one stream: a host that ends early, and how it ended, on standard error.
    folder, command, env = prepare("at 300 close\n", "tv-client")
    try:
        result = subprocess.run(command + ["--seconds=5"], cwd=folder, env=env, capture_output=True,
                                stdin=subprocess.DEVNULL, timeout=120)
        out, err = result.stdout.decode(errors="replace"), result.stderr.decode(errors="replace")
        if result.returncode != 1 or "the host ended before the time was up: host exit code" not in err or \
                "exit code" in out:
            failures.append(f"tv-client, a host that ended early: exit {result.returncode}, standard output:\n"
                            f"{out}\nstandard error:\n{err}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    if not args.wine_run:
        folder, command, env = prepare()
        try:
            client = subprocess.Popen(command + ["--seconds=60"], cwd=folder, env=env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
            log = os.path.join(folder, "mirq-tv-host.log")
            def playing():
                return os.path.exists(log) and "MIRQTV_PLAYING" in open(log).read()

            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and not playing():
                time.sleep(0.1)
            client.send_signal(signal.SIGINT)
            _, err = client.communicate(timeout=60)
            with open(log) as f:
                logged = f.read()
            if client.returncode != 130:
                failures.append(f"Ctrl+C: exit code {client.returncode}, not 130:\n{err.decode(errors='replace')}")
            if "shutdown complete" not in logged:
                failures.append("Ctrl+C: the host did not shut down in order:\n" + logged)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
