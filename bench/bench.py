#!/usr/bin/env python3
"""Runs every benchmark of the host and prints one table (Markdown) of what it measured.

Usage: bench.py [--quick] [--runs N] [--skip-win32] [--only PARTS] [--record] [--json OUT.json] [--markdown OUT.md]
(--record: the table into docs/bench.json and docs/bench.md, where the one it replaces stays as
the previous, and the figures that the other pages quote from it; see bench/figures.py)

Called by scripts/bench.sh after both targets are built. Each figure is min / median / max over
repetitions made in this run; compared figures are measured side by side in the same run.
CPU and wake-ups of processes are read from /proc (schedstat: nanoseconds on a CPU; status:
context switches), for a Windows executable under Wine from its Linux process. A figure that
cannot be measured here says why instead of showing a number. Nothing here judges a figure.
"""
import argparse
import datetime
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import figures  # noqa: E402  (the recorded tables: runs, load and steal, docs/bench.json)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NATIVE = os.path.join(ROOT, "build", "native")
WIN32 = os.path.join(ROOT, "build", "win32")
WINE_RUN = os.path.join(WIN32, "wine-run.sh")
LOOP_PERIOD_MS = 5.0
HOST_FRAME_RATE = 24
# Every part runs this many times in one --record; a row gives its values over all of them and
# each run's median, so that runs which disagree show as a spread rather than as one figure.
RUNS = 3


# ---- figures -----------------------------------------------------------------------------

class Table:
    """Rows of figures, each with the machine's load and steal over its own window: from the
    first measurement after the rows before it (begin) to the row itself."""

    def __init__(self):
        self.rows = []
        self.window = None

    def begin(self):
        """A measurement starts: the window of the rows it makes starts here, unless one is open."""
        if self.window is None or self.window_closed:
            self.window = figures.Window()
            self.window_closed = False

    def state(self):
        if self.window is None:
            self.begin()
        self.window_closed = True
        return self.window.state()

    def add(self, section, figure, target, runtime, unit, samples, what, ratio=None, note=None, runs=None):
        """One row; `samples` is a list (min / median / max over it), or a string saying why
        the figure was not measured. `ratio` is (text, list of per-repetition ratios). `runs`
        gives the samples split by run, where the row's values come from several."""
        row = {"section": section, "figure": figure, "target": target, "runtime": runtime,
               "unit": unit, "what": what}
        if isinstance(samples, str):
            row["not_measured"] = samples
        else:
            samples = [s for s in samples if s is not None]
            if not samples:
                row["not_measured"] = "not measured: the run gave no samples (its error is above the table)"
            else:
                row.update(summary(samples))
                row["samples"] = samples
                runs = [[s for s in r if s is not None] for r in runs or [samples]]
                row["run_medians"] = [statistics.median(r) for r in runs if r]
        if ratio is not None:
            text, values = ratio
            values = [v for v in values if v is not None]
            if values:
                row["ratio"] = dict(summary(values), of=text)
                row["ratio_samples"] = values
        if note:
            row["note"] = note
        self.append(row)

    def append(self, row):
        row.update(self.state())
        self.rows.append(row)

    def not_measured(self, section, figure, target, runtime, why, what):
        self.add(section, figure, target, runtime, "", "not measured: " + why, what)


summary = figures.summary
percentile = figures.percentile


def percentiles(values):
    """A distribution's row: p50 / p99 / max in place of min / median / max."""
    return {"n": len(values), "p50": percentile(values, 50), "p99": percentile(values, 99),
            "max": max(values) if values else None, "samples": list(values),
            "run_medians": [percentile(values, 50)]}


fmt = figures.fmt


# ---- processes, from /proc ------------------------------------------------------------------

def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


CLOCK_TICK_NS = 1e9 / os.sysconf("SC_CLK_TCK")


def cpu_ns(pid):
    """Nanoseconds that every live thread of `pid` has spent on a CPU, its context switches, and
    the process's whole CPU time in clock ticks (as ns), which keeps the time of threads that
    have ended."""
    total, switches = 0, 0
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return None
    for tid in tasks:
        stat = read("/proc/%d/task/%s/schedstat" % (pid, tid))
        status = read("/proc/%d/task/%s/status" % (pid, tid))
        if stat is None or status is None:
            continue
        total += int(stat.split()[0])
        for line in status.splitlines():
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                switches += int(line.split()[1])
    process = read("/proc/%d/stat" % pid)
    ticks = None
    if process is not None:
        fields = process.rsplit(")", 1)[-1].split()
        ticks = (int(fields[11]) + int(fields[12])) * CLOCK_TICK_NS  # utime and stime
    return total, switches, ticks


def cpu_delta_ns(a, b):
    """A process's CPU between two cpu_ns readings: the threads' own clocks, unless threads that
    ended in between took time with them, which the process's tick count still holds."""
    threads = b[0] - a[0]
    if a[2] is not None and b[2] is not None:
        ticks = b[2] - a[2]
        if ticks - threads > 2 * CLOCK_TICK_NS:
            return ticks
    return max(threads, 0)


def pss_kib(pid):
    text = read("/proc/%d/smaps_rollup" % pid)
    if text is None:
        return 0
    for line in text.splitlines():
        if line.startswith("Pss:"):
            return int(line.split()[1])
    return 0


def uss_kib(pid):
    """Private pages (clean and dirty) of a process: what it alone holds."""
    text = read("/proc/%d/smaps_rollup" % pid) or ""
    return sum(int(line.split()[1]) for line in text.splitlines()
               if line.startswith(("Private_Clean:", "Private_Dirty:")))


def all_pids():
    return [int(p) for p in os.listdir("/proc") if p.isdigit()]


def cmdline(pid):
    text = read("/proc/%d/cmdline" % pid)
    return text.replace("\0", " ") if text else ""


def parent(pid):
    text = read("/proc/%d/stat" % pid)
    if not text:
        return None
    return int(text[text.rindex(")") + 2:].split()[1])


def descendants(root):
    children = {}
    for pid in all_pids():
        p = parent(pid)
        if p is not None:
            children.setdefault(p, []).append(pid)
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        for child in children.get(pid, []):
            out.append(child)
            todo.append(child)
    return out


def browser_pids(target, host, folder):
    """Chromium's processes: natively every process below the host; under Wine every process
    below the runtime's watchdog, which runs from the run folder."""
    if not target.win:
        return descendants(host)
    return [p for watchdog in watchdog_pids(folder) for p in descendants(watchdog)]


def watchdog_pids(folder):
    """Under Wine, the Chromium runtime's watchdog (which also relays the DevTools traffic and
    decodes the frames): a Linux process of the stand-in's, neither the host's nor Chromium's."""
    out, mark = [], os.path.basename(folder)
    for pid in all_pids():
        # Wine may name the program by its DOS path: the folder's unique name finds it.
        program = cmdline(pid).split(" ", 1)[0]
        if "tv-chromium-watchdog" in program and mark in program:
            out.append(pid)
    return out


# Chromium's processes by what they do; bench rows split Chromium's CPU by these.
CHROMIUM_ROLES = ("browser", "renderer", "gpu", "network", "other")


def chromium_role(pid):
    """What one of Chromium's processes does, from its command line: the browser process has
    no --type; utility processes go by their service (only the network one matters here).
    Chromium rewrites its children's command lines into one space-separated string."""
    args = re.split(r"[\0 ]", read("/proc/%d/cmdline" % pid) or "")
    kind = next((a[len("--type="):] for a in args if a.startswith("--type=")), None)
    if kind is None:
        program = os.path.basename(args[0].replace("\\", "/"))
        return "browser" if program.startswith("chrom") else "other"
    if kind == "utility":
        service = next((a for a in args if a.startswith("--utility-sub-type=")), "")
        return "network" if "network" in service.lower() else "other"
    return {"renderer": "renderer", "gpu-process": "gpu"}.get(kind, "other")


