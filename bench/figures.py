#!/usr/bin/env python3
"""The recorded benchmark tables and every figure that the other pages quote from them.

Usage: figures.py [--fill | --check | --render | --freeze VERSION | --self-test]
  --fill       write each marked figure of README.md, CHANGELOG.md and docs/*.md from its row
  --check      fail on a marked figure whose text is not its row's, on a marker whose row is not
               recorded, and on a figure of a measured quantity that carries no marker
  --render     write docs/bench.md's tables again from docs/bench.json
  --freeze V   keep the tables as they are now as release V's (when V's version lands)
  --self-test  the check's own cases, on small pages and tables made here

docs/bench.json holds every recorded table (what `scripts/bench.sh --record` measured, without
the single repetitions); docs/bench.md shows them, and the rest of the docs quote them through
markers. A quoted figure sits between two HTML comments that name its row and how the figure
comes from it:

  <!-- fig table=waits; row=stop all 4 TVs, tv_stop_hosts; target=native; of=median; scale=0.001; format=.1f -->1.6<!-- /fig -->

  table    the table's short name: bench, several TVs, waits, first run (default bench), or
           "previous several TVs" and the like for the recording that the last one replaced
  release  the tables as they were at that release (kept by --freeze), for the CHANGELOG's
           entry of a release, which quotes that release's figures however often the tables
           are recorded after it
  row      the row's figure; `*` matches any text, so one marker can span several rows
  target   native or win32; runtime: the runtime column; both optional
  of       min, median, max, p50, p99, ratio (the ratio column's median), ratio min, ratio max,
           n, or range (the row's min to max, over several rows the lowest min to the highest
           max); with several rows, the lowest and the highest of that statistic over them
           ("A to B"). On a table alone (no row): load, the load
           averages (1 min) that its run met, lowest to highest
  scale    a factor (0.001 for ms to s); format: a Python format code (default .3g)

Only the [Unreleased] entry and the current release's of CHANGELOG.md are checked: an earlier
release's entry quotes that release's tables, which are no longer kept.
"""
import argparse
import copy
import fnmatch
import glob
import json
import os
import re
import statistics
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "docs", "bench.json")
DOC = os.path.join(ROOT, "docs", "bench.md")
# The tables that --record writes, in the order of the page; each keeps its previous recording.
TABLES = ("bench table", "several TVs table", "waits table", "first run table")
SHORT = {"bench": "bench table", "several TVs": "several TVs table", "waits": "waits table",
         "first run": "first run table"}
# A row whose own window saw more than this is marked busy: a load average (1 min) above half
# the machine's cores, or more than this share of the CPU time stolen by the hypervisor.
BUSY_LOAD_PER_CORE = 0.5
BUSY_STEAL_PERCENT = 1.0


# ---- the machine's state over a row's window -----------------------------------------------

def cpu_times():
    """(all CPU time, stolen CPU time) in clock ticks since boot, from /proc/stat."""
    try:
        with open("/proc/stat") as f:
            fields = [int(x) for x in f.readline().split()[1:]]
    except (OSError, ValueError):
        return None
    # user nice system idle iowait irq softirq steal (guest time is inside user already)
    return sum(fields[:8]), fields[7] if len(fields) > 7 else 0


class Window:
    """The machine's load and steal from the moment it is made to each reading."""

    def __init__(self):
        self.start = time.monotonic()
        self.cpu = cpu_times()
        self.load = os.getloadavg()[0]

    def state(self):
        now, load = cpu_times(), os.getloadavg()[0]
        steal = None
        if self.cpu and now and now[0] > self.cpu[0]:
            steal = 100.0 * (now[1] - self.cpu[1]) / (now[0] - self.cpu[0])
        return {"load": max(self.load, load), "steal": steal}


def busy(state, cores):
    return state.get("load", 0) > BUSY_LOAD_PER_CORE * cores or (state.get("steal") or 0) > BUSY_STEAL_PERCENT


# ---- rows: summaries, runs, recordings -------------------------------------------------------

def summary(values):
    return {"n": len(values), "min": min(values), "median": statistics.median(values), "max": max(values)}


