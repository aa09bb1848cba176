#!/usr/bin/env python3
"""What every tool and command does alike, as GNU programs do: --help prints its usage ("Usage: ")
on standard output and exits 0, --version prints "<name> <version>" and exits 0 (the tools), "--"
ends the options, a bad command line is exit 2 with the reason on standard error alone, and the
viewer without a display says so and exits 1 instead of running invisibly (under Wine: with what
to do about it). Every script of scripts/ and bench/ answers --help with its usage and does
nothing else: no set-up, no build, no server; and an unknown option with exit 2 and a hint,
doing nothing at all.

  conventions_test.py --bin FOLDER --block-dump PROGRAM --version VERSION
                      [--exe-suffix .exe --wine-run WINE_RUN] [--source SOURCE_FOLDER]
"""
import argparse
import glob
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

TOOLS = ["tv-client", "tv-viewer", "tv-frame-to-png", "tv-video-client"]
# What a script must not start when it is only asked for its usage.
FORBIDDEN = ["cmake", "ctest", "ninja", "make", "apt-get", "dpkg", "dpkg-query", "sudo", "ffmpeg", "openssl",
             "wine", "wineserver", "python3", "chromium", "Xvfb"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--block-dump", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--exe-suffix", default="")
    parser.add_argument("--wine-run")
    parser.add_argument("--source")
    args = parser.parse_args()
    failures = []
    folder = tempfile.mkdtemp(prefix="tv-conventions-")
    env = dict(os.environ)

    def run(command, extra_env=None):
        return subprocess.run(command, cwd=folder, env=dict(env, **(extra_env or {})), capture_output=True,
                              timeout=120, stdin=subprocess.DEVNULL)

    def program(name):
        return args.block_dump if name == "tv-block-dump" else os.path.join(args.bin, name + args.exe_suffix)

    def tool(name, *arguments):
        return ([args.wine_run] if args.wine_run else []) + [program(name)] + list(arguments)

    def text(stream):
        return stream.decode(errors="replace").replace("\r\n", "\n")

    def expect(what, result, code, stdout_start=None, stderr_has=None, quiet_stdout=False, quiet_stderr=False):
        out, err = text(result.stdout), text(result.stderr)
        problems = []
        if result.returncode != code:
            problems.append(f"exit code {result.returncode}, not {code}")
        if stdout_start is not None and not out.startswith(stdout_start):
            problems.append(f"standard output {out[:120]!r} does not begin with {stdout_start!r}")
        if stderr_has is not None and stderr_has not in err:
            problems.append(f"standard error {err[:300]!r} does not say {stderr_has!r}")
        if quiet_stdout and out:
            problems.append(f"standard output is not empty: {out[:200]!r}")
        if quiet_stderr and err:
            problems.append(f"standard error is not empty: {err[:200]!r}")
        if problems:
            failures.append(f"{what}: " + "; ".join(problems))

    for name in TOOLS + ["tv-block-dump"]:
        expect(f"{name} --help", run(tool(name, "--help")), 0, stdout_start="Usage: " + name, quiet_stderr=True)
        expect(f"{name} --version", run(tool(name, "--version")), 0, stdout_start=f"{name} {args.version}\n",
               quiet_stderr=True)
        # After "--" a "--help" is an operand (a file or host that is not there), no request.
        result = run(tool(name, "--", "--help", "x"))
        if result.returncode == 0 or text(result.stdout).startswith("Usage:"):
            failures.append(f"{name} -- --help: read as --help (exit {result.returncode}): "
                            f"{text(result.stdout)[:120]!r}")

    # A bad command line: exit 2, the reason and the hint on standard error, nothing on standard
    # output, before anything starts.
    bad = [
        ("tv-client", ["host", "--volume=abc"], "--volume: 'abc'"),
        ("tv-viewer", ["host", "--volume=101"], "--volume: '101'"),
        ("tv-video-client", ["host", "--video=abcdefghijk", "--seconds=soon"], "--seconds: 'soon'"),
        ("tv-video-client", ["host", "--video=abcdefghijk", "--lang=1"], "--lang: '1'"),
        ("tv-video-client", ["host"], "--video is missing"),
        ("tv-frame-to-png", ["--size=3", "a", "b"], "unknown option '--size'"),
        ("tv-block-dump", ["a", "b"], "give MAPPING, MUTEX and OUT.bgra"),
    ]
    for name, arguments, reason in bad:
        result = run(tool(name, *arguments))
        expect(f"{name} {' '.join(arguments)}", result, 2, stderr_has=reason, quiet_stdout=True)
        expect(f"{name} {' '.join(arguments)}", result, 2, stderr_has=f"Try '{name} --help'.")

    if args.source:
        check_scripts(args.source, folder, failures)
        check_interrupted_test_run(args.source, folder, failures)
    # No display at all: natively the viewer must not run on a driver that shows nothing, and its
    # line is the first and only thing it says, with or without a display variable that names no
    # display, and without the XDG_RUNTIME_DIR that a fresh machine's session may lack; under
    # Wine, in a prefix of its own whose session starts without a display, it must say what to do.
    no_display = {k: v for k, v in env.items()
                  if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "XDG_RUNTIME_DIR")}
    prefix = os.path.join(folder, "prefix")
    if args.wine_run:
        no_display["TV_WINEPREFIX"] = prefix
    try:
        viewer = tool("tv-viewer", "--mapping=tv-conventions-none", "--mutex=tv-conventions-none", "--seconds=5")
        if args.wine_run:
            result = subprocess.run(viewer, cwd=folder, env=no_display, capture_output=True, timeout=240)
            expect("tv-viewer without a display", result, 1,
                   stderr_has="no display (cannot open the window, error 1400)")
            expect("tv-viewer without a display under Wine", result, 1, stderr_has="wineserver -k")
        else:
            # A display socket that cannot be there: a folder of this test's own.
            for what, extra in [("no display variable", {}),
                                ("a DISPLAY that names no display", {"DISPLAY": os.path.join(folder, "none") + ":0"})]:
                result = subprocess.run(viewer, cwd=folder, env=dict(no_display, **extra), capture_output=True,
                                        timeout=240)
                err = text(result.stderr)
                expect(f"tv-viewer with {what}", result, 1, stderr_has="no display")
                if not err.startswith("tv-viewer: no display") or err.count("\n") != 1:
                    failures.append(f"tv-viewer with {what}: its line is not all it says: {err[:300]!r}")
    finally:
        if args.wine_run:
            subprocess.run(["wineserver", "-k"], env=dict(no_display, WINEPREFIX=prefix), capture_output=True,
                           timeout=60)
        shutil.rmtree(folder, ignore_errors=True)
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


