#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Turns bench/run.sh's samples into BENCHMARKS.md and the data of the notes plot.

usage: report.py SAMPLES TEMPLATE REPORT PLOT_DATA

The whole of REPORT is written from TEMPLATE (bench/BENCHMARKS.md.in): {{table}} and
{{machine}} become the table and the machine's description, every other {{name}} one figure of
this run (the `figures` below), so that no figure in the prose comes from another run. A name
the run has no figure for is an error. The table is printed too."""
import os
import random
import re
import statistics
import sys
from collections import defaultdict

samples_path, template_path, report_path, plot_path = sys.argv[1:5]
samples = defaultdict(list)
with open(samples_path) as f:
    for line in f:
        measure, size, value = line.split()
        samples[(measure, int(size))].append(float(value))

MiB = 1 << 20


def med(key):
    return statistics.median(samples[key])


def size_name(size):
    if size == 0:
        return ""
    for unit, scale in (("MiB", MiB), ("KiB", 1 << 10)):
        if size >= scale:
            return f"{size // scale} {unit}"
    return f"{size} B"


def size_tag(size):
    """The size as it is written in a figure's name: 1k, 1m, 16m, 64m."""
    return size_name(size).replace(" KiB", "k").replace(" MiB", "m")


def meets(target, value):
    """Whether a value (a ratio or a time) meets a target such as "<= 1.10x" or "< 15 ms"."""
    found = re.match(r"(<=|<) ([0-9.]+)", target)
    if not found:
        return None
    bound = float(found.group(2)) * (1000 if target.rstrip().endswith(" s") else 1)
    return value <= bound if found.group(1) == "<=" else value < bound


rows = []
figures = {}


def add_row(what, notes, unit, median, low, high, floor_name, floor_median, ratio, target):
    met = ""
    if target:
        ok = meets(target, ratio if target.rstrip().endswith("x") or " at " in target else median)
        met = "" if ok is None else ("yes" if ok else "no")
    fmt = "{:.1f}" if unit == "ms" else "{:.0f}"
    number = lambda v: "" if v is None else fmt.format(v)
    rows.append([what, notes, unit, number(median), number(low), number(high), floor_name,
                 number(floor_median), "" if ratio is None else f"{ratio:.3f}x", target, met])
    return met


def row(what, key, floor_name=None, floor_key=None, target="", unit="ms", values=None):
    values = values if values is not None else samples[key]
    m = statistics.median(values)
    ratio = m / med(floor_key) if floor_key is not None else None
    return add_row(what, size_name(key[1]), unit, m, min(values), max(values), floor_name or "",
                   med(floor_key) if floor_key else None, ratio, target)


def one(what, key, floor_name="", floor=None, target="", ratio=None):
    """A memory row of one process: its value, and against a floor if given."""
    value = med(key)
    if ratio is None and floor is not None:
        ratio = value / floor
    return add_row(what, size_name(key[1]), "KiB", value, None, None, floor_name, floor, ratio,
                   target)


def mb(kib):
    return f"{kib / 1024:.1f} MiB"


# Start-up, against both floors and the fastest peer.
startup = {w: med((f"startup-{w}", 0)) for w in ("program", "bare", "like", "pinentry")}
for w, ms in startup.items():
    figures[f"startup_{w}"] = f"{ms:.1f} ms"
for w in ("bare", "like", "pinentry"):
    figures[f"startup_vs_{w}"] = f"{startup['program'] / startup[w]:.3f}x"
figures["startup_pinentry_vs_bare"] = f"{startup['pinentry'] / startup['bare']:.3f}x"
figures["startup_rounds"] = str(len(samples[("startup-program", 0)]))


def paired(key, floor_key):
    """The median of the round-by-round ratios of key over floor_key (each round runs both), an
    interval for it (the 2.5th and 97.5th percentiles of 2000 resampled medians, with a fixed
    seed so that one run always reports the same), and in how many rounds key was the faster."""
    ratios = [a / b for a, b in zip(samples[key], samples[floor_key])]
    draw = random.Random(1)
    medians = sorted(statistics.median(draw.choices(ratios, k=len(ratios)))
                     for _ in range(2000))
    return (statistics.median(ratios), medians[50], medians[1949],
            sum(r < 1 for r in ratios), len(ratios))


for w in ("bare", "pinentry"):
    ratio, low, high, faster, rounds = paired(("startup-program", 0), (f"startup-{w}", 0))
    figures[f"startup_paired_{w}"] = f"{ratio:.3f}x ({low:.3f}x to {high:.3f}x)"
    figures[f"startup_faster_{w}"] = f"{faster} of {rounds}"
for w in ("program", "bare", "like"):
    figures[f"instructions_{w}"] = f"{med((f'instructions-{w}', 0)) / 1e6:.1f} M"
    figures[f"instructions_threads_{w}"] = (
        f"{med((f'instructions-threads-{w}', 0)) / 1e6:.1f} M")