def percentile(values, p):
    ordered = sorted(values)
    if not ordered:
        return None
    k = (len(ordered) - 1) * p / 100.0
    low = int(k)
    high = min(low + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (k - low)


def key(row):
    return row["section"], row["figure"], row["target"], row["runtime"]


def merge_runs(runs):
    """One table from several runs' rows: each row's values over all its runs, the median of
    each run beside them, and the most load and steal that any of its windows met."""
    merged, order = {}, []
    for rows in runs:
        for row in rows:
            k = key(row)
            if k not in merged:
                merged[k] = []
                order.append(k)
            merged[k].append(row)
    out = []
    for k in order:
        rows = merged[k]
        measured = [r for r in rows if "not_measured" not in r]
        if not measured:
            out.append(rows[0])
            continue
        row = {f: v for f, v in measured[0].items()
               if f not in ("n", "min", "median", "max", "p50", "p99", "samples", "ratio", "ratio_samples",
                            "run_medians", "load", "steal")}
        samples = [s for r in measured for s in r.get("samples", [])]
        if "p50" in measured[0]:
            row.update(n=len(samples), p50=percentile(samples, 50), p99=percentile(samples, 99),
                       max=max(samples))
        else:
            row.update(summary(samples))
        row["samples"] = samples
        row["run_medians"] = [m for r in measured for m in r.get("run_medians", [r.get("median", r.get("p50"))])]
        ratios = [s for r in measured for s in r.get("ratio_samples", [])]
        if ratios:
            row["ratio"] = dict(summary(ratios), of=measured[0]["ratio"]["of"])
            row["ratio_samples"] = ratios
        elif "ratio" in measured[0]:
            row["ratio"] = measured[0]["ratio"]
        loads = [r["load"] for r in measured if r.get("load") is not None]
        steals = [r["steal"] for r in measured if r.get("steal") is not None]
        if loads:
            row["load"] = max(loads)
        if steals:
            row["steal"] = max(steals)
        out.append(row)
    return out


def spread(row):
    if "p50" in row:
        return row["p50"], row["p50"], row["p50"]
    return row.get("min"), row.get("median"), row.get("max")


def mark_disagreements(new, old):
    """Where `new` is a recording of the same commit as `old`, marks each row whose median lies
    outside the other recording's min-max and the other's median outside its own: a difference
    beyond both spreads, which the table says instead of keeping only the later figure."""
    if not old or new["machine"].get("commit") != old["machine"].get("commit"):
        return
    before = {key(r): r for r in old["rows"] if "not_measured" not in r}
    for row in new["rows"]:
        other = before.get(key(row))
        if other is None or "not_measured" in row:
            continue
        lo, mid, hi = spread(row)
        olo, omid, ohi = spread(other)
        if None in (lo, mid, hi, olo, omid, ohi):
            continue
        if (mid < olo or mid > ohi) and (omid < lo or omid > hi):
            row["disagrees"] = {"date": old["machine"].get("date"), "min": olo, "median": omid, "max": ohi}


def lean(table):
    """A table as docs/bench.json keeps it: without the single repetitions."""
    out = copy.deepcopy(table)
    for row in out["rows"]:
        for f in ("samples", "ratio_samples"):
            row.pop(f, None)
    return out


# ---- docs/bench.json and docs/bench.md ---------------------------------------------------------

def load(path=None):
    try:
        with open(path or DATA) as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def save(data, path=None):
    with open(path or DATA, "w") as f:
        json.dump(data, f, indent=1, ensure_ascii=False, sort_keys=True)
        f.write("\n")


def fmt(value):
    if value is None:
        return ""
    magnitude = abs(value)
    if magnitude >= 1000:
        return "%.0f" % value
    if magnitude >= 100:
        return "%.1f" % value
    if magnitude >= 10:
        return "%.2f" % value
    return "%.3f" % value


def load_text(machine):
    cells = []
    for name, label in (("load_start", "at start"), ("load_end", "at end")):
        if machine.get(name):
            cells.append("%s %s" % (label, " ".join("%.2f" % x for x in machine[name])))
    text = "Load average (1, 5, 15 min) " + ", ".join(cells)
    if machine.get("steal") is not None:
        text += "; CPU time stolen over the run %.2f %%" % machine["steal"]
    if machine.get("seconds") is not None:
        text += "; run took %.0f s" % machine["seconds"]
    return text + "."


def render(table):
    """A recorded table as docs/bench.md shows it."""
    m = table["machine"]
    cores = m.get("cores") or os.cpu_count()
    out = ["Machine: %s, %d cores, %s; Linux %s; %s. Commit %s, %s." % (
        m.get("model", "?"), cores, m.get("memory", "?"), m.get("kernel", "?"), m.get("wine", "?"),
        m.get("commit", "?"), m.get("date", "?")), load_text(m), ""]
    out.append("| # | figure | target | runtime | min | median | max | unit | ratio (min / median / max) | "
               "runs (their medians) | load, steal | what it measures |")
    out.append("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in table["rows"]:
        if "not_measured" in r:
            cells = [r["not_measured"], "", ""]
        elif "p50" in r:
            cells = ["p50 " + fmt(r["p50"]), "p99 " + fmt(r["p99"]), "max " + fmt(r["max"])]
        else:
            cells = [fmt(r["min"]), fmt(r["median"]), fmt(r["max"])]
        ratio = ""
        if "ratio" in r:
            q = r["ratio"]
            ratio = "%s: %s / %s / %s" % (q["of"], fmt(q["min"]), fmt(q["median"]), fmt(q["max"])) \
                if q["n"] > 1 else "%s: %s" % (q["of"], fmt(q["median"]))
        runs = ""
        medians = r.get("run_medians")
        if medians:
            runs = "%d" % len(medians) if len(medians) == 1 else "%d (%s to %s)" % (
                len(medians), fmt(min(medians)), fmt(max(medians)))
        if "disagrees" in r:
            d = r["disagrees"]
            runs += "%sdisagrees with the recording of this commit at %s: median %s (%s to %s)" % (
                "; " if runs else "", d["date"], fmt(d["median"]), fmt(d["min"]), fmt(d["max"]))
        state = ""
        if r.get("load") is not None:
            state = "%.1f" % r["load"]
            if r.get("steal") is not None:
                state += ", %.2f %%" % r["steal"]
            if busy(r, cores):
                state = "busy: " + state
        what = r["what"] + (" (n = %d)" % r["n"] if "n" in r and "p50" not in r else "")
        out.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            r["section"].split()[0], r["figure"], r["target"], r["runtime"], cells[0], cells[1], cells[2],
            r["unit"], ratio, runs, state, what.replace("|", "\\|")))
    text = "\n".join(out) + "\n"
    if table.get("notes"):
        text += "\n" + "\n".join(table["notes"]) + "\n"
    return text


