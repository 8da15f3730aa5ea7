#!/usr/bin/env python3
"""Fault sweeps over the module's file-system calls.

A scenario runs `tlhost run --virtual-clock` over one collection cycle: two module data files, a
crash dump announced through a --modules pattern with crash reports on, one report left waiting
from an earlier run, posting to cefcollect on 127.0.0.1 and the history save. A fault-free run
counts the calls of each family (openat, write, fsync, fdatasync, rename, link, unlink, close)
on the data root; then for every family, every N up to that count and every kind (SIGKILL,
ENOSPC, EIO) the scenario runs again from scratch with the N-th call failing (the preloaded
fault shim), and once more without faults over the same data root for a month. After each of
the two runs the invariants below are checked; a failure names the call, N, the kind and the
invariant. The last line gives the fault points tried and the failures.

Invariants:
  whole-report    every report file at its final name, and every posted body, reads as a whole
                  report with the module's own reader (cefdump)
  whole-history   the history file is absent or holds its six whole lines
  data-kept       a module data file is gone only when its data is in a whole report (waiting
                  or received)
  report-kept     the report left waiting is waiting still or received
  delivered       after the restart, the waiting report, both modules' data and the dump have
                  reached the receiver
  sequence        a report waiting after the faulted run reaches the receiver as it was: no
                  new report took its number (its name) while it waited
  no-staging      no staging leftover of the faulted run is posted
  duplicate       no datum or dump reaches the receiver in two different reports, and no report
                  the ledger held as delivered is posted again; the same report twice (one
                  SHA-256, which is how a receiver tells it) only when its first answer never
                  reached the ledger: the server stored it and the answer was lost
  hang            every run ends within its time limit
  restart         the fault-free restart runs to its end

Usage: fault_sweep.py --bin DIR --shim LIB [--full] [--jobs N] [--kinds kill,enospc,eio]
                      [--only CALL:N:KIND] [--no-links] [--keep]
  --no-links runs every run, the restarts too, as on a file system without hard links (every link
  answers EPERM): reports and the history are published by renames that never replace.
  --full runs the faulted scenario over 31 days (two cycles) instead of one day; the directories
  of failed points are kept, with --keep the whole work directory.
"""

import argparse
import base64
import hashlib
import concurrent.futures
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

FAMILIES = ["openat", "write", "fsync", "fdatasync", "rename", "link", "unlink", "close"]
KINDS = ["kill", "enospc", "eio"]
MODULE_SUBDIR = "data/Orvane/Orvane Tessalink Client/CustomerExperienceFeedback"
WAITING_REPORT = b"li7e4:testi1eli1700000000ei1700000000ed7:Comment12:left waitingeee"
TUNNEL = b"d13:TunnelsOpenedi3ee"
WEBFILTER = b"d13:PagesFilteredi12ee"
DUMP = b"crash dump of the tunnel module, thirty+ bytes"
HISTORY_KEYS = ["last_version_number", "last_sequence_number", "last_post", "last_feedback",
                "last_crash_report", "last_threat_report"]
RUN_LIMIT_SECONDS = 60
STAGING = re.compile(r"^\..*\.staging\.\d+\.")


def make_certificates(work):
    with open(os.path.join(work, "ca.ext"), "w") as f:
        f.write("basicConstraints = critical, CA:TRUE\nkeyUsage = critical, keyCertSign\n")
    with open(os.path.join(work, "server.ext"), "w") as f:
        f.write("basicConstraints = critical, CA:FALSE\nextendedKeyUsage = serverAuth\n"
                "subjectAltName = IP:127.0.0.1\n")
    steps = [
        "openssl req -new -newkey rsa:2048 -nodes -keyout ca.key -out ca.csr -subj /CN=sweep-CA",
        "openssl x509 -req -in ca.csr -signkey ca.key -days 2 -extfile ca.ext -out ca.pem",
        "openssl req -new -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1",
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
        "-extfile server.ext -out server.pem",
    ]
    for step in steps:
        subprocess.run(step.split(), cwd=work, check=True, capture_output=True)


