#!/usr/bin/env python3
"""A seeded soak: years of a host on the virtual clock, through everything that goes wrong.

The host runs in sessions of random length, one after another on one data tree. Between two
sessions (the host off for a while) the two modules may leave a new data file, each with a datum
of its own, and the tunnel module a new crash dump. Each session the receiver (cefcollect) is in
one of its fault modes, or absent; some sessions the agent is killed at a random file-system call
(the fault shim's SIGKILL); where a private mount namespace is allowed, the tree is a tmpfs that
some sessions find full. Everything random comes from one seed, printed first: --seed replays a
run, session for session.

After every session:
  runs          the session ended at its end, or where it was killed
  whole-report  every report waiting reads whole with the module's reader
  queue-bound   no more reports wait than the queue's bound
Once the soak is over, a last session with a working receiver and room on the disk:
  delivered     every datum and every dump reached the receiver at least once (or sits in a
                report the receiver refused for good, in rejected/, after a 4xx session)
  duplicate     no datum or dump reached the receiver in two different reports; no report was
                acknowledged twice, but where its first answer may have been lost: the session
                was killed, or its receiver may cut its answer after the status (short, slow,
                close-after-status)
  memory        the longest sessions' peak memory is that of the short ones, within a margin

Usage: soak.py --bin DIR --shim LIB [--years N] [--seed N] [--keep]
"""

import argparse
import base64
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fault_sweep  # noqa: E402
import full_disk  # noqa: E402

DAY = 86400
QUEUE_BOUND = 100
SESSION_LIMIT_SECONDS = 300
# Modes and how often each is drawn; the slow-to-answer ones get short sessions.
MODES = [("ok", 6), ("status-503", 2), ("status-400", 1), ("reset", 1), ("empty", 1),
         ("short", 1), ("stall", 1), ("stall-handshake", 1), ("slow", 1),
         ("close-after-status", 1), ("none", 2)]
SLOW_MODES = {"stall", "stall-handshake", "slow"}
# The status line may reach the agent without the rest: it may send the report again.
CUT_ANSWER_MODES = {"short", "slow", "close-after-status"}
KILL_FAMILIES = ["openat", "write", "fsync", "rename", "link", "unlink"]
MEMORY_MARGIN_KIB = 4096


def dump_content(number):
    head = b"tunnel dump %012d......." % number  # the first 30 bytes are its own
    return head[:30] + b" of the tunnel module, with some more bytes after it"


def dump_marker(number):
    return base64.b64encode(dump_content(number)[:30])