def replace_between(body, name, text):
    start_mark, end_mark = "<!-- %s: start -->" % name, "<!-- %s: end -->" % name
    start, end = body.index(start_mark) + len(start_mark), body.index(end_mark)
    return body[:start] + "\n" + (text.strip("\n") + "\n" if text.strip() else "") + body[end:]


def render_page(data, path=None):
    path = path or DOC
    with open(path) as f:
        body = f.read()
    for name in TABLES:
        for shown in (name, "previous " + name):
            if "<!-- %s: start -->" % shown in body:
                body = replace_between(body, shown, render(data[shown]) if shown in data else "")
    with open(path, "w") as f:
        f.write(body)


def record(name, table):
    """A run's table into docs/bench.json and docs/bench.md, where the recording it replaces
    stays as the previous one, and every quoted figure from the tables as they now are."""
    data = load()
    old = data.get(name)
    mark_disagreements(table, old)
    if old:
        data["previous " + name] = old
    data[name] = lean(table)
    save(data)
    render_page(data)
    problems = fill(data)
    for p in problems:
        sys.stderr.write("figures: %s\n" % p)


# ---- the quoted figures ------------------------------------------------------------------------

MARKER = re.compile(r"<!-- fig (?P<fields>[^>]*?) -->(?P<text>.*?)<!-- /fig -->", re.S)


def parse_fields(fields):
    out = {}
    for part in fields.split(";"):
        if part.strip():
            name, _, value = part.partition("=")
            out[name.strip()] = value.strip()
    return out


def value_of(row, of):
    if of in ("min", "median", "max", "p50", "p99", "n"):
        return row.get(of)
    if of.startswith("ratio"):
        q = row.get("ratio") or {}
        return q.get(of.split()[1] if " " in of else "median")
    return None


