#!/usr/bin/env python3
"""A real full disk: the data tree on a small file system of its own.

The data root and the modules' files sit on a size-limited tmpfs mounted in a private mount
namespace (unshare; skipped with a message where the machine refuses it). Cycle after cycle the
two modules leave large data files, each with a datum of its own, and the agent runs a day with
no server to take its reports, until the disk is full and stays full for a few more cycles. After
every run:

  runs          the agent ran to the end of its day
  whole-report  every report waiting reads whole with the module's reader (cefdump); no staging
                file is left
  whole-history the history is absent or holds its six whole lines
  data-kept     every datum a module wrote is in a waiting report or still in its module file
  report-kept   every report waiting after a run waits on after the next, unchanged
  cause         once a write has failed for want of space, the log says so in words

Then the file system grows, a receiver comes up and the agent runs a month:

  delivered     every datum reached the receiver, exactly once; nothing waits any more

Usage: full_disk.py --bin DIR [--size KIB] [--keep]
Exit status 77 when the machine does not allow the private mount (ctest counts it as skipped).
"""

import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fault_sweep  # noqa: E402

SKIPPED = 77
PADDING = 90000  # each module file is this much larger than its datum
EXTRA_FULL_CYCLES = 3
MOST_CYCLES = 40
MODULES = (("tunnel.ben", "TunnelFarcallFile", b"TunnelsOpened"),
           ("webfilter.ben", "WebFilterFarcallFile", b"PagesFiltered"))
CYCLE_SECONDS = 31 * 86400  # one collection cycle each run


def module_content(key, datum):
    return b"d%d:%si%de7:Padding%d:%se" % (len(key), key, datum, PADDING, b"p" * PADDING)


def datum_marker(key, datum):
    return b"%d:%si%de" % (len(key), key, datum)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def private_mount_prefix():
    """The command prefix that runs a program in a private mount namespace where it may mount,
    and None with the reason where the machine allows none."""
    attempts = [["unshare", "--mount", "--propagation", "private"]] if os.geteuid() == 0 else []
    attempts.append(["unshare", "--user", "--map-root-user", "--mount", "--propagation", "private"])
    reason = ""
    for prefix in attempts:
        try:
            probe = subprocess.run(prefix + ["true"], capture_output=True)
        except OSError as error:
            reason = str(error)
            continue
        if probe.returncode == 0:
            return prefix, None
        reason = probe.stderr.decode(errors="replace").strip()
    return None, reason


def reexec_in_namespace():
    """Runs this script again inside a private mount namespace; answers its exit status."""
    prefix, reason = private_mount_prefix()
    if prefix is None:
        print("full_disk: skipped: no private mount namespace here (%s)" % reason)
        return SKIPPED
    return subprocess.run(prefix + [sys.executable, os.path.abspath(__file__), "--inside"] +
                          sys.argv[1:]).returncode


