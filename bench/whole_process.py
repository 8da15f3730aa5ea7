#!/usr/bin/env python3
"""What a user pays: a collection cycle and a crash report, each in a fresh `tlhost run`.

Each round runs four processes, one after the other on one core, in an order that turns round
every round:

  A   tlhost run on the virtual clock for 601 s: the start-up, the starter at 300 s, the work at
      600 s (the collection cycle, or the crash check that writes one crash report), the stop;
      reports held back (TL_FEEDBACK_HOLD), so nothing is posted;
  B   the same for 599 s: everything but the work, to be taken off (the start-up);
  FA  floor_copy: the same bytes read, written to one new file and fsynced by a plain program
      (for a crash report, with OpenSSL's base64 of the dump between);
  FB  floor_copy with nothing to do: its own start and exit, to be taken off.

The work costs A - B, its floor FA - FB, and their ratio is taken round by round (wall time, and
CPU time: user and system of the process). Beside them: the minor page faults the work adds, and
its peak resident set above the start-up run's (A's peak RSS less B's) against the largest report
it wrote. Before each process the data directory is made afresh and the input files are copied
into place (untimed; both sides then read them from the page cache). Every A run is checked for
the workload it claims: every module file taken and the expected number of reports written (or the
one crash report); every B run for having written none. A run that differs stops the program.

  bench/whole_process.py [-n ROUNDS] [--cpu N] [--bin DIR] [--only collection|crash]
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

TAGS = ["AccessMgrFarcallFile", "FlowMonFarcallFile", "PostureFarcallFile", "RoamGuardFarcallFile",
        "TunnelFarcallFile", "WebFilterFarcallFile", "PostureCheck", "ElevatedPostureCheck"]
SERVICE_DIR = "Orvane/Orvane Tessalink Client/CustomerExperienceFeedback"
MiB = 1024 * 1024
# The in-process collection_bench's sizes (10 MiB less 4 KiB stays within the reader's bound), the
# reports each makes (a report is split at the 16 MiB that can be posted), and crash_report_bench's
# dump sizes.
COLLECTION_SIZES = [(MiB, 1), (10 * MiB - 4096, 7)]
DUMP_SIZES = [1_000_000, 4_000_000, 12_000_000]


# GNU time reports its child's peak RSS. A process forked from this one would start with this
# interpreter's peak as its own (Linux keeps the peak across exec), so the peak is read through it.
GNU_TIME = "/usr/bin/time"
RSS_FILE = os.path.join(tempfile.gettempdir(), f"whole-process-rss.{os.getpid()}")


def run(argv, env=None):
    """One process to its exit: wall seconds, CPU seconds, peak RSS in bytes, minor faults. The
    wrapper's own share of each is the same in every run and goes with the start-up taken off."""
    wrapped = [GNU_TIME, "-f", "%M", "-o", RSS_FILE] + argv if os.access(GNU_TIME, os.X_OK) else argv
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        try:
            null = os.open(os.devnull, os.O_WRONLY)
            os.dup2(null, 1)
            os.dup2(null, 2)
            os.execve(wrapped[0], wrapped, env if env is not None else os.environ)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"whole_process: {' '.join(argv)} ended with {os.waitstatus_to_exitcode(status)}")
    rss = float("nan")
    if wrapped is not argv:
        with open(RSS_FILE) as f:
            rss = int(f.read().split()[-1]) * 1024
    return {"wall": wall, "cpu": usage.ru_utime + usage.ru_stime, "rss": rss, "faults": usage.ru_minflt}


