#!/usr/bin/env python3
"""The viewer's window on a real X display: an Xvfb of its own, the real tv-viewer (native, or
the Windows one under Wine, which draws into the same display) and the real host beside the
scripted runtime. The runtime paints twice; once the block holds the second picture, a
screenshot of the display must contain the block's pixels exactly, and the window's title must
name the state and the frame count; the same status comes as lines on the viewer's standard
output, and once a watched host is gone both say so.

  client: tv-viewer makes the block and starts the host itself
  open:   tv-viewer waits for a block; a test-mode host makes it, and tv-viewer opens it by name
"""
import argparse
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SCREEN_W, SCREEN_H = 1280, 720
FRAME_W, FRAME_H = 960, 540
# Two paints, so that a viewer that shows only its first frame fails.
# The page says it plays: a viewer that asked for a video that never played fails.
SCENARIO = "paints off\npage 50 console 0 MIRQTV_PLAYING\nat 300 paint 960 540 view\nat 1500 paint 960 540 view\n"
DEADLINE_S = 120  # a first start under Wine makes its prefix; the machine may be busy


class Failure(Exception):
    pass


class Run:
    def __init__(self, args):
        self.args = args
        self.folder = tempfile.mkdtemp(prefix=f"tv-viewer-{os.getpid()}-{args.mode}-")
        self.names = [f"tv-viewer-test-block-{os.getpid()}-{args.mode}", f"tv-viewer-test-mutex-{os.getpid()}-{args.mode}"]
        self.processes = []
        self.env = dict(os.environ)
        # The browser cache folders of the hosts go into the run folder, never the user's own.
        private = os.path.join(self.folder, "private")
        os.mkdir(private, 0o700)
        self.env["XDG_RUNTIME_DIR"] = private
        if args.wine_prefix:
            self.env.update(WINEPREFIX=args.wine_prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        else:
            # The host keeps its browser cache under HOME: a home of the run's own, never the
            # tester's.
            self.env["HOME"] = os.path.join(self.folder, "home")
            os.makedirs(self.env["HOME"])
            for name in ("XDG_RUNTIME_DIR", "XDG_CACHE_HOME"):
                self.env.pop(name, None)

    def program(self, name):
        return name + self.args.exe_suffix

    def command(self, path, *arguments):
        return (["wine", path] if self.args.wine_prefix else [path]) + list(arguments)

    def start(self, path, *arguments, extra_env=None):
        log = open(os.path.join(self.folder, os.path.basename(path) + ".out"), "ab")
        env = dict(self.env, **(extra_env or {}))
        p = subprocess.Popen(self.command(path, *arguments), cwd=self.folder, env=env, stdout=log,
                             stderr=subprocess.STDOUT)
        self.processes.append(p)
        return p

    def dump(self):
        """The block's frame count and pixels (BGRA), or None while there is no block."""
        out = subprocess.run(self.command(self.args.block_dump, *self.names, "dump.bgra"), cwd=self.folder, env=self.env,
                             capture_output=True, timeout=60)
        if out.returncode != 0:
            return None
        frames = int(out.stdout.decode().split()[1])
        with open(os.path.join(self.folder, "dump.bgra"), "rb") as f:
            return frames, f.read()

    def close(self, keep):
        for p in self.processes:
            if p.poll() is None:
                p.kill()
                p.wait()
        if self.args.wine_prefix:
            # The prefix's session would stay on a display that ends with this test.
            subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True, timeout=60)
        else:
            for name in (self.names[0], "tvmutex." + self.names[1]):
                try:
                    os.unlink("/dev/shm/" + name)
                except OSError:
                    pass
        if keep:
            print(f"run folder kept: {self.folder}", file=sys.stderr)
        else:
            shutil.rmtree(self.folder, ignore_errors=True)


def start_xvfb(run):
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN_W}x{SCREEN_H}x24",
                             "-nolisten", "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    run.processes.append(xvfb)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 30
    while not number.endswith(b"\n"):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise Failure("Xvfb did not tell its display number within 30 s")
        if select.select([read_end], [], [], min(remaining, 1.0))[0]:
            chunk = os.read(read_end, 16)
            if not chunk:
                raise Failure("Xvfb ended at start")
            number += chunk
    os.close(read_end)
    return ":" + number.decode().strip()


def screenshot(run, display):
    path = os.path.join(run.folder, "screen.rgb")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-draw_mouse", "0", "-video_size",
                    f"{SCREEN_W}x{SCREEN_H}", "-i", display, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                    "rgb24", path], check=True, timeout=60, env=run.env)
    with open(path, "rb") as f:
        return f.read()


def window_titles(run, display):
    out = subprocess.run(["xwininfo", "-root", "-tree", "-display", display], capture_output=True, timeout=30)
    return [line for line in out.stdout.decode(errors="replace").splitlines() if "tv-viewer " in line]