def find_processes(texts):
    """The live processes whose command lines contain each of `texts`, in one pass over /proc."""
    found = {}
    for pid in all_pids():
        line = cmdline(pid)
        for text in texts:
            if text not in found and text in line and "tv-bench-host" not in line:
                found[text] = pid
    return found


def find_process(text):
    """The live process whose command line contains `text` (a name unique to this run)."""
    for pid in all_pids():
        line = cmdline(pid)
        if text in line and "tv-bench-host" not in line and read("/proc/%d/stat" % pid):
            return pid
    return None


def wineserver_pid():
    """The wineserver of the build's Wine prefix: its working folder is the server folder
    named after the prefix's device and inode."""
    try:
        st = os.stat(os.path.join(WIN32, "wineprefix"))
    except OSError:
        return None
    server = "server-%x-%x" % (st.st_dev, st.st_ino)
    for pid in all_pids():
        try:
            if os.readlink("/proc/%d/cwd" % pid).endswith(server) and "wineserver" in cmdline(pid):
                return pid
        except OSError:
            continue
    return None


class Sampler:
    """CPU (% of one core) and wake-ups per second of a set of processes over windows."""

    def __init__(self, pids_fn):
        self.pids_fn = pids_fn

    def take(self):
        snap = {}
        for pid in self.pids_fn():
            got = cpu_ns(pid)
            if got is not None:
                snap[pid] = got
        return time.monotonic(), snap

    @staticmethod
    def between(a, b):
        (t0, s0), (t1, s1) = a, b
        seconds = t1 - t0
        if not any(p in s0 for p in s1):
            return None, None  # nothing to measure: no process was there at both ends
        ns = sum(cpu_delta_ns(s0[p], s1[p]) for p in s1 if p in s0)
        sw = sum(s1[p][1] - s0[p][1] for p in s1 if p in s0)
        return 100.0 * ns / 1e9 / seconds, sw / seconds


# ---- the benchmark programs' output ----------------------------------------------------------

def json_events(stream):
    """The JSON objects among the lines that a benchmark program writes, one per line."""
    for line in stream:
        line = line.strip()
        if line.startswith("{"):
            yield json.loads(line)


def write_tables(info, started, rows, json_path, markdown_path, record_as=None, notes=None):
    """The end of a benchmark script's run: its table in Markdown on stdout and in
    `markdown_path`, its rows as JSON in `json_path` (every repetition's value); with
    `record_as`, the table also goes into docs/bench.json and docs/bench.md under that name."""
    run = info.pop("window", None)
    info.update(load_end=os.getloadavg(), seconds=time.monotonic() - started)
    if run is not None:
        info["steal"] = run.state()["steal"]
    table = {"machine": info, "rows": rows}
    if notes:
        table["notes"] = notes
    text = figures.render(table)
    for path, body in ((json_path, json.dumps(table, indent=1)), (markdown_path, text)):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(body + "\n")
    sys.stdout.write(text)
    if record_as:
        figures.record(record_as, table)


def run_parts(runs, measure):
    """`measure(table)` `runs` times, each into a table of its own, merged row by row."""
    tables = []
    for n in range(runs):
        if runs > 1:
            log("run %d of %d" % (n + 1, runs))
        table = Table()
        measure(table)
        tables.append(table.rows)
    return figures.merge_runs(tables)


# ---- running the host -----------------------------------------------------------------------

class Target:
    def __init__(self, name):
        self.name = name
        self.win = name == "win32"
        build = WIN32 if self.win else NATIVE
        self.bin = os.path.join(build, "bin")
        self.host = "mirq-tv-host.exe" if self.win else "mirq-tv-host"
        self.runtime_lib = "libcef.dll" if self.win else "libcef.so"
        self.runtimes = os.path.join(build, "runtimes")

    def program(self, name):
        return os.path.join(self.bin, name + (".exe" if self.win else ""))

    def command(self, program, args):
        return ([WINE_RUN] if self.win else []) + [program] + args

    def path(self, unix_path):
        return "Z:" + unix_path.replace("/", "\\") if self.win else unix_path

    def available(self):
        if not os.path.exists(self.program("tv-bench-host")):
            return "the %s build has no tv-bench-host" % self.name
        if self.win and shutil.which("wine") is None:
            return "Wine is not installed"
        return None


class Work:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tv-bench-%d-" % os.getpid())
        self.count = 0

    def folder(self, target, runtime, scenario=None):
        self.count += 1
        folder = os.path.join(self.root, "run%d" % self.count)
        os.makedirs(folder)
        # The browser's cache folder comes from HOME, which each run brings along.
        os.makedirs(os.path.join(folder, "home", ".cache"), mode=0o700)
        shutil.copy(os.path.join(target.bin, target.host), folder)
        shutil.copy(os.path.join(target.runtimes, runtime, target.runtime_lib), folder)
        # Under Wine the Chromium runtime starts Chromium through its Linux watchdog beside it.
        watchdog = os.path.join(target.runtimes, runtime, "tv-chromium-watchdog")
        if target.win and os.path.exists(watchdog):
            shutil.copy(watchdog, folder)
        if scenario is not None:
            with open(os.path.join(folder, "scenario.txt"), "w") as f:
                f.write(scenario)
        return folder

    def names(self):
        self.count += 1
        return "tv-bench-%d-%d" % (os.getpid(), self.count)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def environment(folder, extra=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "TV_CHROMIUM_"))}
    env["HOME"] = os.path.join(folder, "home")
    # The Windows host's cache folder lies in its temporary folder: the run's own.
    temp = os.path.join(folder, "home", "temp")
    os.makedirs(temp, exist_ok=True)
    env["TMP"] = env["TEMP"] = "Z:" + temp.replace("/", "\\")
    env["LC_ALL"] = "C"
    env.update(extra or {})
    return env


def drive(work, target, folder, mode, args, windows=0, window_s=0.0, chromium=False, env=None,
          sample_on="ready", floor_clip=None):
    """Runs tv-bench-host; while it holds the host, samples the host (and Chromium's processes
    or the wineserver) over `windows` windows; with `floor_clip`, also one ffmpeg decoding that
    clip at the same time (the floor, in the same windows). Returns (events, samples)."""
    names = work.names()
    command = target.command(target.program("tv-bench-host"),
                             [mode, "--host=" + target.path(os.path.join(folder, target.host)),
                              "--folder=" + target.path(folder), "--names=" + names] + args)
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=env or environment(folder))
    events, samples = {}, {"host": [], "browser": [], "wineserver": [], "browser_pss_mib": [], "browser_uss_mib": []}
    for event in json_events(proc.stdout):
        events[event["event"]] = event
        if event["event"] == sample_on and windows > 0:
            host = find_process("--mapping=" + names)
            if host is None:
                sys.stderr.write("bench: the host's process (--mapping=%s) was not found\n" % names)
                break
            server = wineserver_pid() if target.win else None
            samplers = {"host": Sampler(lambda: [host])}
            if chromium:
                samplers["browser"] = Sampler(lambda: browser_pids(target, host, folder))
                for role in CHROMIUM_ROLES:
                    samplers["chromium " + role] = Sampler(
                        lambda role=role: [p for p in browser_pids(target, host, folder) if chromium_role(p) == role])
            if chromium and target.win:
                samplers["relay"] = Sampler(lambda: watchdog_pids(folder))
            if server:
                samplers["wineserver"] = Sampler(lambda: [server])
            floor = ffmpeg_decode(floor_clip) if floor_clip else None
            if floor is not None:
                samplers["floor"] = Sampler(lambda: [floor.pid])
            time.sleep(0.3)  # past the hand-over from start-up to the steady state
            last = {k: s.take() for k, s in samplers.items()}
            for _ in range(windows):
                time.sleep(window_s)
                now = {k: s.take() for k, s in samplers.items()}
                for k in samplers:
                    samples.setdefault(k, []).append(Sampler.between(last[k], now[k]))
                if chromium:
                    pids = browser_pids(target, host, folder)
                    samples["browser_pss_mib"].append(sum(pss_kib(p) for p in pids) / 1024.0 if pids else None)
                    samples["browser_uss_mib"].append(sum(uss_kib(p) for p in pids) / 1024.0 if pids else None)
                last = now
            if floor is not None:
                floor.kill()
                floor.wait()
    proc.wait()
    if proc.returncode != 0:
        sys.stderr.write("bench: tv-bench-host %s failed: %s\n" % (mode, proc.stderr.read().strip()[-400:]))
    return events, samples