class Case:
    """One workload: how to lay out its inputs, its two tlhost runs and its floor's two runs."""

    def __init__(self, work, bindir, name):
        self.work = work
        self.bin = bindir
        self.name = name
        self.data = os.path.join(work, "data")
        self.service = os.path.join(self.data, SERVICE_DIR)
        self.outbound = os.path.join(self.service, "outbound")
        self.env = dict(os.environ, TL_FEEDBACK_HOLD="true")

    def tlhost(self, seconds):
        return [os.path.join(self.bin, "tlhost"), "run", "--virtual-clock", "--for", f"{seconds}s",
                "--quiet", "--data-root", self.data, "--modules", self.modules,
                "--server", "https://127.0.0.1:9"]

    def fresh_data(self, config, history=None):
        shutil.rmtree(self.data, ignore_errors=True)
        os.makedirs(self.service)
        with open(os.path.join(self.service, "CustomerExperience_Feedback.xml"), "w") as f:
            f.write(config)
        if history is not None:
            with open(os.path.join(self.service, "history"), "w") as f:
                f.write(history)

    def reports(self):
        names = os.listdir(self.outbound) if os.path.isdir(self.outbound) else []
        return [os.path.getsize(os.path.join(self.outbound, n)) for n in names if n.endswith(".cef")]


class Collection(Case):
    def __init__(self, work, bindir, size, expected_reports):
        super().__init__(work, bindir, f"collection cycle, 7 x {size} bytes")
        self.size = size
        self.expected = expected_reports
        self.source = os.path.join(work, "source")
        self.inputs = os.path.join(work, "modules")
        os.makedirs(self.source)
        os.makedirs(self.inputs)
        gen = [os.path.join(bindir, "collection_bench"), "--write-module-files", self.source, str(size)]
        run(gen)
        self.modules = os.path.join(work, "modules.txt")
        with open(self.modules, "w") as f:
            for tag in TAGS:
                f.write(f"{tag} = {os.path.join(self.inputs, tag + '.ben')}\n")
        self.files = [os.path.join(self.inputs, tag + ".ben") for tag in TAGS]
        self.data_bytes = sum(os.path.getsize(os.path.join(self.source, t + ".ben")) for t in TAGS)
        self.floor_out = os.path.join(work, "floor.out")

    def prepare(self):
        self.fresh_data("<Feedback><IncludeCrashReport>false</IncludeCrashReport></Feedback>")
        for tag in TAGS:
            shutil.copyfile(os.path.join(self.source, tag + ".ben"), os.path.join(self.inputs, tag + ".ben"))
        if os.path.exists(self.floor_out):
            os.unlink(self.floor_out)

    def check_work(self):
        left = [p for p in self.files if os.path.exists(p)]
        if left or len(self.reports()) != self.expected:
            sys.exit(f"whole_process: {self.name}: {len(self.reports())} reports (expected {self.expected}), "
                     f"module files left: {left}")

    def check_start(self):
        if self.reports() or any(not os.path.exists(p) for p in self.files):
            sys.exit(f"whole_process: {self.name}: the start-up run did work")

    def floor(self):
        return [os.path.join(self.bin, "floor_copy"), self.floor_out] + self.files


class CrashReport(Case):
    def __init__(self, work, bindir, size):
        super().__init__(work, bindir, f"crash report, dump of {size} bytes")
        self.dumps = os.path.join(work, "dumps")
        os.makedirs(self.dumps)
        self.source = os.path.join(work, "dump.source")
        with open(self.source, "wb") as f:
            f.write(os.urandom(size))
        self.dump = os.path.join(self.dumps, "crash.dmp")
        self.modules = os.path.join(work, "modules.txt")
        with open(self.modules, "w") as f:
            f.write(f"TunnelModule = {self.dumps}/*.dmp\n")
        self.data_bytes = size
        self.floor_out = os.path.join(work, "floor.out")

    def prepare(self):
        # The last report now: the collection cycle is 30 days away and only the crash check runs.
        self.fresh_data("<Feedback><IncludeCrashReport>true</IncludeCrashReport></Feedback>",
                        f"last_feedback:{int(time.time())}\r\n")
        if os.path.exists(self.dump):
            os.unlink(self.dump)
        shutil.copyfile(self.source, self.dump)  # a new file: made after the last crash check
        if os.path.exists(self.floor_out):
            os.unlink(self.floor_out)

    def check_work(self):
        names = os.listdir(self.outbound) if os.path.isdir(self.outbound) else []
        if [n for n in names if n.endswith(".cef")] != [n for n in names if n.startswith("crash_report")] \
                or len(self.reports()) != 1:
            sys.exit(f"whole_process: {self.name}: expected one crash report, found {names}")

    def check_start(self):
        if self.reports():
            sys.exit(f"whole_process: {self.name}: the start-up run did work")

    def floor(self):
        return [os.path.join(self.bin, "floor_copy"), "--base64", self.floor_out, self.dump]