class Soak:
    def __init__(self, args, work, mountable):
        self.args = args
        self.rng = random.Random(args.seed)
        self.work = work
        self.sweep = fault_sweep.Sweep(types.SimpleNamespace(bin=args.bin, shim=args.shim, full=False),
                                       work)
        self.run = os.path.join(work, "run")
        self.root = os.path.join(self.run, "root")
        self.module_dir = os.path.join(self.root, fault_sweep.MODULE_SUBDIR)
        self.outbound = os.path.join(self.module_dir, "outbound")
        self.mountable = mountable
        self.clock = self.sweep.start
        self.data = []   # every datum a module wrote: (marker, what)
        self.dumps = 0
        self.bodies = []  # (body, session) as the receiver stored them
        self.sessions = []  # {"mode", "killed", "days", "rss"}
        self.failures = []
        self.datum = 0

    def fail(self, text):
        self.failures.append("session %d: %s" % (len(self.sessions), text))

    def lay_out(self):
        os.makedirs(self.root)
        if self.mountable:
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m,mode=0700", "tmpfs", self.root],
                           check=True)
        os.makedirs(self.outbound)
        os.makedirs(os.path.join(self.root, "modules", "dumps"))
        with open(os.path.join(self.module_dir, "CustomerExperience_Feedback.xml"), "wb") as f:
            f.write(b"<?xml version=\"1.0\"?>\n<Feedback><IncludeCrashReport>true"
                    b"</IncludeCrashReport></Feedback>\n")
        with open(os.path.join(self.run, "modules.txt"), "w") as f:
            for name, setting, _ in full_disk.MODULES:
                f.write("%s = %s/modules/%s\n" % (setting, self.root, name))
            f.write("TunnelModule += %s/modules/dumps/*.dmp\n" % self.root)

    # --- between sessions ----------------------------------------------------------------------

    def modules_write(self, when):
        for name, _, key in full_disk.MODULES:
            path = os.path.join(self.root, "modules", name)
            if os.path.exists(path) or self.rng.random() < 0.3:
                continue
            self.datum += 1
            content = b"d%d:%si%de7:Padding%d:%se" % (len(key), key, self.datum, 2000, b"p" * 2000)
            if self.write_file(path, content, when):
                self.data.append((full_disk.datum_marker(key, self.datum), "%s %d" % (key, self.datum)))
        if self.rng.random() < 0.25:
            self.dumps += 1
            path = os.path.join(self.root, "modules", "dumps", "tunnel-%d.dmp" % self.dumps)
            if self.write_file(path, dump_content(self.dumps), when):
                self.data.append((dump_marker(self.dumps), "dump %d" % self.dumps))

    @staticmethod
    def write_file(path, content, when):
        """A module's own write; on a full disk it fails and leaves nothing."""
        try:
            with open(path, "wb") as f:
                f.write(content)
            os.utime(path, (when, when))
            return True
        except OSError:
            if os.path.exists(path):
                os.unlink(path)
            return False

    def set_disk(self, full):
        if not self.mountable:
            return
        if full:
            st = os.statvfs(self.root)
            used = (st.f_blocks - st.f_bfree) * st.f_frsize
            size = used + 16 * 1024
        else:
            size = 64 * 1024 * 1024
        subprocess.run(["mount", "-o", "remount,size=%d" % size, self.root], check=True)

    # --- a session -----------------------------------------------------------------------------

    def collector(self, mode):
        if mode == "none":
            return types.SimpleNamespace(url="https://127.0.0.1:%d" % full_disk.free_port(),
                                         stop=lambda: None, new_bodies=lambda: [])
        if mode.startswith("status-"):
            extra = ["--mode", "status", "--status", mode.split("-")[1]]
        else:
            extra = ["--mode", mode] + (["--trickle-ms", "1"] if mode == "slow" else [])
        return fault_sweep.Collector(self.sweep.bindir, self.work, "s%d" % len(self.sessions),
                                     extra=extra)

    def session(self, mode, days, kill, full):
        self.set_disk(full)
        collector = self.collector(mode)
        env = dict(os.environ, TL_CLOCK_START=str(self.clock), TL_LOG=os.path.join(self.run, "log"),
                   TL_HTTP_CONNECT_TIMEOUT_MS="1000", TL_HTTP_STALL_TIMEOUT_MS="1000",
                   TL_HTTP_DEADLINE_MS="2000")
        # A dump's birth is the module time the soak gave it, not the real time it was written.
        env.update(LD_PRELOAD=self.sweep.shim, FAULT_ROOT=self.root, FAULT_BIRTH="mtime")
        if kill is not None:
            env.update(FAULT_CALL=kill[0], FAULT_N=str(kill[1]), FAULT_KIND="kill")
        command = [os.path.join(self.sweep.bindir, "tlhost"), "run", "--virtual-clock", "--quiet",
                   "--for", "%dd" % days, "--data-root", os.path.join(self.root, "data"),
                   "--modules", os.path.join(self.run, "modules.txt"), "--server", collector.url,
                   "--fallback", "none", "--ca-file", os.path.join(self.work, "ca.pem"),
                   "--log", os.path.join(self.run, "log")]
        try:
            process = subprocess.Popen(command, env=env, cwd=self.run, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + SESSION_LIMIT_SECONDS
            status, rss = None, 0
            while time.monotonic() < deadline:
                pid, raw, usage = os.wait4(process.pid, os.WNOHANG)
                if pid != 0:
                    status, rss = os.waitstatus_to_exitcode(raw), usage.ru_maxrss
                    break
                time.sleep(0.02)
            if status is None:
                process.kill()
                process.wait()
        finally:
            collector.stop()
        record = {"mode": mode, "killed": status == -9, "days": days, "rss": rss, "full": full}
        self.sessions.append(record)
        for body in collector.new_bodies():
            self.bodies.append((body, record))
        if status is None:
            self.fail("runs: %s did not end within %d s" % (mode, SESSION_LIMIT_SECONDS))
        elif status != 0 and not (status == -9 and kill is not None):
            self.fail("runs: the agent ended with status %d (%s)" % (status, mode))
        self.check_queue()
        self.clock += days * DAY

    def check_queue(self):
        names = [n for n in os.listdir(self.outbound) if not fault_sweep.STAGING.match(n)]
        if len(names) > QUEUE_BOUND:
            self.fail("queue-bound: %d reports wait" % len(names))
        for name in names:
            with open(os.path.join(self.outbound, name), "rb") as f:
                if self.sweep.read_report(f.read()) is None:
                    self.fail("whole-report: %s is not a whole report" % name)

    def soak(self, years):
        end = self.clock + int(years * 365 * DAY)
        modes, weights = zip(*MODES)
        while self.clock < end:
            mode = self.rng.choices(modes, weights)[0]
            days = self.rng.randint(1, 4) if mode in SLOW_MODES else self.rng.randint(1, 60)
            kill = (self.rng.choice(KILL_FAMILIES), self.rng.randint(1, 15)) \
                if self.rng.random() < 0.25 else None
            full = self.rng.random() < 0.1
            gap = self.rng.randint(0, 2 * DAY)
            self.modules_write(self.clock + gap // 2)
            self.clock += gap
            self.session(mode, days, kill, full)

    def finish(self):
        """A last month, and more while reports still wait, with a working receiver."""
        for _ in range(6):
            self.session("ok", 62, None, False)
            if not os.listdir(self.outbound):
                break
        received = [body for body, _ in self.bodies]
        rejected_dir = os.path.join(self.module_dir, "rejected")
        rejected = []
        if os.path.isdir(rejected_dir):
            for name in os.listdir(rejected_dir):
                with open(os.path.join(rejected_dir, name), "rb") as f:
                    rejected.append(f.read())
        if rejected and not any(s["mode"] == "status-400" for s in self.sessions):
            self.fail("delivered: reports in rejected/ with no 4xx session")
        for marker, what in self.data:
            if not any(marker in body for body in received + rejected):
                self.fail("delivered: %s never reached the receiver" % what)
        # Each datum and dump in one report only: a receiver keeps reports by their SHA-256, so
        # the same report again is the one duplicate left (its first answer lost), never the
        # same datum in a second report.
        distinct = {hashlib.sha256(body).hexdigest(): body for body in received}
        for marker, what in self.data:
            holding = sum(1 for body in distinct.values() if marker in body)
            if holding > 1:
                self.fail("duplicate: %s reached the receiver in %d reports" % (what, holding))
        first = {}
        for body, record in self.bodies:
            if body in first:
                window = first[body]["killed"] or first[body]["mode"] in CUT_ANSWER_MODES
                if not window:
                    self.fail("duplicate: a report acknowledged in an unbroken %s session came again"
                              % first[body]["mode"])
            else:
                first[body] = record
        whole = [s for s in self.sessions if not s["killed"] and s["rss"] > 0]
        short = sorted(s["rss"] for s in whole if s["days"] <= 10)
        long = [s["rss"] for s in whole if s["days"] >= 45]
        if short and long:
            baseline = short[len(short) // 2]
            if max(long) > baseline * 1.25 + MEMORY_MARGIN_KIB:
                self.fail("memory: a long session peaked at %d KiB, short ones at %d KiB" %
                          (max(long), baseline))
        return short, long


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", required=True, help="directory of tlhost, cefcollect and cefdump")
    parser.add_argument("--shim", required=True, help="the fault shim library")
    parser.add_argument("--years", type=float, default=1.0)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--keep", action="store_true", help="keep the work directory")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(1 << 32)
    if not args.inside:
        print("soak: seed %d (replay with --seed %d)" % (args.seed, args.seed), flush=True)
        prefix, reason = full_disk.private_mount_prefix()
        if prefix is None:
            print("soak: no full-disk windows: no private mount namespace here (%s)" % reason)
            return run(args, mountable=False)
        argv = [a for a in sys.argv[1:]] + ["--seed", str(args.seed)]
        return subprocess.run(prefix + [sys.executable, os.path.abspath(__file__), "--inside"] +
                              argv).returncode
    return run(args, mountable=True)


def run(args, mountable):
    work = tempfile.mkdtemp(prefix="soak-")
    soak = Soak(args, work, mountable)
    started = time.monotonic()
    try:
        fault_sweep.make_certificates(work)
        soak.lay_out()
        soak.soak(args.years)
        short, long = soak.finish()
        for failure in soak.failures:
            print("soak: FAIL %s" % failure)
        killed = sum(s["killed"] for s in soak.sessions)
        full = sum(s["full"] for s in soak.sessions)
        print("soak: seed %d, %.1f years, %d sessions (%d killed, %d on a full disk), %d data and "
              "dumps written, %d posts stored, peak memory %d KiB (short sessions %d KiB), %.0f s, "
              "%d failures" % (args.seed, (soak.clock - soak.sweep.start) / (365 * DAY),
                               len(soak.sessions), killed, full, len(soak.data), len(soak.bodies),
                               max(long or short or [0]), short[len(short) // 2] if short else 0,
                               time.monotonic() - started, len(soak.failures)))
        return 1 if soak.failures else 0
    finally:
        if mountable and os.path.ismount(soak.root):
            if soak.failures or args.keep:
                shutil.copytree(soak.root, os.path.join(work, "kept-root"), symlinks=True)
            subprocess.run(["umount", soak.root])
        if soak.failures or args.keep:
            print("soak: files kept in %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