# ---- the figures ------------------------------------------------------------------------------

def program_figures(target, program, args, env=None):
    """Runs one of bench/'s programs that print their figures as one JSON object: (the object,
    None), or (None, why) when it failed."""
    run = subprocess.run(target.command(program, args), capture_output=True, text=True, env=env)
    if run.returncode != 0:
        name = os.path.splitext(os.path.basename(program))[0]
        return None, "%s failed: %s" % (name, run.stderr.strip()[-300:])
    return json.loads(run.stdout[run.stdout.index("{"):]), None


def frame_path(table, target, repetitions, stress_s):
    table.begin()
    why = target.available()
    program = target.program("tv-bench-frame-path")
    out = None
    if why is None:
        out, why = program_figures(target, program, [str(repetitions), str(stress_s)])
    ids = ["memcpy_warm", "on_paint_warm", "memcpy_cold", "on_paint_cold", "large_copy_gbps", "frame_limit",
           "client_read", "client_memcpy", "client_read_cold", "client_memcpy_cold", "bare_mutex_lock_unlock",
           "mutex_lock_unlock", "session_lock_unlock", "scripted_fill"]
    if out is None:
        for i in ids:
            table.not_measured("1-2 frame path", i, target.name, "-", why, "")
        return
    f = {x["id"]: x for x in out["figures"]}

    def ratio(a, b):
        return [x / y for x, y in zip(f[a]["samples"], f[b]["samples"])]

    def row(section, i, ratio_of=None):
        table.add(section, i, target.name, "-", f[i]["unit"], f[i]["samples"], f[i]["what"],
                  ratio=(ratio_of, ratio(i, ratio_of.split(" / ")[1])) if ratio_of else None)

    row("1 frame path", "memcpy_warm")
    row("1 frame path", "on_paint_warm", "on_paint_warm / memcpy_warm")
    row("1 frame path", "memcpy_cold")
    row("1 frame path", "on_paint_cold", "on_paint_cold / memcpy_cold")
    row("1 frame path", "large_copy_gbps")
    row("1 frame path", "frame_limit")
    table.add("1 frame path", "on_paint_cold vs limit", target.name, "-", "ratio", ratio("on_paint_cold", "frame_limit"),
              "on_paint_cold divided by frame_limit, repetition by repetition")
    row("2 client", "client_memcpy")
    row("2 client", "client_read", "client_read / client_memcpy")
    row("2 client", "client_memcpy_cold")
    row("2 client", "client_read_cold", "client_read_cold / client_memcpy_cold")
    # Linux only: a Windows section cannot shrink, so the copy there is a plain memcpy under the
    # mutex, and the named mutex is the kernel's (Wine's server's) own, with nothing around it.
    linux_only = "Windows sections cannot shrink, so the copy has no slow path and the lock " \
                 "no check around the OS's mutex"
    for i, of in (("client_read_slow", "client_read_slow / client_memcpy"),
                  ("client_read_slow_cold", "client_read_slow_cold / client_memcpy_cold"),
                  ("system_call", None)):
        if i in f:
            row("2 client", i, of)
        else:
            table.not_measured("2 client", i, target.name, "-", linux_only, "")
    # The lock beside what it is measured against in the same process and run: one system call
    # natively (the lock makes none), the named mutex's own round trips under Wine (the floor).
    floor = "system_call" if "system_call" in f else "bare_mutex_lock_unlock"
    row("2 client", "bare_mutex_lock_unlock")
    row("2 client", "mutex_lock_unlock")
    row("2 client", "session_lock_unlock", "session_lock_unlock / " + floor)
    for i in ("shrink_whole", "shrink_lost", "shrink_cycles_per_s"):
        if i in f:
            row("2 client", i)
        elif stress_s > 0:
            table.not_measured("2 client", i, target.name, "-", "Windows sections cannot shrink", "")
    row("4 painting", "scripted_fill")


def session_close(table, work, target, repetitions):
    """tv-bench-close: a session's close, and the last one's with the removal of what its hosts
    left, in a cache place of the run's own."""
    table.begin()
    ids = ["session_close", "last_session_close"]
    program = target.program("tv-bench-close")
    why = target.available() or (None if os.path.exists(program) else "the %s build has no tv-bench-close"
                                 % target.name)
    out = None
    if why is None:
        folder = tempfile.mkdtemp(prefix="close-%s-" % target.name, dir=work.root)
        os.makedirs(os.path.join(folder, "home"))
        out, why = program_figures(target, program, [str(repetitions)], environment(folder))
    if out is None:
        for i in ids:
            table.not_measured("2 client", i, target.name, "-", why, "")
        return
    for f in out["figures"]:
        table.add("2 client", f["id"], target.name, "-", f["unit"], f["samples"], f["what"])


# A folder shaped like the runtime's distribution (docs/deploy-windows.md lists its files), with
# synthetic bytes of about the real files' sizes: what a host folder is laid out from in a game.
RUNTIME_SHAPE = (("libcef.dll", 128 << 20), ("chrome_elf.dll", 3 << 19), ("d3dcompiler_47.dll", 4 << 20),
                 ("libEGL.dll", 1 << 19), ("libGLESv2.dll", 8 << 20), ("vk_swiftshader.dll", 5 << 20),
                 ("vk_swiftshader_icd.json", 106), ("vulkan-1.dll", 1 << 20), ("snapshot_blob.bin", 3 << 18),
                 ("v8_context_snapshot.bin", 5 << 17), ("resources.pak", 10 << 20),
                 ("chrome_100_percent.pak", 3 << 18), ("chrome_200_percent.pak", 1 << 20), ("icudtl.dat", 10 << 20),
                 ("en-US.pak", 1 << 19), ("mirq-tv-host.exe", 1 << 20))


def runtime_shaped(folder):
    os.makedirs(folder)
    for name, size in RUNTIME_SHAPE:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(b"\x5a" * size)
    return sum(size for _, size in RUNTIME_SHAPE)