def measure(case, rounds):
    steps = {
        "A": lambda: (run(case.tlhost(601), case.env), case.check_work())[0],
        "B": lambda: (run(case.tlhost(599), case.env), case.check_start())[0],
        "FA": lambda: run(case.floor()),
        "FB": lambda: run([os.path.join(case.bin, "floor_copy")]),
    }
    order = ["A", "B", "FA", "FB"]
    case.prepare()
    steps["A"]()  # warm-up, untimed
    largest = max(case.reports())
    rows = []
    for r in range(rounds):
        got = {}
        for step in (order if r % 2 == 0 else order[::-1]):
            case.prepare()
            got[step] = steps[step]()
        rows.append(got)
    return rows, largest


def spread(values, fmt="{:.2f}"):
    values = sorted(values)
    q1, q3 = values[len(values) // 4], values[(3 * len(values)) // 4]
    return f"{fmt.format(statistics.median(values))} ({fmt.format(q1)}-{fmt.format(q3)})"


def report(case, rows, largest):
    work = {k: [r["A"][k] - r["B"][k] for r in rows] for k in ("wall", "cpu", "faults")}
    floor = {k: [r["FA"][k] - r["FB"][k] for r in rows] for k in ("wall", "cpu", "faults")}
    ratio = {k: [w / f for w, f in zip(work[k], floor[k]) if f > 0] for k in ("wall", "cpu")}
    start = [r["B"]["wall"] for r in rows]
    rss = [(r["A"]["rss"] - r["B"]["rss"]) / largest for r in rows]
    floor_rss = [(r["FA"]["rss"] - r["FB"]["rss"]) / largest for r in rows]
    ms = "{:.1f}"
    print(f"{case.name} ({case.data_bytes / MiB:.1f} MiB of input; largest report {largest / MiB:.2f} MiB), "
          f"{len(rows)} rounds, medians (quartiles):")
    print(f"  start-up run (taken off): wall {spread([s * 1e3 for s in start], ms)} ms")
    print(f"  work, wall: {spread([w * 1e3 for w in work['wall']], ms)} ms; floor "
          f"{spread([f * 1e3 for f in floor['wall']], ms)} ms; work / floor {spread(ratio['wall'])}")
    print(f"  work, CPU:  {spread([w * 1e3 for w in work['cpu']], ms)} ms; floor "
          f"{spread([f * 1e3 for f in floor['cpu']], ms)} ms; work / floor {spread(ratio['cpu'])}")
    print(f"  minor page faults: work {spread(work['faults'], '{:.0f}')}, floor {spread(floor['faults'], '{:.0f}')}")
    print(f"  peak RSS above the start-up run / largest report: {spread(rss)} (floor's {spread(floor_rss)})")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-n", type=int, default=10, help="rounds (default 10)")
    parser.add_argument("--cpu", type=int, help="the core every process runs on")
    parser.add_argument("--bin", default=os.path.join(os.path.dirname(__file__), "..", "build", "bin"))
    parser.add_argument("--only", choices=["collection", "crash"])
    args = parser.parse_args()
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})
    bindir = os.path.abspath(args.bin)
    top = tempfile.mkdtemp(prefix="whole-process-")
    try:
        cases = []
        if args.only in (None, "collection"):
            cases += [lambda w, s=s, n=n: Collection(w, bindir, s, n) for s, n in COLLECTION_SIZES]
        if args.only in (None, "crash"):
            cases += [lambda w, s=s: CrashReport(w, bindir, s) for s in DUMP_SIZES]
        for i, make in enumerate(cases):
            work = os.path.join(top, str(i))
            os.makedirs(work)
            case = make(work)
            rows, largest = measure(case, args.n)
            report(case, rows, largest)
            shutil.rmtree(work, ignore_errors=True)
    finally:
        shutil.rmtree(top, ignore_errors=True)
        if os.path.exists(RSS_FILE):
            os.unlink(RSS_FILE)


if __name__ == "__main__":
    main()