def check_scripts(source, folder, failures):
    """Each script's --help, with every command it could set up or build with replaced by one that
    only notes that it ran."""
    shims = os.path.join(folder, "shims")
    os.mkdir(shims)
    ran = os.path.join(folder, "ran")
    for name in FORBIDDEN:
        path = os.path.join(shims, name)
        with open(path, "w") as f:
            f.write(f'#!/bin/sh\necho "{name} $*" >> "{ran}"\nexit 1\n')
        os.chmod(path, stat.S_IRWXU)
    env = dict(os.environ, PATH=shims + os.pathsep + os.environ.get("PATH", ""))
    scripts = sorted(glob.glob(os.path.join(source, "scripts", "*.sh")) +
                     glob.glob(os.path.join(source, "bench", "*.sh")))
    if len(scripts) < 5:
        failures.append(f"only {len(scripts)} scripts found in {source}")
    for script in scripts:
        name = os.path.relpath(script, source)
        for option in ("--help", "-h"):
            if os.path.exists(ran):
                os.remove(ran)
            result = subprocess.run(["bash", script, option], cwd=folder, env=env, capture_output=True,
                                    timeout=60, stdin=subprocess.DEVNULL)
            out = result.stdout.decode(errors="replace")
            problems = []
            if result.returncode != 0:
                problems.append(f"exit code {result.returncode}")
            if not out.startswith("Usage: "):
                problems.append(f"standard output does not begin with 'Usage: ': {out[:160]!r}")
            if result.stderr:
                problems.append(f"standard error: {result.stderr[:300]!r}")
            if os.path.exists(ran):
                with open(ran) as f:
                    problems.append("it ran " + "; ".join(f.read().splitlines()))
            if problems:
                failures.append(f"{name} {option}: " + ", ".join(problems))
        # An option that no script knows: exit 2 at once with the hint, before any set-up, build
        # or file (a build log named after the option, say).
        if os.path.exists(ran):
            os.remove(ran)
        out_folder = os.path.join(source, "out")
        before = set(os.listdir(out_folder)) if os.path.isdir(out_folder) else set()
        result = subprocess.run(["bash", script, "--bogus"], cwd=folder, env=env, capture_output=True, timeout=60,
                                stdin=subprocess.DEVNULL)
        err = result.stderr.decode(errors="replace")
        problems = []
        if result.returncode != 2:
            problems.append(f"exit code {result.returncode}, not 2")
        if result.stdout:
            problems.append(f"standard output: {result.stdout[:200]!r}")
        if f"Try '{name} --help'." not in err:
            problems.append(f"standard error does not say \"Try '{name} --help'.\": {err[:300]!r}")
        if os.path.exists(ran):
            with open(ran) as f:
                problems.append("it ran " + "; ".join(f.read().splitlines()))
        made = sorted(entry for entry in set(os.listdir(out_folder)) - before if "bogus" in entry) \
            if os.path.isdir(out_folder) else []
        if made:
            problems.append(f"it made {made} in out/")
        if problems:
            failures.append(f"{name} --bogus: " + ", ".join(problems))