def derive(data, fields):
    """The text of a marked figure, or (None, why) when its row is not recorded."""
    s = parse_fields(fields)
    name = s.get("table", "bench")
    name = SHORT.get(name, name if name.endswith(" table") else name + " table")
    tables = data
    if "release" in s:
        tables = data.get("releases", {}).get(s["release"], {})
    table = tables.get(name)
    if table is None:
        return None, "no recorded table %r%s" % (name, " of release " + s["release"] if "release" in s else "")
    of, scale, form = s.get("of", "median"), float(s.get("scale", "1")), s.get("format", ".3g")
    if "row" not in s:
        if of != "load":
            return None, "a marker without a row gives only the table's load"
        m = table["machine"]
        values = [x[0] for x in (m.get("load_start"), m.get("load_end")) if x]
        values += [r["load"] for r in table["rows"] if r.get("load") is not None]
    else:
        rows = [r for r in table["rows"] if "not_measured" not in r
                and fnmatch.fnmatchcase(r["figure"], s["row"])
                and s.get("target", r["target"]) == r["target"] and s.get("runtime", r["runtime"]) == r["runtime"]]
        if not rows:
            return None, "no measured row %r%s in %s" % (s["row"], " (%s)" % s["target"] if "target" in s else "",
                                                        name)
        if of == "range":
            values = [min(r["min"] for r in rows), max(r["max"] for r in rows)]
        else:
            values = [value_of(r, of) for r in rows]
            if None in values:
                return None, "a matched row has no %r" % of
    texts = [format(v * scale, form) for v in (min(values), max(values))]
    return (texts[0] if texts[0] == texts[1] else "%s to %s" % tuple(texts)), None


def pages():
    """The pages that quote figures: the README, the CHANGELOG and docs/."""
    found = [os.path.join(ROOT, "README.md"), os.path.join(ROOT, "CHANGELOG.md")]
    return found + sorted(glob.glob(os.path.join(ROOT, "docs", "*.md")))


def fill(data, paths=None):
    """Writes every marked figure from its row; returns what could not be written."""
    problems = []
    for path in paths or pages():
        with open(path) as f:
            body = f.read()

        def put(match):
            text, why = derive(data, match.group("fields"))
            if text is None:
                problems.append("%s: %s" % (os.path.relpath(path, ROOT), why))
                return match.group(0)
            return "<!-- fig %s -->%s<!-- /fig -->" % (match.group("fields"), text)

        new = MARKER.sub(put, body)
        if new != body:
            with open(path, "w") as f:
                f.write(new)
    return problems


# A number with the unit of a measured quantity: a time, a share, a size, a rate or a ratio.
NUMBER = r"(?<![\w.#/+-])\d+(?:\.\d+)?"
UNIT = (r"(?:%|µs|us|ns|ms|s|seconds?|minutes?|min|hours?|MiB|GiB|KiB|MB|GB|KB|kB|times|×"
        r"|(?:distinct\s+)?(?:clip\s+|page\s+)?frames?\s+per\s+second|frames/s|fps)")
MEASURE = re.compile(r"%s(?:\s*(?:to|-|–)\s*%s)?\s?%s(?![\w/])" % (NUMBER, NUMBER, UNIT))

# Values that the design sets or that follow from it (a bound, a period, a clip's rate, a
# test's length), which no benchmark measures; each as the docs write it.
SETTINGS = {
    "5 ms": "the host loop's pause", "~5 ms": "the host loop's pause",
    "10 ms": "TV_FRAME_WAIT_MS and the library's look at a TV's block",
    "20 ms": "the library's look after a second without frames",
    "1 ms": "a look every millisecond, and timeBeginPeriod(1)",
    "16 ms": "the example game's frame time", "15.6 ms": "Windows's default timer resolution",
    "41 ms": "one frame at 24 frames per second", "100 ms": "an example time-out",
    "750 ms": "the volume push", "~750 ms": "the volume push", "2000 ms": "TV_LINUX_MUTEX_READY_WAIT_MS",
    "500 ms": "a bound of the stand-in runtime", "600 s": "CTest's time limit", "300 s": "fuzz.sh's default",
    "5 s": "the client's grace before names count as left over", "4 s": "the advice after a crash",
    "10 s": "the test clips' and test mode's length", "30 s": "test mode with a video",
    "8 s": "the demo's reading", "9 s": "the example game's default", "2 s": "a tool option's example",
    "24 frames per second": "the host's rate and the clips'", "24 fps": "the clips' rate",
    "2 MB": "one frame's 2073600 bytes", "0.5 MiB": "the executable's stack", "4 MiB": "the main fiber's stack",
    "1.5 MiB": "the runtime's need of stack", "32 MiB": "the DevTools message bound",
    "1.5 s": "the scripted runtime's close (close_delay 300)", "10 seconds": "test mode's length",
    "1 %": "the steal above which a benchmark row is busy",
    "8 MiB": "the host log's bound per run (TV_LOG_RUN_BYTES)", "64 KiB": "the stand-in's cut of a console message",
}


