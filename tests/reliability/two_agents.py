#!/usr/bin/env python3
"""Two agents on one data directory, under the fault sweep's kills.

For every point of the fault sweep's scenario where a SIGKILL can come (every counted call of
every family), the scenario runs killed there; then two agents start at once on what it left, for
a month each, against the same receiver. The data-directory lock must let at most one of them run
at a time: a killed agent never blocks the next one, and two started together never both post.

Invariants, beside the fault sweep's (checked after the killed run and after the pair):
  pair-runs     each of the two ends normally, or at once with status 1 and the log line that
                names the data directory in use; at least one of them runs
  one-poster    the fault sweep's duplicate check over both agents' posts: no datum or dump in
                two reports, no report posted again once the ledger held it as delivered
  blocked       (over the whole sweep) the lock turned a second agent away at least once, so the
                pairs did overlap

Usage: two_agents.py --bin DIR --shim LIB [--jobs N] [--keep]
"""

import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fault_sweep  # noqa: E402

IN_USE = "is in use by"
PAIR_LIMIT_SECONDS = 120


class TwoAgents(fault_sweep.Sweep):
    def __init__(self, args, work):
        super().__init__(args, work)
        self.turned_away = []  # per point, the agents the lock turned away

    def pair(self, run, collector, start):
        """Starts two agents at once; answers [(status, turned away)] for each."""
        processes = []
        for i in range(2):
            env = dict(os.environ, TL_CLOCK_START=str(start),
                       TL_LOG=os.path.join(run, "log-%d" % i))
            command = [os.path.join(self.bindir, "tlhost"), "run", "--virtual-clock", "--for",
                       "31d", "--data-root", os.path.join(run, "root", "data"),
                       "--modules", os.path.join(run, "modules.txt"), "--server", collector.url,
                       "--fallback", collector.url, "--ca-file", os.path.join(self.work, "ca.pem"),
                       "--log", os.path.join(run, "log-%d" % i)]
            processes.append(subprocess.Popen(command, env=env, cwd=run,
                                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        outcomes = []
        for i, process in enumerate(processes):
            try:
                status = process.wait(PAIR_LIMIT_SECONDS)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                status = None
            log_path = os.path.join(run, "log-%d" % i)
            with open(log_path, errors="replace") if os.path.exists(log_path) else open(os.devnull) as f:
                turned_away = IN_USE in f.read()
            outcomes.append((status, turned_away))
        return outcomes

    def restart(self, run, collector, at, failures):
        outcomes = self.pair(run, collector, at)
        ran = 0
        for i, (status, turned_away) in enumerate(outcomes):
            if status == 0:
                ran += 1
            elif status != 1 or not turned_away:
                failures.append("pair-runs: agent %d ended with status %s%s" %
                                (i + 1, status, "" if turned_away else ", not turned away by the lock"))
        if ran == 0:
            failures.append("pair-runs: neither agent ran: a killed agent blocked both")
        self.turned_away.append(sum(turned for _, turned in outcomes))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", required=True, help="directory of tlhost, cefcollect and cefdump")
    parser.add_argument("--shim", required=True, help="the fault shim library")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--keep", action="store_true", help="keep the work directory")
    args = parser.parse_args()
    args.full = False

    work = tempfile.mkdtemp(prefix="two_agents-")
    collectors = []
    try:
        fault_sweep.make_certificates(work)
        sweep = TwoAgents(args, work)
        collectors = [fault_sweep.Collector(sweep.bindir, work, str(i))
                      for i in range(max(1, args.jobs))]
        counts = sweep.count_calls(collectors[0])
        points = [(family, n, "kill") for family in fault_sweep.FAMILIES
                  for n in range(1, counts.get(family, 0) + 1)]
        failed = 0
        for fault, failures in fault_sweep.on_collectors(collectors, points, sweep.point):
            for failure in failures:
                print("two_agents: FAIL kill at %s call %d: %s" % (fault[0], fault[1], failure))
            failed += 1 if failures else 0
        turned_away = sum(sweep.turned_away)
        if turned_away == 0:
            print("two_agents: FAIL blocked: no pair overlapped; the lock was never put to the test")
            failed += 1
        print("two_agents: %d kill points, each followed by two agents at once; %d second agents "
              "turned away by the lock; %d failed" % (len(points), turned_away, failed))
        return 1 if failed else 0
    finally:
        fault_sweep.clean_up(work, collectors, args.keep)


if __name__ == "__main__":
    sys.exit(main())