class Collector:
    """cefcollect on a free port of 127.0.0.1, storing each post as a file."""

    def __init__(self, bindir, work, name, env=None, extra=()):
        self.store = os.path.join(work, "store-" + name)
        self.out = open(os.path.join(work, "collect-" + name + ".out"), "w+")
        self.process = subprocess.Popen(
            [os.path.join(bindir, "cefcollect"), "--cert", os.path.join(work, "server.pem"),
             "--key", os.path.join(work, "server.key"), "--port", "0", "--store", self.store] +
            list(extra),
            stdout=self.out, stderr=subprocess.STDOUT, env=env)
        self.url = None
        for _ in range(200):
            self.out.seek(0)
            m = re.search(r"listening on (https://127\.0\.0\.1:\d+)", self.out.read())
            if m:
                self.url = m.group(1)
                break
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        if self.url is None:
            self.stop()
            raise RuntimeError("cefcollect did not start")
        self.indexed = 0  # lines of the store's index already read

    def new_bodies(self):
        """The bodies of the posts accepted since the last call, in arrival order, from the
        store's index: a repeat of a report already stored is kept once but is a post of its own
        (its line names the earlier file), so that a report posted twice is seen twice."""
        index = os.path.join(self.store, ".index.jsonl")
        lines = open(index).read().splitlines() if os.path.exists(index) else []
        bodies = []
        for line in lines[self.indexed:]:
            post = json.loads(line)
            name = post.get("stored") or post.get("repeats")
            if post.get("answer") is not None and post["answer"] // 100 == 2 and name:
                with open(os.path.join(self.store, name), "rb") as f:
                    bodies.append(f.read())
        self.indexed = len(lines)
        return bodies

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.out.close()


