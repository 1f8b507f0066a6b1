#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What the running program's memory holds of the entries typed into its password box, read as
root through /proc/PID/maps and /proc/PID/mem.

usage: test_memory_entries.py --program KEYWARDEN --passwd KEYWARDEN_PASSWD --output DIR
                              [--sealer SEALED_NOTE_TOOL] [--table-only]

Not for the sanitizer build, whose allocator keeps freed blocks in quarantine, unwiped, to catch
their use.

Four distinctive entries go through the box: T (twenty characters, typed and cleared), W1
(wrong), R (right) and W2 (wrong). At each
stage the program is stopped (SIGSTOP) and every writable mapping is searched for each entry in
UTF-16, UTF-8 and Latin-1, whole and by its first six characters (any longer prefix holds
those), and for the toolkit's undo records of it: 16 bytes each, the kind of edit in the low
four bits of the first byte, the character at bytes 2-3, its place in the entry at 4-7 and -1 at
8-11. An entry the box no longer holds must have no copy and no record anywhere; the one it
holds lies in one place only, as UTF-16; once the box is cleared, nothing of any entry is left.
The table of counts goes to DIR/memory.txt and to standard output.

With --sealer the notes file is sealed with R in the age format (at the work factor age -p
writes), and while the information window shows it the memory is also searched for the keys
that opened it, which the test derives itself from R and the file (scrypt's wrap key, the file
key, the header's MAC key, the payload key: none may be left), and for the note's text: none in
its 8-bit form, and in UTF-16 no more copies than the same note read from a plain file leaves,
which is measured first in a run of its own: those are the box's document.

The program is not dumpable, so only root with CAP_SYS_PTRACE reads its memory; elsewhere the
test skips (status 77), as it does in the sanitizer build, whose allocator keeps freed blocks
unwiped on purpose. --table-only prints the table and fails on nothing: for measuring another
build of the program.
"""

import argparse
import base64
import ctypes
import ctypes.util
import hashlib
import hmac
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from places import ACCESS_OK, ACCESS_PASSWORD_BOX, ACCESS_TITLE, ACCESS_TRIES  # noqa: E402
from program_steps import NOTES, close_information_window, exit_program  # noqa: E402
from places import INFO_TITLE  # noqa: E402
from xsession import Failure, Session, wait_until, WINDOW_TIMEOUT  # noqa: E402

SKIPPED = 77
# No two share a character at the same place, so that each undo record belongs to one of them.
ENTRIES = {"T": "Ty3!Puzc^mL2wAbCdEfG", "W1": "Qv7#Wrong-one", "R": "Kx4$Right+key",
           "W2": "Zj9%Bad=entr5"}
PREFIX = 6
# The undo record of one character: kind and padding, the character, its place (below 32), -1
# for the selection's start, and -1 (or 1, for a character deleted with the selection).
RECORD = re.compile(rb"(?s)(.).(..)([\x00-\x1f]\x00\x00\x00)\xff\xff\xff\xff"
                    rb"(?:\xff\xff\xff\xff|\x01\x00\x00\x00)")
ENCODINGS = ("utf-16-le", "utf-8", "latin-1")
COLUMNS = ("UTF-16", "UTF-8", "Latin-1")


# A note of several pieces (64 KiB each), its lines numbered so that none is a copy of another.
SEALED_NOTE = b"".join(b"Sealed note line %05d: the private text of Zephon\r\n" % n
                       for n in range(4000))
NOTE_LINES = (b"Sealed note line 00000: the private text of Zephon\r\n",
              b"Sealed note line 03999: the private text of Zephon\r\n")


class Skip(Exception):
    """The test cannot run here; the message says why."""


def writable_memory(pid):
    """(address, bytes) of every writable mapping of the process."""
    regions = []
    with open(f"/proc/{pid}/maps") as maps:
        lines = maps.read().splitlines()
    try:
        mem = open(f"/proc/{pid}/mem", "rb", buffering=0)
    except PermissionError as refused:
        raise Skip(f"cannot open /proc/{pid}/mem of the non-dumpable program ({refused}): "
                   f"reading it takes root with CAP_SYS_PTRACE") from None
    with mem:
        for line in lines:
            fields = line.split()
            start, end = (int(x, 16) for x in fields[0].split("-"))
            if not fields[1].startswith("rw") or (len(fields) > 5 and fields[5] == "[vvar]"):
                continue
            mem.seek(start)
            try:
                regions.append((start, mem.read(end - start)))
            except OSError as error:
                raise Failure(f"cannot read {fields[0]} {' '.join(fields[5:])} of the "
                              f"program's memory: {error}") from None
    return regions


def counts(regions, entry):
    """Copies of the whole entry and of its first characters in each encoding, and its undo
    records."""
    found = {}
    for column, encoding in zip(COLUMNS, ENCODINGS):
        whole, prefix = entry.encode(encoding), entry[:PREFIX].encode(encoding)
        found[column] = (sum(data.count(whole) for _, data in regions),
                         sum(data.count(prefix) for _, data in regions))
    records = 0
    for address, data in regions:
        for match in RECORD.finditer(data):
            kind = match.group(1)[0] & 0x0F
            character = chr(int.from_bytes(match.group(2), "little"))
            place = match.group(3)[0]
            if (address + match.start()) % 16 == 0 and 1 <= kind <= 5 \
                    and place < len(entry) and entry[place] == character:
                records += 1
    found["undo records"] = records
    return found


class Scanner:
    def __init__(self, session):
        self.session = session
        self.rows = []

    def regions(self):
        """The program's writable memory, read while it is stopped."""
        pid = self.session.process.pid
        self.session.require_running("before its memory was read")
        os.kill(pid, signal.SIGSTOP)
        try:
            return writable_memory(pid)
        finally:
            os.kill(pid, signal.SIGCONT)

    def holds(self, entry):
        return any(data.count(entry.encode("utf-16-le")) for _, data in self.regions())

    def stage(self, name, held):
        """Counts every entry at this stage; `held` names the one in the box, if any."""
        regions = self.regions()
        self.rows.append((name, held, {label: counts(regions, text)
                                       for label, text in ENTRIES.items()}))

    def table(self):
        head = ["stage", "entry"] + [f"{c} whole/6+" for c in COLUMNS] + ["undo records"]
        lines = [" | ".join(head), " | ".join("---" for _ in head)]
        for name, held, found in self.rows:
            for label, result in found.items():
                mark = " (in the box)" if label == held else ""
                lines.append(" | ".join([name, label + mark] +
                                        [f"{result[c][0]}/{result[c][1]}" for c in COLUMNS] +
                                        [str(result["undo records"])]))
        return "\n".join(lines)

    def faults(self):
        wrong = []
        for name, held, found in self.rows:
            for label, result in found.items():
                expected = {c: (0, 0) for c in COLUMNS}
                if label == held:
                    expected["UTF-16"] = (1, 1)
                got = {c: result[c] for c in COLUMNS}
                if got != expected or result["undo records"]:
                    wrong.append(f"{name}: {label} has {got} and {result['undo records']} undo "
                                 f"records, where {expected} and none belong")
        return wrong


def _unpadded(text):
    return base64.b64decode(text + b"=" * (-len(text) % 4))


def _hkdf(key, salt, info):
    pseudo_random_key = hmac.new(salt or bytes(32), key, hashlib.sha256).digest()
    return hmac.new(pseudo_random_key, info + b"\x01", hashlib.sha256).digest()


def sealed_keys(sealed, passphrase):
    """The keys that open the sealed file with the passphrase, derived here from the two:
    {name: bytes}."""
    lines = sealed.split(b"\n")
    kind, salt, work_factor = lines[1].split(b" ")[1:]
    if lines[0] != b"age-encryption.org/v1" or kind != b"scrypt":
        raise Failure("the sealer wrote no scrypt stanza")
    wrap_key = hashlib.scrypt(passphrase, salt=b"age-encryption.org/v1/scrypt" + _unpadded(salt),
                              n=2 ** int(work_factor), r=8, p=1, maxmem=2 ** 30, dklen=32)
    body = _unpadded(lines[2])
    sodium = ctypes.CDLL(ctypes.util.find_library("sodium") or "libsodium.so.23")
    file_key = ctypes.create_string_buffer(16)
    length = ctypes.c_ulonglong()
    if sodium.crypto_aead_chacha20poly1305_ietf_decrypt(
            file_key, ctypes.byref(length), None, body, ctypes.c_ulonglong(len(body)), None,
            ctypes.c_ulonglong(0), bytes(12), wrap_key) != 0:
        raise Failure("the file key does not open with the password")
    file_key = file_key.raw
    payload_start = sealed.index(b"\n", sealed.index(b"\n---")) + 1
    payload_start = sealed.index(b"\n", payload_start) + 1
    nonce = sealed[payload_start:payload_start + 16]
    return {"wrap key": wrap_key, "file key": file_key,
            "header MAC key": _hkdf(file_key, b"", b"header"),
            "payload key": _hkdf(file_key, nonce, b"payload")}


def note_copies(regions):
    """Copies of the note's first and last lines, in its 8-bit form and in UTF-16."""
    found = {}
    for form, encode in (("8-bit", lambda line: line),
                         ("UTF-16", lambda line: line.decode("cp1252").encode("utf-16-le"))):
        found[form] = sum(data.count(encode(line)) for line in NOTE_LINES for _, data in regions)
    return found


def plain_note_copies(args):
    """The copies that the same note leaves read from a plain file, shown: the box's own."""
    with Session(args.program, args.passwd, os.path.join(args.output, "plain")) as session:
        scanner = Scanner(session)
        session.set_access_password(ENTRIES["R"])
        session.write_notes(SEALED_NOTE)
        session.start_program()
        access = session.find_window(ACCESS_TITLE)
        session.type_text(access, ENTRIES["R"])
        session.click(access, ACCESS_OK, "OK of the access window")
        session.find_window(INFO_TITLE)
        copies = note_copies(scanner.regions())
    return copies


def run(session, args, plain_copies=None):
    scanner = Scanner(session)
    session.set_access_password(ENTRIES["R"])
    sealed_rows = []
    if args.sealer:
        sealed = subprocess.run([args.sealer, "seal", "18", "binary"], input=SEALED_NOTE,
                                capture_output=True, check=True,
                                env=dict(os.environ,
                                         SEALED_NOTE_PASSPHRASE=ENTRIES["R"])).stdout
        keys = sealed_keys(sealed, ENTRIES["R"].encode())
        session.write_notes(sealed)
    else:
        session.write_notes(NOTES)
    session.start_program()
    access = session.find_window(ACCESS_TITLE)
    box = session.control_box(access, ACCESS_PASSWORD_BOX)
    inside = (box[0] + 4, box[1] + 4, box[2] - 8, box[3] - 8)
    scanner.regions()  # skips at once where the memory cannot be read

    # The empty box as it looks with its cursor shown and hidden.
    empty, deadline = set(), time.monotonic() + 1.5
    while len(empty) < 2 and time.monotonic() < deadline:
        empty.add(session.grab(inside))
        time.sleep(0.1)

    def type_entry(label):
        session.type_text(access, ENTRIES[label])
        wait_until(lambda: scanner.holds(ENTRIES[label]),
                   f"{label} typed to reach the password box", WINDOW_TIMEOUT)

    def clear_box(when):
        session.click(access, ACCESS_PASSWORD_BOX, "the password box")
        session.key(access, "ctrl+a", "Delete")
        wait_until(lambda: session.grab(inside) in empty, f"the password box to show no mask "
                   f"after Ctrl+A and Delete {when}", WINDOW_TIMEOUT)

    def press_ok_refused(label):
        tries = session.control_box(access, ACCESS_TRIES)
        before = session.grab(tries)
        session.click(access, ACCESS_OK, "OK of the access window")
        wait_until(lambda: session.require_running(f"after OK with {label}")
                   or session.grab(tries) != before,
                   f"the tries line to change after OK with {label}", WINDOW_TIMEOUT)

    # The box's last text of T is the one block of its size freed while typing, and nothing
    # that an idle program does takes that size soon: unwiped, it holds T here every time.
    type_entry("T")
    clear_box("after T")
    scanner.stage("T typed (20 characters), cleared", None)

    type_entry("W1")
    press_ok_refused("W1")
    scanner.stage("W1 refused, still in the box", "W1")
    clear_box("after W1")
    type_entry("R")
    scanner.stage("W1 cleared (Ctrl+A, Delete), R typed", "R")

    session.click(access, ACCESS_OK, "OK of the access window")
    info = session.find_window(INFO_TITLE)
    scanner.stage("R accepted, information window shown", "R")
    if args.sealer:
        regions = scanner.regions()
        for name, key in keys.items():
            sealed_rows.append((name, sum(data.count(key) for _, data in regions)))
        copies = note_copies(regions)
        sealed_rows.append(("note in its 8-bit form", copies["8-bit"]))
        sealed_rows.append(("note in UTF-16", copies["UTF-16"]))
    close_information_window(session, info)
    # OK again with R still in the box: the window is shown again as it was, without loading,
    # and the copy of R made for a loading is wiped at once.
    session.click(access, ACCESS_OK, "OK of the access window")
    info = session.find_window(INFO_TITLE)
    scanner.stage("R accepted again after Close, window shown again", "R")
    close_information_window(session, info)
    session.click(access, ACCESS_PASSWORD_BOX, "the password box")
    session.key(access, "ctrl+a")
    type_entry("W2")
    press_ok_refused("W2")
    scanner.stage("R accepted, Close, W2 typed over it and refused", "W2")

    clear_box("before Exit")
    scanner.stage("box cleared before Exit", None)
    exit_program(session, access)

    table = scanner.table()
    if args.sealer:
        table += ("\n\nsealed note shown | copies\n--- | ---\n" +
                  "\n".join(f"{name} | {count}" for name, count in sealed_rows) +
                  f"\nnote in UTF-16 read from a plain file | {plain_copies['UTF-16']}")
    with open(os.path.join(args.output, "memory.txt"), "w") as out:
        out.write(table + "\n")
    print(table)
    faults = scanner.faults()
    for name, count in sealed_rows:
        allowed = plain_copies["UTF-16"] if name == "note in UTF-16" else 0
        if count > allowed:
            faults.append(f"sealed note shown: {count} copies of the {name}, where {allowed} "
                          f"belong")
    if faults and not args.table_only:
        raise Failure("the program's memory holds what it must not:\n  " + "\n  ".join(faults))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--passwd", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--sealer", help="seal the note with this tool (tests/sealed)")
    parser.add_argument("--table-only", action="store_true")
    args = parser.parse_args()
    os.makedirs(args.output, exist_ok=True)
    try:
        if os.geteuid() != 0:
            raise Skip("reading the memory of the non-dumpable program takes root")
        plain_copies = plain_note_copies(args) if args.sealer else None
        with Session(args.program, args.passwd, args.output) as session:
            run(session, args, plain_copies)
    except Skip as reason:
        print(f"SKIP memory_entries: {reason}")
        return SKIPPED
    except Failure as failure:
        print(f"FAIL memory_entries: {failure} (logs in {args.output})")
        return 1
    print("TABLE memory_entries (not judged: --table-only)" if args.table_only else "PASS memory_entries")
    return 0


if __name__ == "__main__":
    sys.exit(main())