def rgb_of(bgra):
    rgb = bytearray(len(bgra) // 4 * 3)
    rgb[0::3] = bgra[2::4]
    rgb[1::3] = bgra[1::4]
    rgb[2::3] = bgra[0::4]
    return bytes(rgb)


def find_frame(screen, frame):
    """Where the frame lies whole in the screenshot, as (x, y), or None."""
    row = FRAME_W * 3
    stride = SCREEN_W * 3
    first = frame[:row]
    for y in range(SCREEN_H - FRAME_H + 1):
        line = screen[y * stride:(y + 1) * stride]
        start = line.find(first)
        while start >= 0:
            if start % 3 == 0 and start + row <= stride:
                x = start // 3
                if all(screen[(y + r) * stride + start:(y + r) * stride + start + row] == frame[r * row:(r + 1) * row]
                       for r in range(FRAME_H)):
                    return x, y
            start = line.find(first, start + 1)
    return None


def wait_for(what, condition):
    deadline = time.monotonic() + DEADLINE_S
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.25)
    raise Failure(f"timed out waiting for {what}")


def check(run):
    args = run.args
    shutil.copy(os.path.join(args.bin, run.program("mirq-tv-host")), run.folder)
    shutil.copy(args.runtime, run.folder)
    with open(os.path.join(run.folder, "scenario.txt"), "w") as f:
        f.write(SCENARIO)
    if args.wine_prefix:
        # The prefix is this test's alone. A Wine session left from an earlier run keeps the
        # display of that run, which is gone: end it before starting on the new display.
        subprocess.run(["wineserver", "-k"], env=run.env, capture_output=True, timeout=60)
        subprocess.run(["wineserver", "-w"], env=run.env, capture_output=True, timeout=60)
    display = start_xvfb(run)
    run.env["DISPLAY"] = display
    viewer = os.path.join(args.bin, run.program("tv-viewer"))
    names = [f"--mapping={run.names[0]}", f"--mutex={run.names[1]}"]
    seconds = f"--seconds={args.viewer_seconds}"
    viewer_env = dict(item.split("=", 1) for item in args.viewer_env)
    if args.mode == "client":
        shown = run.start(viewer, run.program("mirq-tv-host"), "--video=abcdefghijk", seconds, *names,
                          extra_env=viewer_env)
        # Under Wine, a block-dump process that started the prefix's session before the viewer's
        # window existed was seen not to find the viewer's block at all: the window first.
        wait_for("the viewer's window", lambda: window_titles(run, display))
    else:
        # The viewer first: it waits for the block that the host makes.
        shown = run.start(viewer, seconds, *names, extra_env=viewer_env)
        wait_for("the viewer's window", lambda: window_titles(run, display))
        host = run.start(os.path.join(run.folder, run.program("mirq-tv-host")), "--test", *names)

    wait_for("the second paint in the block", lambda: (run.dump() or (0, b""))[0] >= 2)
    titles = wait_for("the viewer's title with 2 frames", lambda: [t for t in window_titles(run, display)
                                                                   if "frames 2," in t])
    screen = screenshot(run, display)
    frames, pixels = run.dump()
    if frames != 2:
        raise Failure(f"the block holds frame {frames}, not 2")
    where = find_frame(screen, rgb_of(pixels))
    if where is None:
        with open(os.path.join(run.folder, "expected.rgb"), "wb") as f:
            f.write(rgb_of(pixels))
        raise Failure("the screenshot does not show the block's frame (screen.rgb, expected.rgb: raw RGB "
                      f"{SCREEN_W}x{SCREEN_H} and {FRAME_W}x{FRAME_H})")
    if f"{run.names[0]}: playing, frames 2," not in titles[0]:
        raise Failure(f"the title lacks the block, the state or the frames: {titles[0]}")
    print(f"frame found at {where}; title: {titles[0].strip()}")

    if args.mode == "open":
        code = host.wait(timeout=DEADLINE_S)
        if code != 0:
            raise Failure(f"the test-mode host's exit code {code}")
        # The host it watched is gone: the title must say so, not go on showing "loaded".
        wait_for("the title saying that the host ended",
                 lambda: [t for t in window_titles(run, display) if "host ended" in t])
    code = shown.wait(timeout=DEADLINE_S + args.viewer_seconds)
    if code != 0:
        raise Failure(f"tv-viewer exit code {code}")
    # Into a file the status comes as lines, as on a terminal.
    with open(os.path.join(run.folder, os.path.basename(viewer) + ".out"), "rb") as f:
        status = f.read().decode(errors="replace")
    wanted = ["  frames 2  "] + (["host ended"] if args.mode == "open" else [])
    for text in wanted:
        if text not in status:
            raise Failure(f"the viewer's status lines lack {text!r}:\n{status}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="folder of mirq-tv-host and tv-viewer")
    parser.add_argument("--block-dump", required=True, help="the tv-block-dump test program")
    parser.add_argument("--runtime", required=True, help="the scripted runtime library")
    parser.add_argument("--exe-suffix", default="")
    parser.add_argument("--wine-prefix", help="run the Windows programs under Wine in this prefix")
    parser.add_argument("--mode", choices=["client", "open"], required=True)
    parser.add_argument("--viewer-seconds", type=int, default=30)
    parser.add_argument("--viewer-env", action="append", default=[], metavar="NAME=VALUE",
                        help="an environment variable for the viewer alone")
    args = parser.parse_args()
    run = Run(args)
    failed = True
    try:
        check(run)
        failed = False
    except (Failure, subprocess.SubprocessError, OSError) as e:
        print(f"FAILED: {e}", file=sys.stderr)
    finally:
        run.close(keep=failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