class FullDisk:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.sweep = fault_sweep.Sweep(types.SimpleNamespace(bin=args.bin, shim="", full=False), work)
        self.run = os.path.join(work, "run")
        self.root = os.path.join(self.run, "root")
        self.module_dir = os.path.join(self.root, fault_sweep.MODULE_SUBDIR)
        self.outbound = os.path.join(self.module_dir, "outbound")
        self.log = os.path.join(self.run, "log")
        self.written = []  # every (key, datum) a module wrote
        self.failures = []

    def fail(self, cycle, text):
        self.failures.append("cycle %s: %s" % (cycle, text))

    def lay_out(self):
        os.makedirs(self.root)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dk,mode=0700" % self.args.size,
                        "tmpfs", self.root], check=True)
        os.makedirs(self.outbound)
        os.makedirs(os.path.join(self.root, "modules"))
        with open(os.path.join(self.run, "modules.txt"), "w") as f:
            for name, setting, _ in MODULES:
                f.write("%s = %s/modules/%s\n" % (setting, self.root, name))

    def feed(self, cycle):
        """Each module leaves a new data file where its last one has been taken."""
        for name, _, key in MODULES:
            path = os.path.join(self.root, "modules", name)
            if os.path.exists(path):
                continue
            try:
                with open(path, "wb") as f:
                    f.write(module_content(key, cycle))
                self.written.append((key, cycle))
            except OSError:
                # The module's own write failed for want of space: it has nothing to lose.
                os.unlink(path)

    def waiting(self):
        reports = {}
        for name in sorted(os.listdir(self.outbound)):
            with open(os.path.join(self.outbound, name), "rb") as f:
                reports[name] = f.read()
        return reports

    def check(self, cycle, status, before):
        if status != 0:
            self.fail(cycle, "runs: the agent ended with status %s" % status)
        reports = self.waiting()
        for name, content in reports.items():
            if fault_sweep.STAGING.match(name):
                self.fail(cycle, "whole-report: staging file %s left" % name)
            elif self.sweep.read_report(content) is None:
                self.fail(cycle, "whole-report: %s is not a whole report" % name)
        state = {"waiting": {}, "raw_posted": [], "history": None}
        history = os.path.join(self.module_dir, "history")
        if os.path.exists(history):
            with open(history, "rb") as f:
                state["history"] = f.read()
        broken = []
        self.sweep.check_state(state, broken)
        for failure in broken:
            self.fail(cycle, failure)
        for key, datum in self.written:
            marker = datum_marker(key, datum)
            if not any(marker in content for content in reports.values()) and \
                    not self.module_file_holds(key, marker):
                self.fail(cycle, "data-kept: %s %d is in no report and no module file" % (key, datum))
        for name, content in before.items():
            if reports.get(name) != content:
                self.fail(cycle, "report-kept: %s changed or went while no server took it" % name)
        return reports

    def module_file_holds(self, key, marker):
        for name, _, module_key in MODULES:
            path = os.path.join(self.root, "modules", name)
            if module_key == key and os.path.exists(path):
                with open(path, "rb") as f:
                    return marker in f.read()
        return False

    def agent(self, server_url, cycle, duration):
        server = types.SimpleNamespace(url=server_url)
        return self.sweep.tlhost(self.run, server, duration, self.sweep.start + cycle * CYCLE_SECONDS)

    def fill(self):
        """Runs cycles with no server until the disk has been full for a few of them."""
        nowhere = "https://127.0.0.1:%d" % free_port()
        reports = {}
        full_cycles = 0
        for cycle in range(MOST_CYCLES):
            self.feed(cycle)
            status = self.agent(nowhere, cycle, "1d")
            reports = self.check(cycle, status, reports)
            st = os.statvfs(self.root)
            stuck = any(self.module_file_holds(key, datum_marker(key, datum))
                        for key, datum in self.written if datum < cycle)
            if stuck or st.f_bavail * st.f_frsize < PADDING:
                full_cycles += 1
            if full_cycles > EXTRA_FULL_CYCLES:
                return cycle
        self.fail("-", "the disk never filled in %d cycles" % MOST_CYCLES)
        return MOST_CYCLES

    def check_cause(self):
        with open(self.log, "rb") as f:
            log = f.read().decode("utf-8", errors="replace")
        if not re.search(r"no space left on device", log, re.IGNORECASE):
            lines = [line for line in log.splitlines() if "WriteFile" in line or "28" in line]
            self.fail("-", "cause: no log line says the disk is full in words; nearest: %s" %
                      (lines[:3] or "none"))

    def deliver(self, cycles):
        subprocess.run(["mount", "-o", "remount,size=64m", self.root], check=True)
        collector = fault_sweep.Collector(self.sweep.bindir, self.work, "full-disk")
        try:
            status = self.agent(collector.url, cycles + 1, "62d")
            bodies = collector.new_bodies()
        finally:
            collector.stop()
        if status != 0:
            self.fail("delivery", "runs: the agent ended with status %s" % status)
        for key, datum in self.written:
            marker = datum_marker(key, datum)
            count = sum(marker in body for body in bodies)
            if count != 1:
                self.fail("delivery", "delivered: %s %d reached the receiver %d times" %
                          (key, datum, count))
        if self.waiting():
            self.fail("delivery", "delivered: %s still wait" % ", ".join(self.waiting()))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", required=True, help="directory of tlhost, cefcollect and cefdump")
    parser.add_argument("--size", type=int, default=768, help="the file system's size in KiB")
    parser.add_argument("--keep", action="store_true", help="keep the work directory")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if not args.inside:
        return reexec_in_namespace()

    work = tempfile.mkdtemp(prefix="full_disk-")
    disk = FullDisk(args, work)
    try:
        fault_sweep.make_certificates(work)
        disk.lay_out()
        cycles = disk.fill()
        disk.check_cause()
        full_at = len(disk.waiting())
        disk.deliver(cycles)
        for failure in disk.failures:
            print("full_disk: FAIL %s" % failure)
        print("full_disk: %d cycles, %d reports waiting when full, %d module data written, "
              "%d failures" % (cycles + 1, full_at, len(disk.written), len(disk.failures)))
        return 1 if disk.failures else 0
    finally:
        if os.path.ismount(disk.root):
            if disk.failures or args.keep:
                keep = os.path.join(work, "kept-root")
                shutil.copytree(disk.root, keep, symlinks=True)
                print("full_disk: the data tree is copied to %s" % keep)
            subprocess.run(["umount", disk.root])
        if not disk.failures and not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