figures["instructions_vs_bare"] = (
    f"{med(('instructions-program', 0)) / med(('instructions-bare', 0)):.2f}x")
figures["instructions_vs_like"] = (
    f"{med(('instructions-program', 0)) / med(('instructions-like', 0)):.2f}x")
met = row("start-up: program, launch to access window painted", ("startup-program", 0),
          "bare window", ("startup-bare", 0), "<= 1.10x")
figures["startup_vs_bare_met"] = "met" if met == "yes" else "missed"
row("start-up: program, against the like-for-like window", ("startup-program", 0),
    "like-for-like window", ("startup-like", 0), "<= 1.03x")
met = row("start-up: program, against pinentry-gtk2", ("startup-program", 0), "pinentry-gtk2",
          ("startup-pinentry", 0), "<= 1.00x")
figures["startup_vs_pinentry_met"] = "met" if met == "yes" else "missed"
row("start-up: bare window (floor)", ("startup-bare", 0))
row("start-up: like-for-like window (floor)", ("startup-like", 0))
row("start-up: pinentry-gtk2 (peer)", ("startup-pinentry", 0))

# The unlock, and its digest timed inside it.
row("unlock: OK to information window painted", ("unlock", 1024), "digest alone",
    ("digest", 1024), "<= 1 s")
row("unlock: its digest (floor), timed inside the same unlock", ("digest", 1024))
rest = [u - d for u, d in zip(samples[("unlock", 1024)], samples[("digest", 1024)])]
row("unlock: the rest (each unlock less its own digest)", ("unlock", 1024), values=rest,
    target="< 15 ms")
figures["unlock"] = f"{med(('unlock', 1024)):.1f} ms"
figures["unlock_digest"] = f"{med(('digest', 1024)):.1f} ms"
figures["unlock_rest"] = f"{statistics.median(rest):.1f} ms"
figures["unlock_rest_min"] = f"{min(rest):.1f} ms"

# The notes at each size: the program against its floors, the piece fill against the whole.
sizes = sorted(s for (m, s) in samples if m == "program")
largest = sizes[-1]
for s in sizes:
    tag = size_tag(s)
    row("notes: program, Load to notes painted", ("program", s), "bare QPlainTextEdit",
        ("bare", s), "<= 1.1x")
    row("notes: bare QPlainTextEdit, set and painted (floor b)", ("bare", s))
    row("notes: read and decode alone (floor a); ratio: its share of the program's time",
        ("read", s), "program", ("program", s))
    row("notes: file to notes box painted, filled in pieces", ("fill-pieces", s), "whole fill",
        ("fill-whole", s), "<= 0.85x" if s == largest else "")
    row("notes: file to notes box painted, whole fill (read, decode, set)", ("fill-whole", s))
    figures[f"notes_{tag}"] = f"{med(('program', s)):.1f} ms"
    figures[f"notes_vs_bare_{tag}"] = f"{med(('program', s)) / med(('bare', s)):.2f}x"
    figures[f"pieces_vs_whole_{tag}"] = f"{med(('fill-pieces', s)) / med(('fill-whole', s)):.2f}x"
    figures[f"read_share_{tag}"] = f"{100 * med(('read', s)) / med(('program', s)):.1f} %"
    if s >= MiB:
        figures[f"per_mib_{tag}"] = f"{med(('program', s)) / (s / MiB):.0f}"
        figures[f"bare_per_mib_{tag}"] = f"{med(('bare', s)) / (s / MiB):.0f}"

# Sealed notes: OK to a plain and to a sealed note, against age -d of the same file.
for s in sorted(s for (m, s) in samples if m == "ok-sealed"):
    row("sealed: OK to a plain note painted", ("ok-plain", s))
    row("sealed: OK to a sealed note painted", ("ok-sealed", s), "age -d of the same file",
        ("age-open", s))
    share = [c - p for c, p in zip(samples[("ok-sealed", s)], samples[("ok-plain", s)])]
    row("sealed: its opening (each sealed OK less the plain one of its round)", ("ok-sealed", s),
        "age -d of the same file", ("age-open", s), "<= 1x", values=share)
    row("sealed: age -d, Enter to its end (floor)", ("age-open", s))
    figures[f"sealed_opening_{size_tag(s)}"] = f"{statistics.median(share):.0f} ms"
    figures[f"sealed_vs_age_{size_tag(s)}"] = (
        f"{statistics.median(share) / med(('age-open', s)):.3f}x")

# The wipe's cost: the program as linked against the same code without the wipe.
for s in sorted(s for (m, s) in samples if m == "wipe-on-program"):
    tag = size_tag(s)
    row("notes: program as linked, with the freed-memory wipe", ("wipe-on-program", s),
        "without the wipe", ("wipe-off-program", s), "<= 1.03x" if s == largest else "")
    row("notes: the same program without the wipe", ("wipe-off-program", s))
    figures[f"wipe_time_{tag}"] = (
        f"{med(('wipe-on-program', s)) / med(('wipe-off-program', s)):.2f}x")