# A stand-in for ctest: what tests make (a shared-memory name, a temporary folder, children, one
# of which ignores the signals), then it runs until it is stopped.
FAKE_CTEST = """#!/bin/bash
name=tv-interrupted-run-$$
echo made > /dev/shm/$name
mkdir "$TMPDIR/made-by-a-test"
sleep 300 &
echo $! >> "$MARKS/pids"
( trap '' INT TERM HUP; exec sleep 301 ) &
echo $! >> "$MARKS/pids"
echo $$ >> "$MARKS/pids"
echo "$name" > "$MARKS/shm"
echo "$TMPDIR" > "$MARKS/tmpdir"
touch "$MARKS/ready"
wait
"""


def check_interrupted_test_run(source, folder, failures):
    """scripts/test.sh stopped by SIGTERM in the middle of a suite: every process of the suite
    ends, and what its tests made is gone (the builds are stand-ins that do nothing)."""
    shims = os.path.join(folder, "run-shims")
    marks = os.path.join(folder, "marks")
    os.mkdir(shims)
    os.mkdir(marks)
    # The machine counts as set up: the run installs nothing.
    installed = "#!/bin/sh\necho 'install ok installed'\n"
    foreign = "#!/bin/sh\necho i386\n"
    refuse = "#!/bin/sh\necho \"$0: not in this test\" >&2\nexit 1\n"
    for name, body in [("cmake", "#!/bin/sh\nexit 0\n"), ("ctest", FAKE_CTEST), ("dpkg-query", installed),
                       ("dpkg", foreign), ("apt-get", refuse), ("sudo", refuse)]:
        with open(os.path.join(shims, name), "w") as f:
            f.write(body)
        os.chmod(os.path.join(shims, name), stat.S_IRWXU)
    env = {k: v for k, v in os.environ.items() if k != "TV_TEST_OWN_SHM"}
    env.update(PATH=shims + os.pathsep + os.environ.get("PATH", ""), MARKS=marks, TV_TEST_GRACE_SECONDS="2",
               TMPDIR=folder)
    run = subprocess.Popen(["bash", os.path.join(source, "scripts", "test.sh")], cwd=folder, env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    pids = []
    try:
        deadline = time.monotonic() + 120
        while not os.path.exists(os.path.join(marks, "ready")):
            if run.poll() is not None or time.monotonic() > deadline:
                failures.append("scripts/test.sh never reached the tests: " + run.stdout.read().decode()[-2000:])
                return
            time.sleep(0.1)
        with open(os.path.join(marks, "pids")) as f:
            pids = [int(line) for line in f]
        with open(os.path.join(marks, "shm")) as f:
            shm = f.read().strip()
        with open(os.path.join(marks, "tmpdir")) as f:
            tmpdir = f.read().strip()
        run.send_signal(signal.SIGTERM)
        try:
            out, _ = run.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            failures.append("scripts/test.sh did not end within 60 s of SIGTERM")
            return
        if run.returncode != 143:
            failures.append(f"interrupted scripts/test.sh: exit code {run.returncode}, not 143:\n{out.decode()}")
        alive = [pid for pid in pids if process_lives(pid)]
        if alive:
            failures.append(f"interrupted scripts/test.sh left its tests' processes {alive} running")
        if os.path.exists(tmpdir):
            failures.append(f"interrupted scripts/test.sh left its tests' folder {tmpdir}")
        if os.path.exists(os.path.join("/dev/shm", shm)) and os.geteuid() == 0:
            failures.append(f"interrupted scripts/test.sh left the shared-memory name {shm}")
    finally:
        if run.poll() is None:
            run.kill()
        for pid in pids:
            if process_lives(pid):
                os.kill(pid, signal.SIGKILL)


def process_lives(pid):
    """True while `pid` runs (a zombie that only waits to be reaped has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


if __name__ == "__main__":
    sys.exit(main())