def checked_text(path, body):
    """The part of a page that the check reads: no code, no comments; of the CHANGELOG only the
    [Unreleased] entry and the current release's."""
    if os.path.basename(path) == "CHANGELOG.md":
        heads = [m.start() for m in re.finditer(r"^## \[", body, re.M)]
        body = body[:heads[2]] if len(heads) > 2 else body
    # What is left out keeps its line breaks, so that a problem's line number is the page's.
    def blank(match):
        return " " + "\n" * match.group(0).count("\n")

    body = MARKER.sub(blank, body)
    body = re.sub(r"```.*?```", blank, body, flags=re.S)
    body = re.sub(r"<!--.*?-->", blank, body, flags=re.S)
    body = re.sub(r"`[^`\n]*`", " ", body)
    return body


def check(data, paths=None, root=None):
    problems = []
    for path in paths or pages():
        with open(path) as f:
            body = f.read()
        name = os.path.relpath(path, root or ROOT)
        for match in MARKER.finditer(body):
            text, why = derive(data, match.group("fields"))
            line = body.count("\n", 0, match.start()) + 1
            if text is None:
                problems.append("%s:%d: %s" % (name, line, why))
            elif text != match.group("text"):
                problems.append("%s:%d: %r is not its row's %r (bench/figures.py --fill writes it)"
                                % (name, line, match.group("text"), text))
        if os.path.basename(path) == "bench.md":
            continue  # the tables' own page: its figures are the tables
        text = checked_text(path, body)
        for match in MEASURE.finditer(text):
            figure = re.sub(r"\s+", " ", match.group(0))
            before = text[max(0, match.start() - 1):match.start()]
            if figure in SETTINGS or (before == "~" and "~" + figure in SETTINGS):
                continue
            line = text.count("\n", 0, match.start()) + 1
            problems.append("%s:%d: %r is a measured figure without a marker naming its row" % (name, line, figure))
    return problems


# ---- the check's own cases ---------------------------------------------------------------------

