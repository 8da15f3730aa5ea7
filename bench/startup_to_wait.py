#!/usr/bin/env python3
"""Start-up to the first wait, in turn against a yardstick that ends at its first timer.

Times COMMAND from its start until it waits for its first timer: every thread asleep, the main
thread in poll or ppoll with no timeout and another in a timed futex wait (read from
/proc/PID/task/*/syscall, polled from another core); then stops it with SIGTERM. Times YARDSTICK
from its start to its exit. Pairs run in turn and the ratio is taken pair by pair. Beside the
wall time, the CPU time each took (the command's threads' run time when it waits, from
/proc/PID/task/*/schedstat; the yardstick's from its resource usage): it moves less with the
machine's load. Each --also program runs to its exit in the same rounds, as the yardstick does,
and is given against it (bench/startup_steps.cpp: what a C++ host of the plug-in cannot avoid).

  bench/startup_to_wait.py [-n PAIRS] [--cpu N] --yardstick 'CMD' [--also 'CMD' ...] \
      -- COMMAND [ARG ...]
"""
import argparse
import os
import shlex
import signal
import statistics
import subprocess
import sys
import time

SYS_POLL, SYS_FUTEX, SYS_PPOLL = 7, 202, 271  # x86_64


def syscall_of(pid, tid):
    """The call a thread is blocked in, as its number and arguments; None while it runs."""
    try:
        with open(f"/proc/{pid}/task/{tid}/syscall") as f:
            fields = f.read().split()
    except OSError:
        return None
    if len(fields) < 7 or not fields[0].isdigit():
        return None
    return int(fields[0]), [int(a, 16) for a in fields[1:7]]


def cpu_seconds(pid):
    """The run time of every thread of a process, so far."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
            total += int(f.read().split()[0])
    return total / 1e9


def waits_for_first_timer(pid):
    try:
        tids = [int(t) for t in os.listdir(f"/proc/{pid}/task")]
    except OSError:
        return False
    calls = {tid: syscall_of(pid, tid) for tid in tids}
    if any(c is None for c in calls.values()) or pid not in calls:
        return False
    nr, a = calls[pid]
    untimed = (nr == SYS_POLL and a[2] & 0xFFFFFFFF == 0xFFFFFFFF) or (nr == SYS_PPOLL and a[2] == 0)
    timed = any(n == SYS_FUTEX and args[3] != 0 for tid, (n, args) in calls.items() if tid != pid)
    return untimed and timed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("-n", type=int, default=20)
    parser.add_argument("--warmup", type=int, default=2)
    parser.add_argument("--cpu", type=int, default=6, help="the core the commands run on")
    parser.add_argument("--yardstick", required=True)
    parser.add_argument("--also", action="append", default=[])
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    others = sorted(os.sched_getaffinity(0) - {args.cpu}) or [args.cpu]
    os.sched_setaffinity(0, others)
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # The child takes the core from its parent at the spawn; no code of ours runs in it (a
    # preexec function would turn the cheap spawn into a fork of this interpreter).
    def spawn(command):
        os.sched_setaffinity(0, {args.cpu})
        try:
            return subprocess.Popen(command, **quiet)
        finally:
            os.sched_setaffinity(0, others)

    def run_command():
        began = time.perf_counter()
        child = spawn(args.command)
        while not waits_for_first_timer(child.pid):
            if child.poll() is not None:
                sys.exit(f"{args.command[0]} ended (status {child.returncode}) before it waited")
        took = time.perf_counter() - began
        cpu = cpu_seconds(child.pid)
        child.send_signal(signal.SIGTERM)
        child.wait()
        return took, cpu

    def run_to_exit(command):
        began = time.perf_counter()
        child = spawn(shlex.split(command))
        _, status, usage = os.wait4(child.pid, 0)
        took = time.perf_counter() - began
        child.returncode = 0  # reaped here
        if status != 0:
            sys.exit(f"{command} failed")
        return took, usage.ru_utime + usage.ru_stime

    for _ in range(args.warmup):
        run_command(), run_to_exit(args.yardstick)
    a, b = [], []
    also = [[] for _ in args.also]
    for _ in range(args.n):
        a.append(run_command())
        b.append(run_to_exit(args.yardstick))
        for times, command in zip(also, args.also):
            times.append(run_to_exit(command))
    def show(name, values, unit=1):
        print(f"{name:16} min {min(values) * unit:8.3f}  median {statistics.median(values) * unit:8.3f}"
              f"  max {max(values) * unit:8.3f}")

    def ratios(times, i):
        return [x[i] / y[i] for x, y in zip(times, b)]

    show("command ms", [x[0] for x in a], 1e3)
    show("yardstick ms", [y[0] for y in b], 1e3)
    show("ratio", ratios(a, 0))
    show("command CPU ms", [x[1] for x in a], 1e3)
    show("yardstick CPU ms", [y[1] for y in b], 1e3)
    show("CPU ratio", ratios(a, 1))
    for times, command in zip(also, args.also):
        print(command)
        show("  ratio", ratios(times, 0))
        show("  CPU ratio", ratios(times, 1))

if __name__ == "__main__":
    main()
