#!/usr/bin/env python3
"""What every tool and command does alike: --help prints its usage and exits 0, --version prints
"<name> <version>" and exits 0 (the tools), and the viewer without a display says so and exits 1
instead of running invisibly (under Wine: with what to do about it).

  conventions_test.py --bin FOLDER --version VERSION [--exe-suffix .exe --wine-run WINE_RUN]
                      [--source SOURCE_FOLDER]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

TOOLS = ["tv-client", "tv-viewer", "tv-frame-to-png", "tv-video-client", "tv-block-dump"]
# The commands of scripts/ whose --help is checked; none of them sets anything up or builds for it.
SCRIPTS = ["demo.sh", "play.sh", "fuzz.sh", "build.sh"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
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

    def tool(name, *arguments):
        path = os.path.join(args.bin, name + args.exe_suffix)
        return ([args.wine_run] if args.wine_run else []) + [path] + list(arguments)

    def expect(what, result, code, stdout_start=None, stderr_has=None):
        out = result.stdout.decode(errors="replace").replace("\r\n", "\n")
        err = result.stderr.decode(errors="replace")
        problems = []
        if result.returncode != code:
            problems.append(f"exit code {result.returncode}, not {code}")
        if stdout_start is not None and not out.startswith(stdout_start):
            problems.append(f"standard output {out[:120]!r} does not begin with {stdout_start!r}")
        if stderr_has is not None and stderr_has not in err:
            problems.append(f"standard error {err[:300]!r} does not say {stderr_has!r}")
        if problems:
            failures.append(f"{what}: " + "; ".join(problems))

    for name in TOOLS:
        expect(f"{name} --help", run(tool(name, "--help")), 0, stdout_start="usage: " + name)
        expect(f"{name} --version", run(tool(name, "--version")), 0, stdout_start=f"{name} {args.version}\n")
    if args.source:
        for name in SCRIPTS:
            path = os.path.join(args.source, "scripts", name)
            expect(f"scripts/{name} --help", run(["bash", path, "--help"]), 0, stdout_start="")
            result = run(["bash", path, "--help"])
            if result.returncode == 0 and b"sage" not in result.stdout:
                failures.append(f"scripts/{name} --help prints no usage: {result.stdout[:200]!r}")
    # No display at all: natively the viewer must not run on a driver that shows nothing; under
    # Wine, in a prefix of its own whose session starts without a display, it must say what to do.
    no_display = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
    prefix = os.path.join(folder, "prefix")
    if args.wine_run:
        no_display["TV_WINEPREFIX"] = prefix
    try:
        result = subprocess.run(tool("tv-viewer", "--mapping=tv-conventions-none", "--mutex=tv-conventions-none",
                                     "--seconds=5"), cwd=folder, env=no_display, capture_output=True, timeout=240)
        expect("tv-viewer without a display", result, 1,
               stderr_has="no display" + (" (cannot open the window, error 1400)" if args.wine_run else ""))
        if args.wine_run:
            expect("tv-viewer without a display under Wine", result, 1, stderr_has="wineserver -k")
    finally:
        if args.wine_run:
            subprocess.run(["wineserver", "-k"], env=dict(no_display, WINEPREFIX=prefix), capture_output=True,
                           timeout=60)
        shutil.rmtree(folder, ignore_errors=True)
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