figures["wipe_rounds"] = str(len(samples[("wipe-on-program", largest)]))

# Memory: at the access window, with the notes open, after the unlock.
row("memory: peak resident at the access window", ("memory-access-program", 0), "bare window",
    ("memory-access-bare", 0), unit="KiB")
row("memory: like-for-like window", ("memory-access-like", 0), unit="KiB")
row("memory: pinentry-gtk2", ("memory-access-pinentry", 0), unit="KiB")
figures["memory_access"] = mb(med(("memory-access-program", 0)))
figures["memory_access_vs_bare"] = (
    f"{med(('memory-access-program', 0)) / med(('memory-access-bare', 0)):.2f}x")
for s in sizes:
    tag = size_tag(s)
    program = med(("memory-program", s))
    if s >= MiB:
        one("memory: peak resident with the notes open", ("memory-program", s), "file size",
            s / 1024, "<= 4x at 64 MiB" if s == largest else "", ratio=program * 1024 / s)
    else:
        one("memory: peak resident with the notes open", ("memory-program", s))
    one("memory: bare QPlainTextEdit with the same text", ("memory-bare", s))
    unwiped = med(("memory-unwiped-program", s))
    one("memory: the same without the wipe; ratio: with it over without",
        ("memory-unwiped-program", s), "with the wipe", program,
        "<= 1.03x" if s == largest else "", ratio=program / unwiped)
    whole = med(("memory-fill-whole", s))
    one("memory: notes box filled in pieces from the file", ("memory-fill-pieces", s),
        "whole fill", whole, "< 1x" if s == largest else "")
    figures[f"memory_notes_{tag}"] = mb(program)
    figures[f"memory_unwiped_{tag}"] = mb(unwiped)
    figures[f"wipe_memory_{tag}"] = f"{program / unwiped:.2f}x"
    figures[f"memory_pieces_{tag}"] = mb(med(("memory-fill-pieces", s)))
    figures[f"memory_whole_{tag}"] = mb(whole)
    figures[f"memory_pieces_vs_whole_{tag}"] = f"{med(('memory-fill-pieces', s)) / whole:.2f}x"
    if s >= MiB:
        figures[f"memory_per_file_{tag}"] = f"{program * 1024 / s:.1f}x"
one("memory: peak resident after OK, its digest's memory included",
    ("memory-unlock", 1024))
figures["memory_unlock"] = mb(med(("memory-unlock", 1024)))
figures["load"] = f"{med(('load-start', 0)):.1f}"
figures["rounds"] = str(len(samples[("unlock", 1024)]))

header = ["Measure", "Notes", "Unit", "Median", "Min", "Max", "Floor", "Floor median",
          "Ratio", "Target", "Met"]
table = "| " + " | ".join(header) + " |\n|" + "---|" * len(header) + "\n"
table += "".join("| " + " | ".join(r) + " |\n" for r in rows)
table += (f"\n{figures['startup_rounds']} rounds of start-up and {figures['rounds']} of the "
          "other timings, each alternating with its floors; memory from one process per size "
          "(VmHWM).\n")
print(table)
missed = [r for r in rows if r[-1] == "no"]
figures["missed"] = "".join(
    f"- {r[0]}{' (' + r[1] + ')' if r[1] else ''}: {r[8] or r[3] + ' ' + r[2]}, target "
    f"{r[9]}\n" for r in missed) or "- none\n"


def cpu_model():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "unknown"


def memory_total():
    with open("/proc/meminfo") as f:
        kib = int(re.search(r"MemTotal:\s+(\d+)", f.read()).group(1))
    return f"{kib / (1 << 20):.1f} GiB"


figures["machine"] = (
    f"- {os.cpu_count()} processors (nproc), CPU \"{cpu_model()}\", {memory_total()} of "
    f"memory, load average {figures['load']} when the run started\n- {os.uname().sysname} "
    f"{os.uname().release}, Xvfb at 96 dpi, Qt's xcb platform\n")
figures["table"] = table

with open(template_path) as f:
    template = f.read()


def figure(match):
    name = match.group(1)
    if name not in figures:
        sys.exit(f"report.py: {template_path} asks for {{{{{name}}}}}, which this run has not")
    return figures[name]


template = re.sub(r"\A<!--.*?-->\n", "", template, flags=re.S)  # the template's own note
report = re.sub(r"\{\{(\w+)\}\}", figure, template)
with open(report_path, "w") as f:
    f.write(report)

with open(plot_path, "w") as f:
    for s in sizes:
        f.write(f"{s} {med(('program', s))} {med(('bare', s))} {med(('read', s))}\n")
