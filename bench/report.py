#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Turns bench/run.sh's samples into the table: prints it, writes it with the machine's
description between the markers of BENCHMARKS.md, and writes the data of the notes plot."""
import os
import re
import statistics
import sys
from collections import defaultdict

samples_path, report_path, plot_path = sys.argv[1:4]
samples = defaultdict(list)
with open(samples_path) as f:
    for line in f:
        measure, size, value = line.split()
        samples[(measure, int(size))].append(float(value))


def med(key):
    return statistics.median(samples[key])


def size_name(size):
    if size == 0:
        return ""
    for unit, scale in (("MiB", 1 << 20), ("KiB", 1 << 10)):
        if size >= scale:
            return f"{size // scale} {unit}"
    return f"{size} B"


rows = []


def row(what, key, floor_name=None, floor_key=None, target="", unit="ms", values=None):
    values = values if values is not None else samples[key]
    m = statistics.median(values)
    fmt = "{:.1f}" if unit == "ms" else "{:.0f}"
    ratio = ""
    if floor_key is not None:
        ratio = f"{m / med(floor_key):.2f}x"
    rows.append([what, size_name(key[1]), unit, fmt.format(m), fmt.format(min(values)),
                 fmt.format(max(values)), floor_name or "",
                 fmt.format(med(floor_key)) if floor_key else "", ratio, target])


row("start-up: program, launch to access window painted", ("startup-program", 0),
    "bare window", ("startup-bare", 0), "<= 1.10x")
row("start-up: program, against the like-for-like window", ("startup-program", 0),
    "like-for-like window", ("startup-like", 0), "<= 1.03x")
row("start-up: bare window (floor)", ("startup-bare", 0))
row("start-up: like-for-like window (floor)", ("startup-like", 0))
row("unlock: OK to information window painted", ("unlock", 1024), "digest alone",
    ("digest", 1024), "<= 1 s")
row("unlock: its digest (floor), timed inside the same unlock", ("digest", 1024))
rest = [u - d for u, d in zip(samples[("unlock", 1024)], samples[("digest", 1024)])]
row("unlock: the rest (each unlock less its own digest)", ("unlock", 1024), values=rest,
    target="< 15 ms")
sizes = sorted(s for (m, s) in samples if m == "program")
for s in sizes:
    row("notes: program, Load to notes painted", ("program", s), "bare QPlainTextEdit",
        ("bare", s), "<= 1.1x")
    row("notes: bare QPlainTextEdit, set and painted (floor b)", ("bare", s))
    row("notes: read and decode alone (floor a); ratio: its share of the program's time",
        ("read", s), "program", ("program", s))
    if ("fill-pieces", s) in samples:
        row("notes: file to notes box painted, filled in pieces", ("fill-pieces", s),
            "whole fill", ("fill-whole", s), "<= 0.85x" if s == sizes[-1] else "")
        row("notes: file to notes box painted, whole fill (read, decode, set)", ("fill-whole", s))
for s in sorted(s for (m, s) in samples if m == "ok-sealed"):
    row("sealed: OK to a plain note painted", ("ok-plain", s))
    row("sealed: OK to a sealed note painted", ("ok-sealed", s), "age -d of the same file",
        ("age-open", s))
    share = [c - p for c, p in zip(samples[("ok-sealed", s)], samples[("ok-plain", s)])]
    row("sealed: its opening (each sealed OK less the plain one of its round)", ("ok-sealed", s),
        "age -d of the same file", ("age-open", s), "<= 1x", values=share)
    row("sealed: age -d, Enter to its end (floor)", ("age-open", s))
row("memory: peak resident at the access window", ("memory-access-program", 0), "bare window",
    ("memory-access-bare", 0), unit="KiB")
if ("memory-access-like", 0) in samples:
    row("memory: like-for-like window", ("memory-access-like", 0), unit="KiB")
for s in sizes:
    if ("memory-program", s) in samples:
        key = ("memory-program", s)
        rows.append(["memory: peak resident with the notes open", size_name(s), "KiB",
                     f"{med(key):.0f}", "", "", "file size", f"{s / 1024:.0f}",
                     f"{med(key) * 1024 / s:.2f}x" if s >= 1 << 20 else "", "<= 4x at 64 MiB" if s == sizes[-1] else ""])
        rows.append(["memory: bare QPlainTextEdit with the same text", size_name(s), "KiB",
                     f"{med(('memory-bare', s)):.0f}", "", "", "", "", "", ""])
    if ("memory-fill-pieces", s) in samples:
        pieces, whole = med(("memory-fill-pieces", s)), med(("memory-fill-whole", s))
        rows.append(["memory: notes box filled in pieces from the file", size_name(s), "KiB",
                     f"{pieces:.0f}", "", "", "whole fill", f"{whole:.0f}",
                     f"{pieces / whole:.2f}x", "< 1x" if s == sizes[-1] else ""])

header = ["Measure", "Notes", "Unit", "Median", "Min", "Max", "Floor", "Floor median",
          "Ratio", "Target"]
table = "| " + " | ".join(header) + " |\n|" + "---|" * len(header) + "\n"
table += "".join("| " + " | ".join(r) + " |\n" for r in rows)
n = len(samples[("startup-program", 0)])
table += (f"\n{n} rounds of start-up and {len(samples[('unlock', 1024)])} of the other timings, "
          "each alternating with its floors; memory from one process per size (VmHWM).\n")
print(table)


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


machine = (f"- {os.cpu_count()} processors (nproc), CPU \"{cpu_model()}\", {memory_total()} of "
           f"memory\n- {os.uname().sysname} {os.uname().release}, Xvfb at 96 dpi, Qt's xcb "
           "platform\n")

with open(report_path) as f:
    report = f.read()
for marker, text in (("machine", machine), ("table", table)):
    report = re.sub(rf"(<!-- {marker} -->\n).*?(<!-- /{marker} -->)",
                    lambda m: m.group(1) + text + m.group(2), report, flags=re.S)
with open(report_path, "w") as f:
    f.write(report)

with open(plot_path, "w") as f:
    for s in sizes:
        f.write(f"{s} {med(('program', s))} {med(('bare', s))} {med(('read', s))}\n")
