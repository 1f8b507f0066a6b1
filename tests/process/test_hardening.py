#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The hardened process, seen from outside: a running keywarden with a password typed into its
box, and keywarden-passwd waiting at its second prompt with the first entry read, leave no core
file when killed with SIGSEGV under an unlimited core size, and a process of the same user can
neither open their /proc/PID/mem nor attach to them with ptrace.

usage: test_hardening.py keywarden|keywarden-passwd --program KEYWARDEN --passwd KEYWARDEN_PASSWD
                         --output DIR

The checks must run as an unprivileged user: root may read and trace any process. Run as root
(as CI does), the test gives the session's folders and copies of the programs to the user nobody
and runs its prober as nobody through setpriv. The prober starts the program itself, so that it
is the program's parent: a YAMA ptrace_scope of 1 lets a parent attach, and only the program's
own doing can then stop it. What each check proves:

- /proc/PID/status is owned by root rather than by the program's user: the kernel's own mark of a
  process that is not dumpable (the prctl). This holds whatever YAMA and core_pattern say.
- /proc/PID/limits shows a core file size of 0, soft and hard (the setrlimit).
- Opening /proc/PID/mem and PTRACE_SEIZE are refused. The same prober opens and seizes a
  dumpable process of its own first (sleep); if that is refused too, the machine refuses
  everyone, and these two checks prove nothing about the program; the test says so.
- After kill -SEGV the wait status has no core-dumped bit, and no core file is in the folder
  that core_pattern names. A dumpable sleep killed the same way first shows whether this machine
  writes core files there at all. When core_pattern is a pipe to a handler, no file is expected
  in any case; the status bit and the two marks above carry the check.