def host_folders(table, work, target, repetitions):
    """tv-bench-host-folder: a host folder laid out from a folder shaped like the runtime's
    distribution and removed, with hard links (a parent on the shipped folder's file system) and
    with copies (a parent in /dev/shm, a RAM file system, so that the disk's own writing stays
    out); with links also the removal beside a process that runs from another folder of the same
    files, the sweep after it, and both among 5,000 folders of another copy."""
    table.begin()
    modes = (("links", ["host_folder_prepare", "host_folder_remove", "host_folder_remove_beside_running",
                        "host_folder_sweep", "host_folder_prepare_among_5000", "host_folder_remove_among_5000"]),
             ("copies", ["host_folder_prepare", "host_folder_remove"]))
    program = target.program("tv-bench-host-folder")
    why = target.available() or (None if os.path.exists(program) else "the %s build has no tv-bench-host-folder"
                                 % target.name)
    folder = tempfile.mkdtemp(prefix="folders-%s-" % target.name, dir=work.root)
    shipped = os.path.join(folder, "shipped")
    size = runtime_shaped(shipped) if why is None else 0
    for mode, ids in modes:
        out = None
        parent = os.path.join(folder, "tvs") if mode == "links" else tempfile.mkdtemp(prefix="tv-bench-copies-",
                                                                                      dir="/dev/shm")
        os.makedirs(parent, mode=0o700, exist_ok=True)
        if why is None:
            os.makedirs(os.path.join(folder, "home"), exist_ok=True)
            out, failed = program_figures(target, program, [target.path(shipped), target.path(parent), str(repetitions)],
                                          environment(folder))
            if failed:
                log(failed)
        if mode == "copies":
            shutil.rmtree(parent, ignore_errors=True)
        label = "" if mode == "links" else " (copies)"
        if out is None:
            for i in ids:
                table.not_measured("2 client", i + label, target.name, "-", why or "tv-bench-host-folder failed", "")
            continue
        f = {x["id"]: x for x in out["figures"]}
        shape = ", from a folder shaped like the runtime's distribution (%d files, %.0f MiB), with %s" % (
            len(RUNTIME_SHAPE), size / 1048576.0, "hard links" if mode == "links" else "copies into a RAM file system")
        for i in ids:
            table.add("2 client", i + label, target.name, "-", f[i]["unit"], f[i]["samples"], f[i]["what"] + shape)


def crash_to_gone(table, work, target, repetitions, tvs=4):
    """tv-bench-crash: a game with `tvs` TVs beside the scripted runtime killed, then looked at
    until nothing of it is left: alone (its hosts' own take-back) and with the next copy started
    at once (its last close), in places of the run's own."""
    table.begin()
    ids = ["crash_hosts_ended", "crash_names_gone", "crash_all_gone_next_copy", "next_copy_run"]
    program = target.program("tv-bench-crash")
    why = target.available() or (None if os.path.exists(program) else "the %s build has no tv-bench-crash"
                                 % target.name)
    out = None
    if why is None:
        folder = tempfile.mkdtemp(prefix="crash-%s-" % target.name, dir=work.root)
        shipped = os.path.join(folder, "shipped")
        os.makedirs(shipped)
        shutil.copy(os.path.join(target.bin, target.host), shipped)
        shutil.copy(os.path.join(target.runtimes, "scripted", target.runtime_lib), shipped)
        parent = os.path.join(folder, "tvs")
        os.makedirs(parent, mode=0o700)
        temp = os.path.join(folder, "home", "tmp")
        os.makedirs(temp, mode=0o700)
        out, why = program_figures(target, program, [target.path(shipped), target.path(parent), str(tvs),
                                                     str(repetitions)], environment(folder, {"TMPDIR": temp}))
    if out is None:
        for i in ids:
            table.not_measured("2 client", i, target.name, "scripted", why, "")
        return
    for f in out["figures"]:
        table.add("2 client", f["id"], target.name, "scripted", f["unit"], f["samples"], f["what"])


def google_benchmarks(table, repetitions):
    """The native Google Benchmark programs of bench/ (micro figures of the host's own code)."""
    table.begin()
    program = os.path.join(NATIVE, "bin", "tv_benchmarks")
    if not os.path.exists(program):
        table.not_measured("8 host code", "tv_benchmarks", "native", "-", "tv_benchmarks is not built", "")
        return
    run = subprocess.run([program, "--benchmark_format=json", "--benchmark_repetitions=%d" % repetitions,
                          "--benchmark_min_time=0.05"], capture_output=True, text=True)
    if run.returncode != 0:
        table.not_measured("8 host code", "tv_benchmarks", "native", "-", "it failed: " + run.stderr[-200:], "")
        return
    by_name = {}
    for b in json.loads(run.stdout)["benchmarks"]:
        if b.get("run_type") == "iteration":
            scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}.get(b.get("time_unit", "ns"), 1e-3)
            by_name.setdefault(b["run_name"], []).append(b["real_time"] * scale)
    what = {"BM_ConsoleMessageLogged": "a page's console message of this many units after MIRQTV_ through the "
                                       "host's console handler: narrowed, cleaned, one log line written and flushed",
            "BM_ConsoleMessageAfterTheBound": "the same message once the run's log has reached its bound: "
                                              "dropped unread"}
    for name, values in by_name.items():
        base, _, arg = name.partition("/")
        table.add("8 host code", name, "native", "-", "us", values,
                  what.get(base, "Google Benchmark " + base) + (" (%s)" % arg if arg else ""))


def idle_and_painting(table, work, target, windows, window_s):
    why = target.available()
    if why:
        for figure in ("idle", "paint 12 fps", "paint 24 fps", "paint 60 fps", "slope"):
            table.not_measured("3-4 host CPU", figure, target.name, "scripted", why, "")
        return
    hold_s = "--seconds=%.1f" % (windows * window_s + 1.5)
    stated = "%d windows of %.1f s" % (windows, window_s)
    table.begin()
    baseline = wineserver_baseline(windows, window_s) if target.win else None
    folder = work.folder(target, "scripted", "paints off\n")
    events, samples = drive(work, target, folder, "hold", ["--no-paints", hold_s], windows, window_s)
    table.add("3 idle", "host CPU, browser up, nothing painted", target.name, "scripted", "% of a core",
              [s[0] for s in samples["host"]],
              "the host's process (all threads), scripted runtime with `paints off`, " + stated)
    table.add("3 idle", "host wake-ups", target.name, "scripted", "per s", [s[1] for s in samples["host"]],
              "context switches (voluntary + involuntary) of the host's threads, same windows")
    if target.win:
        server = [s[0] for s in samples["wineserver"] if s[0] is not None]
        table.add("3 idle", "wineserver CPU", target.name, "scripted", "% of a core",
                  server or "not measured: wineserver of the prefix not found",
                  "the prefix's wineserver over the same windows; it serves every Wine process of the prefix")
        table.add("3 idle", "wineserver CPU without the host", target.name, "-", "% of a core",
                  baseline or "not measured: wineserver of the prefix not found",
                  "the same server over %s just before the host started: the prefix's own processes" % stated)
        native = [r for r in table.rows if r["figure"] == "host CPU, browser up, nothing painted"
                  and r["target"] == "native" and "median" in r]
        host = [s[0] for s in samples["host"]]
        if native and baseline and server and len(host) == len(samples["wineserver"]):
            floor = statistics.median(baseline)
            both = [h + w[0] - floor for h, w in zip(host, samples["wineserver"]) if h is not None and w[0] is not None]
            table.add("3 idle", "idle host under Wine / native, wineserver included", target.name, "scripted", "ratio",
                      [x / native[0]["median"] for x in both],
                      "window by window: the host's process plus what its wineserver took above the server's own "
                      "median without the host (%s), divided by the native host's median in this run (%s %% of a "
                      "core): the floor of the loop under Wine, one server request per iteration, the least that "
                      "its steps allow" % (fmt(floor), fmt(native[0]["median"])))
        else:
            table.not_measured("3 idle", "idle host under Wine / native, wineserver included", target.name,
                               "scripted", "needs the native idle row and the wineserver's rows of this run", "")
    idle = [s[0] for s in samples["host"] if s[0] is not None]

    per_rate = {}
    for rate in (12, 24, 60):
        table.begin()
        folder = work.folder(target, "scripted", "paint_rate %d\n" % rate)
        events, samples = drive(work, target, folder, "hold", [hold_s], windows, window_s)
        cpu = [s[0] for s in samples["host"]]
        fps = events.get("held", {}).get("block_fps")
        per_rate[rate] = (cpu, fps)
        table.add("4 painting", "host CPU at %d fps" % rate, target.name, "scripted", "% of a core", cpu,
                  "the host's process, scripted runtime painting %d frames/s (`paint_rate %d`), %s; "
                  "frames reaching the block: %s/s" % (rate, rate, stated, fmt(fps)),
                  note="block fps %s" % fmt(fps))
    # The cost of one frame: the slope of CPU time over frames per second, window by window.
    slopes = []
    for i in range(windows):
        xs, ys = [], []
        for rate, (cpu, fps) in per_rate.items():
            if i < len(cpu) and fps and cpu[i] is not None:
                xs.append(fps)
                ys.append(cpu[i] * 1e4)  # % of a core -> microseconds of CPU per second
        if len(xs) >= 2:
            mx, my = statistics.mean(xs), statistics.mean(ys)
            den = sum((x - mx) ** 2 for x in xs)
            slopes.append(sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / den if den else None)
    table.add("4 painting", "host CPU per frame (slope)", target.name, "scripted", "us", slopes,
              "least-squares slope of the host's CPU time per second over frames per second (12, 24, 60), "
              "one slope per window: the host process's CPU for one more frame, the scripted runtime's "
              "filling of its 2 MB paint buffer included (the host's own share is on_paint_cold)",
              note="idle median %s %%" % fmt(statistics.median(idle)) if idle else None)
    fill = [r for r in table.rows if r["figure"] == "scripted_fill" and r["target"] == target.name and "median" in r]
    if fill and slopes:
        table.add("4 painting", "host CPU per frame less scripted_fill", target.name, "scripted", "us",
                  [x - fill[0]["median"] for x in slopes if x is not None],
                  "each window's slope less the median of scripted_fill: what one more frame costs the host "
                  "itself (compare on_paint_cold)")