def self_test():
    table = {"machine": {"commit": "abc", "date": "d1", "cores": 4, "load_start": [0.5, 0, 0],
                         "load_end": [1.5, 0, 0]},
             "rows": [{"section": "9 waits", "figure": "stop all 4 TVs, tv_stop_hosts", "target": "native",
                       "runtime": "scripted", "unit": "ms", "what": "", "n": 3, "min": 1590.0, "median": 1608.0,
                       "max": 1700.0},
                      {"section": "9 waits", "figure": "stop all 4 TVs, tv_stop_hosts", "target": "win32",
                       "runtime": "scripted", "unit": "ms", "what": "", "n": 3, "min": 1600.0, "median": 1630.0,
                       "max": 1650.0}]}
    data = {"waits table": table, "releases": {"2.0.0": {"waits table": table}}}
    fields = "table=waits; row=stop all 4 TVs, *; target=native; scale=0.001; format=.1f"
    both = "table=waits; row=stop all 4 TVs, *; of=median; format=.0f"
    cases = [  # (page, problems expected: a text each must contain)
        ("<!-- fig %s -->1.6<!-- /fig --> s" % fields, []),
        ("<!-- fig %s -->1.7<!-- /fig --> s" % fields, ["'1.7' is not its row's '1.6'"]),
        ("<!-- fig %s -->1608 to 1630<!-- /fig --> ms" % both, []),
        ("<!-- fig table=waits; row=stop one TV; format=.1f -->1.6<!-- /fig -->", ["no measured row"]),
        ("<!-- fig table=crashes; row=x -->1<!-- /fig -->", ["no recorded table"]),
        ("<!-- fig release=2.0.0; table=waits; row=stop all 4 TVs, *; target=win32 -->1.63e+03<!-- /fig --> ms",
         []),
        ("load <!-- fig table=waits; of=load; format=.1f -->0.5 to 1.5<!-- /fig -->", []),
        ("Stopping four TVs takes 1.6 s.", ["'1.6 s' is a measured figure"]),
        ("It costs 0.4 to 0.5 % of a core, 1.05 times a copy, 23.8 distinct clip frames per second.",
         ["'0.4 to 0.5 %'", "'1.05 times'", "'23.8 distinct clip frames per second'"]),
        ("The loop pauses ~5 ms; `1.6 s` in code and\n```\n2.5 s\n```\nare not figures; 960 x 540.", []),
    ]
    failed = 0
    with tempfile.TemporaryDirectory() as folder:
        page = os.path.join(folder, "page.md")
        for text, expected in cases:
            with open(page, "w") as f:
                f.write(text + "\n")
            got = check(data, [page], folder)
            if len(got) != len(expected) or not all(any(e in g for g in got) for e in expected):
                failed += 1
                print("FAIL: %r\n  expected %s\n  got %s" % (text, expected, got))
        # An earlier release's entry is that release's: only the first two entries are read.
        log = os.path.join(folder, "CHANGELOG.md")
        with open(log, "w") as f:
            f.write("## [Unreleased]\n\n## [3.0.0]\nabout 2 s\n\n## [2.0.0]\nfrom 14 to 23 %\n")
        got = check(data, [log], folder)
        if len(got) != 0:
            failed += 1
            print("FAIL: the CHANGELOG's earlier entry was read: %s" % got)
        # --fill writes the row's figure into its marker.
        with open(page, "w") as f:
            f.write("<!-- fig %s -->9.9<!-- /fig --> s\n" % fields)
        fill(data, [page])
        if check(data, [page], folder):
            failed += 1
            print("FAIL: --fill left %s" % open(page).read())
    # A second recording of one commit beyond both spreads is marked; within them it is not.
    again = copy.deepcopy(table)
    again["machine"]["date"] = "d2"
    again["rows"][0].update(min=6300.0, median=6400.0, max=6500.0)
    again["rows"][1].update(min=1640.0, median=1645.0, max=1660.0)
    mark_disagreements(again, table)
    if "disagrees" not in again["rows"][0] or "disagrees" in again["rows"][1] \
            or "disagrees with the recording of this commit at d1: median 1608" not in render(again):
        failed += 1
        print("FAIL: disagreement: %s" % again["rows"])
    other = copy.deepcopy(again)
    other["machine"]["commit"] = "def"
    for r in other["rows"]:
        r.pop("disagrees", None)
    mark_disagreements(other, table)
    if any("disagrees" in r for r in other["rows"]):
        failed += 1
        print("FAIL: another commit's recording was compared")
    # Runs merge into one row with each run's median; a busy window marks the row.
    run = [{"section": "3 idle", "figure": "f", "target": "native", "runtime": "-", "unit": "%", "what": "",
            "samples": [1.0, 2.0, 3.0], "median": 2.0, "load": 1.0, "steal": 0.0}]
    run2 = [dict(run[0], samples=[7.0, 8.0, 9.0], median=8.0, load=3.0, steal=0.1)]
    row = merge_runs([run, run2])[0]
    if (row["n"], row["median"], row["run_medians"], row["load"]) != (6, 5.0, [2.0, 8.0], 3.0) \
            or "| busy: 3.0, 0.10 % |" not in render({"machine": {"cores": 4}, "rows": [row]}) \
            or "| 2 (2.000 to 8.000) |" not in render({"machine": {"cores": 4}, "rows": [row]}):
        failed += 1
        print("FAIL: merged runs: %s" % row)
    total = len(cases) + 5
    print("%d passed, %d failed" % (total - failed, failed))
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--fill", action="store_true")
    group.add_argument("--check", action="store_true")
    group.add_argument("--render", action="store_true")
    group.add_argument("--freeze", metavar="VERSION")
    group.add_argument("--self-test", action="store_true")
    options = parser.parse_args()
    if options.self_test:
        return self_test()
    data = load()
    if options.render:
        render_page(data)
        return 0
    if options.freeze:
        data.setdefault("releases", {})[options.freeze] = {n: data[n] for n in TABLES if n in data}
        save(data)
        return 0
    problems = fill(data) if options.fill else check(data)
    for p in problems:
        print(p)
    if options.check:
        print("figures: %d problem%s" % (len(problems), "" if len(problems) == 1 else "s"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