class Sweep:
    def __init__(self, args, work):
        self.bindir = os.path.abspath(args.bin)
        self.shim = os.path.abspath(args.shim)
        self.no_links = getattr(args, "no_links", False)
        self.work = work
        self.faulted_for = "31d" if args.full else "1d"
        self.start = int(time.time()) + 60  # the dump predates the module's clock
        self.reader_cache = {}

    # --- one scenario -------------------------------------------------------------------------

    def lay_out(self, run):
        root = os.path.join(run, "root")
        module_dir = os.path.join(root, MODULE_SUBDIR)
        os.makedirs(os.path.join(module_dir, "outbound"))
        os.makedirs(os.path.join(root, "modules", "dumps"))
        files = {
            os.path.join(module_dir, "outbound", "feedback_data1.cef"): WAITING_REPORT,
            os.path.join(module_dir, "CustomerExperience_Feedback.xml"):
                b"<?xml version=\"1.0\"?>\n<Feedback><IncludeCrashReport>true</IncludeCrashReport>"
                b"</Feedback>\n",
            os.path.join(root, "modules", "tunnel.ben"): TUNNEL,
            os.path.join(root, "modules", "webfilter.ben"): WEBFILTER,
            os.path.join(root, "modules", "dumps", "tunnel.dmp"): DUMP,
        }
        for path, content in files.items():
            with open(path, "wb") as f:
                f.write(content)
        with open(os.path.join(run, "modules.txt"), "w") as f:
            f.write("TunnelFarcallFile = %s/modules/tunnel.ben\n" % root)
            f.write("WebFilterFarcallFile = %s/modules/webfilter.ben\n" % root)
            f.write("TunnelModule += %s/modules/dumps/*.dmp\n" % root)
        return root

    def tlhost(self, run, collector, duration, start, fault=None, count_file=None):
        """Runs tlhost; answers its exit status, or None when it did not end in time."""
        # In step: each delivered report's ledger line and deletion are made before the next
        # post, so that the N-th call of a family is the same call in every run.
        env = dict(os.environ, TL_CLOCK_START=str(start), TL_LOG=os.path.join(run, "log"),
                   TL_POST_IN_STEP="1")
        if fault is not None or count_file is not None or self.no_links:
            env.update(LD_PRELOAD=self.shim, FAULT_ROOT=os.path.join(run, "root"))
        if self.no_links:
            env["FAULT_NOLINK"] = "1"
        if fault is not None:
            env.update(FAULT_CALL=fault[0], FAULT_N=str(fault[1]), FAULT_KIND=fault[2])
        if count_file is not None:
            env["FAULT_COUNT_FILE"] = count_file
        command = [os.path.join(self.bindir, "tlhost"), "run", "--virtual-clock", "--for", duration,
                   "--data-root", os.path.join(run, "root", "data"),
                   "--modules", os.path.join(run, "modules.txt"), "--server", collector.url,
                   "--fallback", collector.url, "--ca-file", os.path.join(self.work, "ca.pem"),
                   "--log", os.path.join(run, "log")]
        try:
            done = subprocess.run(command, env=env, cwd=run, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, timeout=RUN_LIMIT_SECONDS)
            return done.returncode
        except subprocess.TimeoutExpired:
            return None

    def read_report(self, content):
        """The report as the module's reader sees it (cefdump's JSON), or None when not whole."""
        if content in self.reader_cache:
            return self.reader_cache[content]
        with tempfile.NamedTemporaryFile(dir=self.work, suffix=".cef", delete=False) as f:
            f.write(content)
        try:
            done = subprocess.run([os.path.join(self.bindir, "cefdump"), f.name],
                                  capture_output=True)
            value = json.loads(done.stdout) if done.returncode == 0 else None
        finally:
            os.unlink(f.name)
        self.reader_cache[content] = value
        return value

    def snapshot(self, root, bodies):
        """What a run left: reports waiting, staging leftovers, module files, history, posts."""
        module_dir = os.path.join(root, MODULE_SUBDIR)
        outbound = os.path.join(module_dir, "outbound")
        waiting, staging = {}, []
        for name in sorted(os.listdir(outbound)) if os.path.isdir(outbound) else []:
            path = os.path.join(outbound, name)
            if not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                content = f.read()
            (staging.append(content) if STAGING.match(name) else waiting.__setitem__(name, content))
        for directory, _, names in os.walk(root):
            for name in names:
                if STAGING.match(name) and directory != outbound:
                    with open(os.path.join(directory, name), "rb") as f:
                        staging.append(f.read())
        history = None
        if os.path.exists(os.path.join(module_dir, "history")):
            with open(os.path.join(module_dir, "history"), "rb") as f:
                history = f.read()
        modules = {name: os.path.exists(os.path.join(root, "modules", name))
                   for name in ("tunnel.ben", "webfilter.ben")}
        delivered = set()
        for ledger in ("sent.log.1", "sent.log"):
            path = os.path.join(module_dir, ledger)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    for line in f.read().split(b"\n")[:-1]:
                        fields = line.split(b"\t")
                        if len(fields) == 7 and fields[1] == b"delivered":
                            delivered.add(fields[4].decode("latin-1"))
        return {"waiting": waiting, "staging": staging, "history": history, "modules": modules,
                "delivered": delivered,
                "posted": [b[5:] if b.startswith(b"data=") else b for b in bodies],
                "raw_posted": bodies}

    # --- invariants --------------------------------------------------------------------------

    @staticmethod
    def items(content):
        """Which of the scenario's pieces of data a report holds."""
        found = set()
        if content == WAITING_REPORT:
            found.add("waiting report")
        if b"13:TunnelsOpenedi3e" in content:
            found.add("tunnel data")
        if b"13:PagesFilteredi12e" in content:
            found.add("web filter data")
        if base64.b64encode(DUMP[:30]) in content:
            found.add("crash dump")
        return found

    def check_state(self, state, failures):
        for name, content in state["waiting"].items():
            if self.read_report(content) is None:
                failures.append("whole-report: %s is not a whole report" % name)
        for raw in state["raw_posted"]:
            if not raw.startswith(b"data=") or self.read_report(raw[5:]) is None:
                failures.append("whole-report: a posted body is not a whole report")
        history = state["history"]
        if history is not None:
            lines = history.split(b"\r\n")
            keys = [line.split(b":", 1)[0].decode("latin-1") for line in lines[:-1]]
            if lines[-1] != b"" or keys != HISTORY_KEYS:
                failures.append("whole-history: %r" % history[:200])

    def recorded(self, state):
        """The pieces of data held in whole reports, waiting or received."""
        held = set()
        for content in list(state["waiting"].values()) + state["posted"]:
            if self.read_report(content) is not None:
                held |= self.items(content)
        return held

    def check_faulted(self, state, failures):
        self.check_state(state, failures)
        held = self.recorded(state)
        for name, piece in (("tunnel.ben", "tunnel data"), ("webfilter.ben", "web filter data")):
            if not state["modules"][name] and piece not in held:
                failures.append("data-kept: %s is gone but its data is in no whole report" % name)
        if "waiting report" not in held:
            failures.append("report-kept: the waiting report is neither waiting nor received")

    def check_restart(self, first, second, failures):
        self.check_state(second, failures)
        posted = first["posted"] + second["posted"]
        counts = {}
        for content in posted:
            for piece in self.items(content):
                counts[piece] = counts.get(piece, 0) + 1
        for piece in ("waiting report", "tunnel data", "web filter data", "crash dump"):
            if counts.get(piece, 0) == 0:
                failures.append("delivered: the %s never reached the receiver" % piece)
        # A receiver keeps reports by their SHA-256, so each distinct report counts once: the one
        # duplicate no client can prevent is the same report again after the server stored it and
        # its answer was lost (on the way back, or with the process that would have recorded it).
        # A datum or a dump in two different reports is always a failure, and so is a report
        # posted again once the ledger held it as delivered.
        distinct = {}
        for content in posted:
            distinct.setdefault(hashlib.sha256(content).hexdigest(), content)
        repeated = {}
        for content in distinct.values():
            for piece in self.items(content):
                repeated[piece] = repeated.get(piece, 0) + 1
        for piece, count in repeated.items():
            if count > 1:
                failures.append("duplicate: the %s reached the receiver in %d reports" %
                                (piece, count))
        for content in second["posted"]:
            if hashlib.sha256(content).hexdigest() in first["delivered"]:
                failures.append("duplicate: a report the ledger held as delivered was posted again")
        finals = set(first["waiting"].values())
        for leftover in first["staging"]:
            if leftover not in finals and leftover in second["posted"]:
                failures.append("no-staging: a staging leftover of the faulted run was posted")
        # A waiting report keeps its name, and so its number, until it is received: a number
        # taken again while its file waits would replace it.
        for name, content in first["waiting"].items():
            if content not in posted and second["waiting"].get(name) != content:
                failures.append("sequence: %s, waiting after the faulted run, never arrived" % name)

    # --- points ------------------------------------------------------------------------------

    def count_calls(self, collector):
        run = tempfile.mkdtemp(dir=self.work, prefix="count-")
        root = self.lay_out(run)
        counts_file = os.path.join(run, "counts")
        status = self.tlhost(run, collector, self.faulted_for, self.start, count_file=counts_file)
        if status != 0:
            raise RuntimeError("the fault-free scenario failed (status %s)" % status)
        state = self.snapshot(root, collector.new_bodies())
        failures = []
        self.check_faulted(state, failures)
        if failures or "tunnel data" not in self.recorded(state):
            raise RuntimeError("the fault-free scenario breaks its own invariants: %s" % failures)
        counts = {}
        with open(counts_file) as f:
            for line in f:
                name, number = line.split()
                counts[name] = int(number)
        shutil.rmtree(run)
        return counts

    def restart(self, run, collector, at, failures):
        """The run after the fault: one fault-free agent for a month."""
        status = self.tlhost(run, collector, "31d", at)
        if status is None:
            failures.append("hang: the restart did not end")
        elif status != 0:
            failures.append("restart: the fault-free restart ended with status %d" % status)

    def point(self, collector, fault):
        """Runs one fault point; answers the failures found."""
        run = tempfile.mkdtemp(dir=self.work, prefix="%s-%d-%s-" % fault)
        root = self.lay_out(run)
        failures = []
        if self.tlhost(run, collector, self.faulted_for, self.start, fault=fault) is None:
            failures.append("hang: the faulted run did not end")
        first = self.snapshot(root, collector.new_bodies())
        self.check_faulted(first, failures)
        self.restart(run, collector, self.start + (32 if self.faulted_for == "31d" else 2) * 86400,
                     failures)
        second = self.snapshot(root, collector.new_bodies())
        self.check_restart(first, second, failures)
        if failures:
            kept = os.path.join(self.work, "failed-%s-%d-%s" % fault)
            shutil.move(run, kept)
        else:
            shutil.rmtree(run)
        return failures