"""

import argparse
import ctypes
import errno
import os
import pty
import pwd
import resource
import select
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PASSWORD = "Lantern8Saga"
TIMEOUT = 60.0
PTRACE_SEIZE = 0x4206
SKIPPED = 77  # the status CTest takes for a skip (SKIP_RETURN_CODE)


def raise_core_limit():
    _, hard = resource.getrlimit(resource.RLIMIT_CORE)
    resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))
    return hard


# --- the prober, run as the unprivileged user ------------------------------------------------

class Prober:
    def __init__(self, args):
        self.args = args
        self.failures = []
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.libc.ptrace.restype = ctypes.c_long
        self.libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_int, ctypes.c_void_p,
                                     ctypes.c_void_p]

    def check(self, good, message):
        print(("ok: " if good else "FAIL: ") + message, flush=True)
        if not good:
            self.failures.append(message)

    def note(self, message):
        print("note: " + message, flush=True)

    # What another process of the same user can do to `pid`.
    def can_open_memory(self, pid):
        try:
            with open(f"/proc/{pid}/mem", "rb"):
                return True, ""
        except OSError as error:
            return False, error.strerror

    def can_seize(self, pid):
        if self.libc.ptrace(PTRACE_SEIZE, pid, None, None) == 0:
            return True, ""
        return False, os.strerror(ctypes.get_errno())

    def core_folder(self, workdir):
        with open("/proc/sys/kernel/core_pattern") as f:
            pattern = f.read().strip()
        if pattern.startswith("|"):
            return pattern, None
        folder = os.path.dirname(pattern)
        return pattern, (folder if os.path.isabs(folder) else os.path.join(workdir, folder))

    def cores_in(self, folder):
        if folder is None or not os.path.isdir(folder):
            return set()
        return {name for name in os.listdir(folder) if name.startswith("core")}

    def killed_by_segv(self, process):
        os.kill(process.pid, signal.SIGSEGV)
        deadline = time.monotonic() + TIMEOUT
        while True:
            pid, status = os.waitpid(process.pid, os.WNOHANG)
            if pid:
                process.returncode = -1  # reaped here; Popen must not wait for it again
                return status
            if time.monotonic() > deadline:
                raise SystemExit(f"FAIL: pid {process.pid} did not end after SIGSEGV")
            time.sleep(0.05)

    def control(self, workdir, folder):
        """Dumpable processes of our own: what this machine lets us do to one."""
        traced = subprocess.Popen(["sleep", "600"], cwd=workdir)
        try:
            memory, _ = self.can_open_memory(traced.pid)
            seized, _ = self.can_seize(traced.pid)
            owned = os.stat(f"/proc/{traced.pid}/status").st_uid == os.getuid()
        finally:
            traced.kill()  # SIGKILL ends a traced process too
            traced.wait()
        if not owned:
            raise SystemExit("FAIL: /proc of a dumpable process of our own is not ours; the "
                             "ownership check would prove nothing")
        dumped = subprocess.Popen(["sleep", "600"], cwd=workdir, preexec_fn=raise_core_limit)
        before = self.cores_in(folder)
        status = self.killed_by_segv(dumped)
        made = self.cores_in(folder) - before
        for name in made:
            os.unlink(os.path.join(folder, name))
        return memory and seized, bool(made) or os.WCOREDUMP(status)

    def probe(self, process, what, folder, reachable, dumps):
        pid = process.pid
        print(f"probing {what}, pid {pid}, as uid {os.getuid()}", flush=True)
        self.check(os.stat(f"/proc/{pid}/status").st_uid == 0,
                   f"{what} is not dumpable: /proc/{pid}/status belongs to root, not to its user")
        with open(f"/proc/{pid}/limits") as f:
            line = next((l for l in f if l.startswith("Max core file size")), "")
        self.check(line.split()[4:6] == ["0", "0"],
                   f"{what} has a core size limit of 0, soft and hard: {line.strip()!r}")

        memory, why = self.can_open_memory(pid)
        seized, why_not = self.can_seize(pid)
        if not reachable:
            self.note("this machine refuses /proc/PID/mem or ptrace even for a dumpable process "
                      "of our own (YAMA ptrace_scope 2 or 3, or a sandbox): the refusals below "
                      "do not show the program's own doing; the ownership check above does")
        self.check(not memory, f"/proc/{pid}/mem of {what} cannot be opened ({why or 'opened'})")
        self.check(not seized,
                   f"{what} cannot be attached to with ptrace ({why_not or 'attached'})")
        if seized:
            return  # a traced process would not die of the signal; the test has failed anyway

        before = self.cores_in(folder)
        status = self.killed_by_segv(process)
        made = self.cores_in(folder) - before
        self.check(os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGSEGV,
                   f"{what} ended by SIGSEGV (wait status {status:#x})")
        self.check(not os.WCOREDUMP(status), f"the kernel reports no core dump of {what}")
        if folder is None:
            self.note("core_pattern is a pipe to a handler: no file is expected in any case")
        elif not dumps:
            self.note(f"this machine wrote no core of a dumpable process in {folder} either")
        self.check(not made, f"no core file of {what} in {folder}: {sorted(made)}")

    def wait_for_window(self, process):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            if process.poll() is not None:
                raise SystemExit(f"FAIL: keywarden ended with status {process.returncode} "
                                 f"before it showed its window")
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                    str(process.pid)], capture_output=True, text=True)
            if found.stdout.split():
                return found.stdout.split()[-1]
            time.sleep(0.1)
        raise SystemExit("FAIL: gave up waiting for the access window")

    def run_keywarden(self, env, folder, reachable, dumps):
        process = subprocess.Popen([self.args.program], cwd=self.args.workdir, env=env,
                                   stdin=subprocess.DEVNULL, preexec_fn=raise_core_limit)
        try:
            window = self.wait_for_window(process)
            # The password box has the focus: what is typed now is in the program's memory.
            subprocess.run(["xdotool", "windowfocus", "--sync", window, "type", "--delay", "30",
                            PASSWORD], check=True, timeout=TIMEOUT)
            self.probe(process, "keywarden", folder, reachable, dumps)
        finally:
            if process.returncode is None:
                process.kill()
                process.wait()

    def read_until(self, master, process, text, seen):
        deadline = time.monotonic() + TIMEOUT
        while text not in seen:
            if time.monotonic() > deadline or process.poll() is not None:
                raise SystemExit(f"FAIL: keywarden-passwd showed no {text!r}: {seen!r}")
            if select.select([master], [], [], 0.1)[0]:
                seen += os.read(master, 1024)
        return seen

    def run_passwd(self, env, folder, reachable, dumps):
        master, slave = pty.openpty()
        process = subprocess.Popen([self.args.program], cwd=self.args.workdir, env=env,
                                   stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
                                   preexec_fn=raise_core_limit)
        os.close(slave)
        try:
            seen = self.read_until(master, process, b"password: ", b"")
            # Typed only once echo is off: turning it off drops what was typed ahead.
            os.write(master, PASSWORD.encode() + b"\n")
            self.read_until(master, process, b"again: ", seen)
            self.probe(process, "keywarden-passwd", folder, reachable, dumps)
        finally:
            if process.returncode is None:
                process.kill()
                process.wait()
            os.close(master)

    def run(self):
        env = dict(os.environ)
        # Under AddressSanitizer: the signal's own end, and no core limit of the sanitizer's that
        # would hide whether the program set its own.
        env["ASAN_OPTIONS"] = "handle_segv=0:disable_coredump=0"
        hard = raise_core_limit()
        if hard != resource.RLIM_INFINITY:
            self.note(f"the hard core size limit is {hard}, not unlimited")
        pattern, folder = self.core_folder(self.args.workdir)
        print(f"core_pattern {pattern!r}", flush=True)
        reachable, dumps = self.control(self.args.workdir, folder)
        print(f"a dumpable process of our own: reachable {reachable}, core written {dumps}",
              flush=True)
        if self.args.case == "keywarden":
            self.run_keywarden(env, folder, reachable, dumps)
        else:
            self.run_passwd(env, folder, reachable, dumps)
        return 1 if self.failures else 0


# --- the driver ------------------------------------------------------------------------------

def drive(args):
    sys.path.insert(0, os.path.join(HERE, "..", "support"))
    from xsession import Failure, Session

    try:
        with Session(args.program, args.passwd, args.output) as session:
            if args.case == "keywarden":
                session.set_access_password(PASSWORD)
            session.write_notes(b"notes\r\n")
            # Copies that the unprivileged user can reach, wherever the build lies.
            bin_dir = os.path.join(session.root, "bin")
            os.mkdir(bin_dir)
            program = args.program if args.case == "keywarden" else args.passwd
            copy = shutil.copy(program, os.path.join(bin_dir, os.path.basename(program)))
            prober = shutil.copy(os.path.abspath(__file__), bin_dir)
            command = [sys.executable, prober, args.case, "--prober", "--program", copy,
                       "--workdir", session.workdir]
            if os.geteuid() == 0:
                nobody = pwd.getpwnam("nobody")
                if nobody.pw_uid == 0:
                    raise Failure("the user nobody is root here")
                try:
                    for folder, dirs, files in os.walk(session.root):
                        for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
                            os.lchown(name, nobody.pw_uid, nobody.pw_gid)
                except OSError as error:
                    # A user namespace with only root mapped, or a file system without owners:
                    # no other user to probe as, and root may read any process.
                    print(f"SKIP {args.case}: files cannot be given to the user nobody here "
                          f"({error})")
                    return SKIPPED
                os.chmod(session.root, 0o755)
                python = shutil.which("python3", path="/usr/bin:/bin") or sys.executable
                command = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}",
                           "--clear-groups", python] + command[1:]
            try:
                done = subprocess.run(command, env=session.env(), capture_output=True, text=True,
                                      timeout=4 * TIMEOUT, start_new_session=True)
            except subprocess.TimeoutExpired:
                raise Failure("the prober did not finish") from None
            print(done.stdout + done.stderr, end="")
            if done.returncode != 0:
                raise Failure(f"the prober ended with status {done.returncode}")
            if "ok: no core file" not in done.stdout:
                raise Failure("the prober did not get as far as the core check")
    except Failure as failure:
        print(f"FAIL {args.case}: {failure} (logs in {args.output})")
        return 1
    print(f"PASS {args.case}")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=["keywarden", "keywarden-passwd"])
    parser.add_argument("--program", required=True)
    parser.add_argument("--passwd")
    parser.add_argument("--output")
    parser.add_argument("--prober", action="store_true")
    parser.add_argument("--workdir")
    args = parser.parse_args()
    if args.prober:
        return Prober(args).run()
    return drive(args)


if __name__ == "__main__":
    sys.exit(main())