def wineserver_baseline(windows, window_s):
    """The prefix's wineserver CPU (% of a core) in windows with no host of ours running."""
    server = wineserver_pid()
    if server is None:
        # The prefix's session starts with any program of it; its start-up work settles first.
        subprocess.run([WINE_RUN, "cmd", "/c", "exit"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(3)
        server = wineserver_pid()
    if server is None:
        return None
    sampler = Sampler(lambda: [server])
    last, out = sampler.take(), []
    for _ in range(windows):
        time.sleep(window_s)
        now = sampler.take()
        out.append(Sampler.between(last, now)[0])
        last = now
    return [x for x in out if x is not None] or None


def request_latency(table, work, target, navigations):
    why = target.available()
    if why:
        table.not_measured("5 requests", "nav_seq to load_url", target.name, "scripted", why, "")
        return
    table.begin()
    folder = work.folder(target, "scripted", "paints off\njournal_clock us\n")
    events, _ = drive(work, target, folder, "latency", ["--no-paints", "--navigations=%d" % navigations])
    got = events.get("latency")
    if not got:
        table.not_measured("5 requests", "nav_seq to load_url", target.name, "scripted", "the run failed", "")
        return
    values = got["nav_to_load_url_ms"]
    what = ("from the client's nav_seq change to the scripted runtime's load_url, one steady clock on both "
            "sides (journal in microseconds), %d requests at random phases of the loop, %d not matched; "
            "p50 / p99 / max" % (len(values), got["missing"]))
    row = {"section": "5 requests", "figure": "nav_seq to load_url", "target": target.name, "runtime": "scripted",
           "unit": "ms", "what": what, **percentiles(values),
           "ratio": {"of": "p50 / loop period (5 ms)", "n": 1, "min": percentile(values, 50) / LOOP_PERIOD_MS,
                     "median": percentile(values, 50) / LOOP_PERIOD_MS,
                     "max": percentile(values, 50) / LOOP_PERIOD_MS},
           "ratio_samples": [percentile(values, 50) / LOOP_PERIOD_MS]}
    table.append(row)


def startup(table, work, target, runtime, runs, args=None, env_extra=None, page=None):
    why = target.available()
    if why:
        table.not_measured("7 start-up", "start to first frame", target.name, runtime, why, "")
        return
    values = []
    table.begin()
    for _ in range(runs):
        folder = work.folder(target, runtime, "" if runtime == "scripted" else None)
        env = environment(folder, env_extra)
        events, _ = drive(work, target, folder, "startup", args or [], env=env)
        if "ready" in events:
            values.append(events["ready"]["up_ms"])
    table.add("7 start-up", "start to first frame", target.name, runtime, "ms", values,
              "from the client starting the host process to frames > 0 in the block, %d starts%s"
              % (runs, page or ""))


class Servers:
    """Local HTTPS servers for the Chromium runs, each with the certificate made for this run."""

    def __init__(self, work):
        self.work = work
        self.children = []
        self.cert = None

    def start(self, script, root):
        if self.cert is None:
            self.cert = (os.path.join(self.work.root, "cert.pem"), os.path.join(self.work.root, "key.pem"))
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                            "-nodes", "-keyout", self.cert[1], "-out", self.cert[0], "-days", "2", "-subj",
                            "/CN=localhost"], capture_output=True, check=True)
        # A folder of its own for the port: an earlier run's file would name a server long gone.
        port_file = os.path.join(tempfile.mkdtemp(prefix="server-", dir=self.work.root), "port")
        child = subprocess.Popen([interpreter(script), script, root, self.cert[0], self.cert[1], port_file],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.children.append(child)
        deadline = time.monotonic() + 30
        while not os.path.exists(port_file) and time.monotonic() < deadline and child.poll() is None:
            time.sleep(0.05)
        port = (read(port_file) or "").strip()
        if not port:
            return None
        # Every name but the player server's stays off the network.
        return ("--host-resolver-rules=MAP player.mirq.tv 127.0.0.1:%s, MAP * ~NOTFOUND, "
                "EXCLUDE localhost, EXCLUDE 127.0.0.1\n--ignore-certificate-errors" % port)

    def stop(self):
        for child in self.children:
            child.kill()
            child.wait()


def interpreter(script):
    """The Python of the script's first line (the server needs the system's, with its Twisted)."""
    first = (read(script) or "").split("\n", 1)[0]
    if first.startswith("#!") and os.path.exists(first[2:].split()[0]) and "env" not in first:
        return first[2:].split()[0]
    return sys.executable


def site(work, name, files):
    # A folder of its own each time: every run of a --record serves its sites anew.
    root = tempfile.mkdtemp(prefix=name + "-", dir=work.root)
    page_dir = os.path.join(root, "patcher", "mirq-compact-v1")
    os.makedirs(page_dir)
    for f in files:
        shutil.copy(f, page_dir)
    return root


def chromium_variants(target):
    """The runtime's frame settings to compare: its frame format and, where the runtime has it,
    its frame policy ("all": every frame decoded as it comes, the earlier behaviour; "due": only
    frames that are due). The Windows rows use the runtime's default only, to bound the run."""
    source = read(os.path.join(ROOT, "runtimes", "chromium", "runtime.cpp")) or ""
    if target.win:
        return [("default", {})]
    if "TV_CHROMIUM_FRAME_POLICY" in source:
        return [("png, all", {"TV_CHROMIUM_FRAME_FORMAT": "png", "TV_CHROMIUM_FRAME_POLICY": "all"}),
                ("jpeg, all", {"TV_CHROMIUM_FRAME_FORMAT": "jpeg", "TV_CHROMIUM_FRAME_POLICY": "all"}),
                ("jpeg, due", {"TV_CHROMIUM_FRAME_FORMAT": "jpeg", "TV_CHROMIUM_FRAME_POLICY": "due"})]
    return [("png", {"TV_CHROMIUM_FRAME_FORMAT": "png"}), ("jpeg", {"TV_CHROMIUM_FRAME_FORMAT": "jpeg"})]


def chromium_figures(table, work, targets, windows, window_s, startup_runs):
    why = None
    if shutil.which("chromium") is None and shutil.which("chromium-browser") is None:
        why = "Chromium is not installed"
    elif shutil.which("openssl") is None:
        why = "openssl is not installed"
    servers = Servers(work)
    try:
        resolver = None
        if why is None:
            root = site(work, "site", [os.path.join(ROOT, "bench", "pages", "mirq-tv-player.html")])
            resolver = servers.start(os.path.join(ROOT, "tests", "player_server", "serve.py"), root)
            why = None if resolver else "the local page server did not start"
        clips = clip_site(work, servers) if why is None else why
        for target in targets:
            log("Chromium, " + target.name)
            missing = why or target.available()
            if missing is None and not os.path.exists(os.path.join(target.runtimes, "chromium", target.runtime_lib)):
                missing = "the Chromium runtime has no %s build on this branch" % target.name
            if missing:
                for figure in ("frames/s reaching the block", "content to block", "host CPU", "Chromium CPU",
                               "Chromium memory (PSS)", "start to first frame"):
                    table.not_measured("6 Chromium", figure, target.name, "chromium", missing, "")
                continue
            for label, variables in chromium_variants(target):
                chromium_page(table, work, target, windows, window_s, resolver, label, variables)
            chromium_idle(table, work, target, windows, window_s)
            startup(table, work, target, "chromium", startup_runs, ["--video=benchVideo1"],
                    {"TV_CHROMIUM_ARGS": resolver}, ", the animated page over local HTTPS")
            clip_figures(table, work, target, clips)
    finally:
        servers.stop()


def clip_site(work, servers):
    """The example player page with the test clips under /media, served; its resolver rules, or
    a string saying why there is none."""
    make_clips = os.path.join(ROOT, "scripts", "make-clips.sh")
    serve = os.path.join(ROOT, "tests", "player_server", "serve.py")
    player = os.path.join(ROOT, "examples", "player")
    if not (os.path.exists(make_clips) and os.path.exists(serve) and os.path.isdir(player)):
        return "the test clips, their player page and server are not on this branch"
    clips = os.path.join(ROOT, "out", "clips")
    if subprocess.run(["bash", make_clips, clips], stdout=subprocess.DEVNULL).returncode != 0:
        return "scripts/make-clips.sh failed"
    root = site(work, "clip-site", [os.path.join(player, f) for f in sorted(os.listdir(player))
                                    if not f.endswith(".md")])
    os.symlink(clips, os.path.join(root, "media"))
    return servers.start(serve, root) or "the clips' player server did not start"


def clip_figures(table, work, target, resolver):
    why = resolver if not resolver.startswith("--host-resolver-rules") else None
    for clip in ("mirqclipvp9", "mirqcliph64"):
        if why:
            table.not_measured("6 Chromium", "distinct clip frames/s, " + clip, target.name, "chromium", why,
                               "against 24")
            continue
        table.begin()
        folder = work.folder(target, "chromium")
        stats = os.path.join(folder, "runtime-stats.json")
        env = environment(folder, {"TV_CHROMIUM_ARGS": resolver, "TV_CHROMIUM_STATS": stats})
        events, samples = drive(work, target, folder, "hold", ["--video=" + clip, "--clip-code", "--seconds=5.5"],
                                2, 2.0, chromium=True, env=env, sample_on="playing", floor_clip=clip)
        held = events.get("held")
        if not held:
            table.not_measured("6 Chromium", "distinct clip frames/s, " + clip, target.name, "chromium",
                               "the run failed", "against 24")
            continue
        rt = "chromium (default)"
        what = "the example player page playing the 24 fps test clip %s over local HTTPS, %.1f s from the " \
               "state playing" % (clip, held["seconds"])
        table.add("6 Chromium", "distinct clip frames/s, " + clip, target.name, rt, "per s", held["distinct_per_second"],
                  "distinct clip frame numbers the client decoded from the block; " + what,
                  ratio=("/ 24", [x / 24.0 for x in held["distinct_per_second"]]))
        lat = clip_latencies(folder, held.get("clip_seen_ms", []))
        if isinstance(lat, str):
            table.not_measured("6 Chromium", "content to block, " + clip, target.name, rt, lat, "")
        else:
            table.append({"section": "6 Chromium", "figure": "content to block, " + clip, "target": target.name,
                               "runtime": rt, "unit": "ms", **percentiles(lat),
                               "what": "from the time the page says a clip frame was shown (its MIRQTV_CLOCK report "
                                       "of media time and display time, the clip at 24 fps) to the client first "
                                       "seeing that frame's number in the block, %d frames" % len(lat)})
        table.add("6 Chromium", "frames/s reaching the block, " + clip, target.name, rt, "per s", held["block_fps_per_second"],
                  "frames counted in the block; " + what)
        playing = events.get("playing", {})
        table.add("7 start-up", "start to playing, " + clip, target.name, rt, "ms",
                  [playing["playing_ms"]] if playing.get("state") == 4 else "not measured: the clip did not play",
                  "from the client starting the host process to the state playing (the page's MIRQTV_PLAYING)")
        table.add("6 Chromium", "host CPU, " + clip, target.name, rt, "% of a core", [x[0] for x in samples["host"]],
                  "the host's process while the clip plays, 2 windows of 2.0 s")
        table.add("6 Chromium", "Chromium CPU, " + clip, target.name, rt, "% of a core",
                  browser_values(samples["browser"]), "the sum over Chromium's processes, same windows")
        table.add("6 Chromium", "Chromium memory (PSS), " + clip, target.name, rt, "MiB", browser_values(samples["browser_pss_mib"], None),
                  "proportional set size summed over Chromium's processes, once per window")
        table.add("6 Chromium", "Chromium memory (USS), " + clip, target.name, rt, "MiB",
                  browser_values(samples["browser_uss_mib"], None),
                  "private pages (Private_Clean + Private_Dirty) summed over Chromium's processes, once per window: "
                  "what this browser alone holds (PSS shares out pages other programs hold too)")
        cost_rows(table, target, rt, ", " + clip, samples, read(stats), "same windows")
        floor = [x[0] for x in samples.get("floor", [])]
        table.add("6 Chromium", "ffmpeg floor, " + clip, target.name, "-", "% of a core",
                  [x for x in floor if x is not None] or "not measured: ffmpeg or the clip is missing",
                  "one ffmpeg decoding the same 24 fps clip to raw BGRA frames in real time (-re, into /dev/null), "
                  "no page, no browser, at the same time as the TV and in the same windows: the least that "
                  "showing this clip costs, under the same load")
        ratio = [(h[0] + c[0]) / f for h, c, f in zip(samples["host"], samples["browser"], floor)
                 if h[0] is not None and c[0] is not None and f]
        table.add("6 Chromium", "(host + Chromium) / ffmpeg floor, " + clip, target.name, rt, "ratio",
                  ratio or "not measured: the floor or Chromium's processes were not measured",
                  "the host's process and Chromium's together over the floor decoded in the same window, window "
                  "by window")


def own_shares(table, target, stats, host_cpu):
    """own_shares_of with this run's idle row of the host beside the scripted runtime."""
    idle = [r for r in table.rows if r["figure"] == "host CPU, browser up, nothing painted"
            and r["target"] == target.name and "median" in r]
    return own_shares_of(stats, idle[0]["median"] if idle else None, host_cpu)


def own_shares_of(stats, idle_loop, host_cpu):
    """The host's own share and the stand-in runtime's of the host process, in % of a core. The
    host's thread is either in its own loop or in cef_do_message_loop_work, and on_paint (the
    product's copy) runs inside the latter. Natively the runtime reads the thread's CPU clock
    around every call (TV_CHROMIUM_STATS), which splits the two directly. Under Wine a reading
    costs a wineserver round trip and ticks in 10 ms, so the runtime reads it only at its start
    and end; there the host's loop is what it costs beside the scripted runtime with nothing to
    paint (this run's idle row: the loop does not depend on the runtime), plus on_paint from the
    runtime's account: a sum of two other rows, not a measurement of this run's loop, so it has
    no "stand_in" (the rest of the process less that sum went below zero). A string says why
    there is no split."""
    life = stats.get("life_us", 0)
    if life <= 0 or "pump_us" not in stats:
        return "this runtime does not report the host thread's split (TV_CHROMIUM_STATS)"
    paint = 100.0 * stats.get("paint_us", 0) / life
    if stats.get("pump_cpu_us", -1) >= 0 and stats.get("thread_cpu_us", -1) >= 0:
        own = 100.0 * (stats["thread_cpu_us"] - stats["pump_cpu_us"]) / life + paint
        return {"own": own, "stand_in": 100.0 * stats["pump_cpu_us"] / life - paint, "paint": paint,
                "how": "the host's thread outside cef_do_message_loop_work and inside on_paint, from the "
                       "runtime's thread-clock account over the whole run"}
    if idle_loop is None:
        return "needs the idle row of the host with the scripted runtime from this bench.sh run (the host part)"
    if host_cpu is None:
        return "the host's process was not measured"
    own = idle_loop + paint
    return {"own": own, "paint": paint, "computed": True,
            "how": "computed, not measured: the host's idle loop beside the scripted runtime in this run (%s) "
                   "plus on_paint from the runtime's account" % fmt(idle_loop)}


def cost_rows(table, target, rt, suffix, samples, stats_text, stated):
    """Whose cost it is: the product's own share of the host process apart from the stand-in
    runtime's, Chromium's CPU by process, and under Wine the wineserver's."""
    host = [x[0] for x in samples.get("host", []) if x[0] is not None]
    shares = own_shares(table, target, json.loads(stats_text), statistics.median(host) if host else None) \
        if stats_text else "the runtime wrote no statistics (TV_CHROMIUM_STATS)"
    if isinstance(shares, str):
        table.not_measured("6 Chromium", "host's own share" + suffix, target.name, rt, shares, "")
    elif shares.get("computed"):
        table.add("6 Chromium", "idle loop + on_paint (computed)" + suffix, target.name, rt, "% of a core",
                  [shares["own"]], "%s; on_paint alone %s" % (shares["how"], fmt(shares["paint"])))
    else:
        table.add("6 Chromium", "host's own share" + suffix, target.name, rt, "% of a core", [shares["own"]],
                  "what the product itself costs, with this runtime or the real one: %s; on_paint alone %s"
                  % (shares["how"], fmt(shares["paint"])))
        table.add("6 Chromium", "stand-in's share of the host" + suffix, target.name, rt, "% of a core",
                  [shares["stand_in"]],
                  "the Chromium runtime's own work in the host's process (DevTools transport, base64, decoding), "
                  "on_paint aside: test equipment, work that the real runtime does in its own processes")
    for role in CHROMIUM_ROLES:
        values = [x[0] for x in samples.get("chromium " + role, []) if x[0] is not None]
        if values and statistics.median(values) >= 0.05:  # a process that does next to nothing: no row
            table.add("6 Chromium", "Chromium CPU, %s process%s" % (role, suffix), target.name, rt, "% of a core",
                      values, "Chromium's %s process%s, %s" % (
                          role, "es" if role == "other" else "", stated))
    if target.win:
        table.add("6 Chromium", "stand-in's relay (watchdog) CPU" + suffix, target.name, rt, "% of a core",
                  [s[0] for s in samples.get("relay", []) if s[0] is not None]
                  or "not measured: the runtime's watchdog was not found",
                  "the runtime's Linux watchdog, which relays the DevTools traffic and decodes the frames "
                  "the DLL paints: test equipment, %s" % stated)
        table.add("6 Chromium", "wineserver CPU" + suffix, target.name, rt, "% of a core",
                  [s[0] for s in samples.get("wineserver", []) if s[0] is not None]
                  or "not measured: wineserver of the prefix not found",
                  "the prefix's wineserver over the same windows: the round trips of the host's mutex and "
                  "of the runtime's Winsock traffic; a round trip costs more on an idle machine (the CPU "
                  "sleeps between requests) than on a busy one")


def ffmpeg_decode(clip):
    """ffmpeg decoding the test clip to BGRA in real time, over and over, until killed: what
    showing the clip costs at least, whoever decodes it. None without ffmpeg or the clip."""
    clips = os.path.join(ROOT, "out", "clips")
    files = [f for f in sorted(os.listdir(clips)) if f.startswith(clip + ".")] if os.path.isdir(clips) else []
    if not files or shutil.which("ffmpeg") is None:
        return None
    return subprocess.Popen(["ffmpeg", "-hide_banner", "-nostats", "-loglevel", "error", "-re", "-stream_loop", "-1",
                             "-i", os.path.join(clips, files[0]), "-an", "-pix_fmt", "bgra", "-f", "rawvideo", "-y",
                             os.devnull], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def browser_values(samples, index=0):
    values = [x if index is None else x[index] for x in samples]
    values = [v for v in values if v is not None]
    return values or "not measured: Chromium's processes were not found"


def chromium_idle(table, work, target, windows, window_s):
    """The host and Chromium with nothing to paint: the host's first navigation, without a
    video, is about:blank."""
    table.begin()
    folder = work.folder(target, "chromium")
    hold_s = "--seconds=%.1f" % (windows * window_s + 1.5)
    events, samples = drive(work, target, folder, "hold", ["--no-paints", hold_s], windows, window_s,
                            chromium=True)
    stated = "%d windows of %.1f s" % (windows, window_s)
    held = events.get("held", {})
    table.add("3 idle", "host CPU, static page", target.name, "chromium", "% of a core",
              [x[0] for x in samples["host"]] if held else "not measured: the run failed",
              "the host's process with Chromium showing about:blank (nothing changes on screen), %s; frames "
              "in the block meanwhile: %s" % (stated, held.get("block_frames", "")))
    table.add("3 idle", "host wake-ups, static page", target.name, "chromium", "per s",
              [x[1] for x in samples["host"]] if held else "not measured: the run failed",
              "context switches of the host's threads, same windows")
    table.add("3 idle", "Chromium CPU, static page", target.name, "chromium", "% of a core",
              browser_values(samples["browser"]) if held else "not measured: the run failed",
              "the sum over Chromium's processes, same windows")


def clip_latencies(folder, seen):
    """Content-to-block latencies of clip frames: the page's first MIRQTV_CLOCK report (media
    time M shown at wall-clock W) puts frame n on screen at W + (n / 24 - M) s."""
    log_text = read(os.path.join(folder, "mirq-tv-host.log")) or ""
    match = re.search(r"MIRQTV_CLOCK:([0-9.]+)@([0-9.]+)", log_text)
    if not match:
        return "the page did not report its clock (MIRQTV_CLOCK) in the host's log"
    media, shown = float(match.group(1)), float(match.group(2))
    out = [ms - (shown + (n / 24.0 - media) * 1000.0) for n, ms in seen if n / 24.0 >= media]
    return out or "no clip frame was seen after the page's clock report"


def chromium_page(table, work, target, windows, window_s, resolver, label, variables):
    table.begin()
    folder = work.folder(target, "chromium")
    stats = os.path.join(folder, "runtime-stats.json")
    env = environment(folder, dict(variables, TV_CHROMIUM_ARGS=resolver, TV_CHROMIUM_STATS=stats))
    hold_s = "--seconds=%.1f" % (windows * window_s + 1.5)
    events, samples = drive(work, target, folder, "hold", ["--video=benchVideo1", "--content-code", hold_s],
                            windows, window_s, chromium=True, env=env)
    held = events.get("held", {})
    rt = "chromium (%s)" % label
    stated = "%d windows of %.1f s" % (windows, window_s)
    page = "the animated page (a new picture every animation frame) over local HTTPS"
    if not held:
        table.not_measured("6 Chromium", "any figure", target.name, rt, "the run failed", "")
        return
    table.add("6 Chromium", "frames/s reaching the block", target.name, rt, "per s", held["block_fps_per_second"],
              "frames counted in the block in each whole second of %.1f s, %s; the host asks for %d" % (held["seconds"], page,
                                                                                    HOST_FRAME_RATE),
              ratio=("/ %d" % HOST_FRAME_RATE, [x / HOST_FRAME_RATE for x in held["block_fps_per_second"]]))
    table.add("6 Chromium", "distinct page frames/s in the block", target.name, rt, "per s", held["distinct_per_second"],
              "distinct time stamps the client decoded from the block (it reads every new frame under the mutex)",
              ratio=("/ %d" % HOST_FRAME_RATE, [x / HOST_FRAME_RATE for x in held["distinct_per_second"]]))
    lat = held.get("content_to_block_ms", [])
    if lat:
        table.append({"section": "6 Chromium", "figure": "content to block", "target": target.name, "runtime": rt,
                           "unit": "ms", **percentiles(lat),
                           "what": "from the page drawing a frame (its Date.now()) to the client seeing it in the "
                                   "block (polled every 1 ms), %d frames; %d frames without a readable stamp"
                                   % (len(lat), held.get("frames_without_code", 0))})
    else:
        table.not_measured("6 Chromium", "content to block", target.name, rt, "no coded frame reached the block", "")
    table.add("6 Chromium", "host CPU", target.name, rt, "% of a core", [s[0] for s in samples["host"]],
              "the host's process with the runtime in it (DevTools transport, decoding, copy), " + stated)
    table.add("6 Chromium", "Chromium CPU", target.name, rt, "% of a core", browser_values(samples["browser"]),
              "the sum over every process below the host (Chromium's browser, GPU, renderer, utility), " + stated)
    table.add("6 Chromium", "Chromium memory (PSS)", target.name, rt, "MiB", browser_values(samples["browser_pss_mib"], None),
              "proportional set size summed over Chromium's processes, once per window")
    text = read(stats)
    cost_rows(table, target, rt, "", samples, text, stated)
    if text:
        split = json.loads(text)
        frames = max(1, split.get("painted_frames", 0))
        for part in ("transport_us", "base64_us", "decode_us", "paint_us"):
            if part in split:
                table.add("6 Chromium", "runtime " + part[:-3] + " per frame", target.name, rt, "us",
                          [split[part] / frames],
                          "the runtime's own account (TV_CHROMIUM_STATS, written at its shutdown) over the whole "
                          "run, divided by its painted frames; paint is the host's on_paint")
    else:
        table.not_measured("6 Chromium", "runtime split (transport, decoding, copy)", target.name, rt,
                           "this runtime does not report its in-process split (TV_CHROMIUM_STATS)", "")


# ---- the report -------------------------------------------------------------------------------

def machine():
    model = ""
    for line in (read("/proc/cpuinfo") or "").splitlines():
        if line.startswith("model name"):
            model = line.split(":", 1)[1].strip()
            break
    mem = ""
    for line in (read("/proc/meminfo") or "").splitlines():
        if line.startswith("MemTotal"):
            mem = "%.1f GiB" % (int(line.split()[1]) / 1048576.0)
    commit = subprocess.run(["git", "-C", ROOT, "describe", "--always"], capture_output=True,
                            text=True).stdout.strip()
    # A change to the sources is worth saying; a table that --record has just written, and the
    # figures it filled in on the other pages, are not (the several-TV and waits runs come after
    # bench.py's own record).
    changed = subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no", "--", ".",
                              ":(exclude)docs/bench.md",
                              ":(exclude)docs/bench.json", ":(exclude)README.md", ":(exclude)CHANGELOG.md",
                              ":(exclude)docs/*.md"], capture_output=True, text=True).stdout.strip()
    if changed:
        commit += "-dirty"
    wine = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip() \
        if shutil.which("wine") else "none"
    return {"date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
            "commit": commit, "cores": os.cpu_count(), "model": model, "memory": mem,
            "kernel": platform.release(), "wine": wine, "load_start": os.getloadavg(),
            "window": figures.Window()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer repetitions and shorter windows, one run")
    parser.add_argument("--runs", type=int, help="runs of every part (default %d, with --quick 1)" % RUNS)
    parser.add_argument("--json", default=os.path.join(ROOT, "out", "bench", "bench.json"))
    parser.add_argument("--markdown", default=os.path.join(ROOT, "out", "bench", "bench.md"))
    parser.add_argument("--skip-win32", action="store_true")
    parser.add_argument("--only", default="frame,lifetime,host,latency,chromium,startup",
                        help="comma-separated parts to run (default: all of frame,lifetime,host,latency,chromium,"
                             "startup)")
    parser.add_argument("--record", action="store_true",
                        help="put this table into docs/bench.md, keeping the one it replaces there as the previous")
    options, _ = parser.parse_known_args()
    reps = 5 if options.quick else 15
    windows, window_s = (2, 1.0) if options.quick else (5, 2.0)
    runs = options.runs or (1 if options.quick else RUNS)
    navigations = 300
    started = time.monotonic()
    info = machine()
    work = Work()
    targets = [Target("native")] + ([] if options.skip_win32 else [Target("win32")])
    only = options.only.split(",")

    def measure(table):
        for target in targets if "frame" in only else []:
            log("frame path and client, " + target.name)
            frame_path(table, target, reps, 2 if options.quick else 5)
            session_close(table, work, target, reps)
        for target in targets if "lifetime" in only else []:
            log("host folders and a crash's end, " + target.name)
            host_folders(table, work, target, reps)
            crash_to_gone(table, work, target, reps)
        for target in targets if "host" in only else []:
            log("idle and painting, " + target.name)
            idle_and_painting(table, work, target, windows, window_s)
        for target in targets if "latency" in only else []:
            log("request latency, " + target.name)
            request_latency(table, work, target, navigations)
        if "frame" in only:
            log("host code (Google Benchmark), native")
            google_benchmarks(table, 5 if options.quick else 10)
        if "chromium" in only:
            chromium_figures(table, work, targets, max(2, windows - 2), window_s, 3)
        for target in targets if "startup" in only else []:
            log("start-up, " + target.name)
            startup(table, work, target, "scripted", 5)

    try:
        rows = run_parts(runs, measure)
    finally:
        work.remove()
    order = {"1": 1, "2": 2, "3": 3, "4": 4, "5": 5, "6": 6, "7": 7, "8": 8}
    rows = sorted(rows, key=lambda r: order.get(r["section"][0], 9))
    write_tables(info, started, rows, options.json, options.markdown, "bench table" if options.record else None)


def log(text):
    sys.stderr.write("bench: %s\n" % text)
    sys.stderr.flush()


if __name__ == "__main__":
    main()