def on_collectors(collectors, items, task):
    """Runs task(collector, item) for every item, one at a time on each collector; yields
    (item, result) in the items' order."""
    free = list(collectors)

    def run(item):
        collector = free.pop()
        try:
            return item, task(collector, item)
        finally:
            free.append(collector)

    with concurrent.futures.ThreadPoolExecutor(len(collectors)) as pool:
        yield from pool.map(run, items)


def clean_up(work, collectors, keep):
    """Stops the collectors; removes the work directory unless asked to keep it or it holds a
    failed run."""
    for collector in collectors:
        collector.stop()
    if not keep and not any(n.startswith("failed-") for n in os.listdir(work)):
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", required=True, help="directory of tlhost, cefcollect and cefdump")
    parser.add_argument("--shim", required=True, help="the fault shim library")
    parser.add_argument("--full", action="store_true", help="fault over two cycles (31 days)")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--kinds", default=",".join(KINDS))
    parser.add_argument("--keep", action="store_true", help="keep the work directory")
    parser.add_argument("--only", help="run one point only, CALL:N:KIND")
    parser.add_argument("--no-links", action="store_true",
                        help="every run on a file system without hard links (links answer EPERM)")
    args = parser.parse_args()
    kinds = args.kinds.split(",")

    work = tempfile.mkdtemp(prefix="fault_sweep-")
    collectors = []
    try:
        make_certificates(work)
        sweep = Sweep(args, work)
        collectors = [Collector(sweep.bindir, work, str(i)) for i in range(max(1, args.jobs))]
        counts = sweep.count_calls(collectors[0])
        print("fault_sweep: calls of one fault-free scenario: " +
              ", ".join("%s %d" % (f, counts.get(f, 0)) for f in FAMILIES))
        points = [(family, n, kind) for kind in kinds for family in FAMILIES
                  for n in range(1, counts.get(family, 0) + 1)]
        if args.only:
            family, n, kind = args.only.split(":")
            points = [(family, int(n), kind)]
        failed = 0
        for fault, failures in on_collectors(collectors, points, sweep.point):
            for failure in failures:
                print("fault_sweep: FAIL %s call %d, %s: %s" % (fault[0], fault[1], fault[2], failure))
            failed += 1 if failures else 0
        print("fault_sweep: %d fault points tried (%s), %d failed" %
              (len(points), "/".join(kinds), failed))
        if failed and not args.keep:
            print("fault_sweep: failed points kept in %s" % work)
        return 1 if failed else 0
    finally:
        clean_up(work, collectors, args.keep)


if __name__ == "__main__":
    sys.exit(main())
