#!/bin/bash
# Wake-ups and CPU time of an idle process: starts COMMAND, lets it settle, then counts over
# SECONDS the context switches of all its threads (voluntary and not, from /proc/PID/task/*/status)
# and its CPU time (the process's CPU clock, clock_getcpuclockid's, in ns), and stops it with SIGTERM.
#   bench/idle_wakeups.sh [-s SECONDS] [-w SETTLE] -- COMMAND [ARG ...]
set -euo pipefail
seconds=60
settle=2
while [[ $# -gt 0 && $1 != -- ]]; do
  case $1 in
    -s) seconds=$2; shift 2 ;;
    -w) settle=$2; shift 2 ;;
    *) echo "usage: $0 [-s SECONDS] [-w SETTLE] -- COMMAND [ARG ...]" >&2; exit 2 ;;
  esac
done
[[ $# -ge 2 ]] || { echo "usage: $0 [-s SECONDS] [-w SETTLE] -- COMMAND [ARG ...]" >&2; exit 2; }
shift
"$@" >/dev/null 2>&1 &
pid=$!
trap 'kill -TERM $pid 2>/dev/null || true' EXIT
sleep "$settle"

# Prints "switches nanoseconds threads" for the process.
sample() {
  local switches=0 threads=0 t ns
  for t in /proc/"$pid"/task/*; do
    threads=$((threads + 1))
    switches=$((switches + $(awk '/ctxt_switches/ {n += $2} END {print n}' "$t/status")))
  done
  # The clock id that clock_getcpuclockid(pid) answers on Linux: ((~pid) << 3) | 2.
  ns=$(python3 -B -c 'import sys, time; print(time.clock_gettime_ns(((~int(sys.argv[1])) << 3) | 2))' "$pid")
  echo "$switches $ns $threads"
}

read -r s0 c0 n0 < <(sample)
sleep "$seconds"
read -r s1 c1 n1 < <(sample)
echo "threads: $n0 at the start, $n1 at the end"
echo "wake-ups over ${seconds} s: $((s1 - s0))"
echo "CPU over ${seconds} s: $(( (c1 - c0) / 1000 )) us"
