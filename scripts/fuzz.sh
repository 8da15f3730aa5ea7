#!/usr/bin/env bash
# Long fuzz campaigns: each target in turn on all cores (libFuzzer's fork mode) for --minutes N
# (default 10), under ASan + UBSan, starting from its corpus and regression inputs. Afterwards the
# target's corpus is merged and minimised back into fuzz/corpus/TARGET, and every crash, leak,
# hang or out-of-memory input is copied to fuzz/regressions/TARGET, which the CI smoke replays
# (fix the finding, then commit both). Prints one line per target: executions and findings.
#
#   scripts/fuzz.sh [--minutes N] [--jobs N] [TARGET...]     (no TARGET: every target)
set -uo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }
minutes=10
jobs=$(nproc 2>/dev/null || echo 2)
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --minutes) minutes=${2:?}; shift 2 ;;
    --jobs) jobs=${2:?}; shift 2 ;;
    -h | --help) usage ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; usage 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[[ $minutes =~ ^[0-9]+$ && $minutes -gt 0 && $jobs =~ ^[0-9]+$ && $jobs -gt 0 ]] ||
  { echo "fuzz.sh: --minutes and --jobs take a positive number" >&2; exit 2; }

build=build-fuzz
{ CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFARCALL_FUZZ=ON \
    -DFARCALL_SANITIZE=ON -DFARCALL_TESTS=OFF -DFARCALL_BENCH=OFF >/dev/null &&
  cmake --build "$build" -j "$jobs" --target farcall_fuzz; } || { echo "fuzz.sh: build failed" >&2; exit 1; }
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(sed -n 's/^farcall_fuzz_target(\([a-z0-9_]*\) .*/\1/p' fuzz/CMakeLists.txt)
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for t in "${targets[@]}"; do
  bin=$build/fuzz/$t
  [ -x "$bin" ] || { echo "fuzz.sh: no target $t" >&2; status=1; continue; }
  work=$build/campaign/$t
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/merged" "$work/findings"
  [ -d "fuzz/corpus/$t" ] && cp fuzz/corpus/"$t"/* "$work/corpus/" 2>/dev/null
  regressions=()
  [ -d "fuzz/regressions/$t" ] && regressions=("fuzz/regressions/$t")
  echo "=== $t: $minutes min on $jobs cores ==="
  "$bin" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time=$((minutes * 60)) -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$work/findings/" "$work/corpus" "${regressions[@]}" >"$work/log" 2>&1
  executions=$(grep -o '^#[0-9]*' "$work/log" | tail -1 | tr -d '#')
  # Merged and minimised: the smallest set of inputs that keeps the coverage.
  "$bin" -merge=1 -max_len=4096 -timeout=10 "$work/merged" "$work/corpus" >"$work/merge.log" 2>&1 &&
    [ -n "$(ls -A "$work/merged")" ] && { rm -rf "fuzz/corpus/$t"; cp -r "$work/merged" "fuzz/corpus/$t"; }
  findings=$(find "$work/findings" -type f | wc -l)
  if [ "$findings" -gt 0 ]; then
    mkdir -p "fuzz/regressions/$t"
    cp "$work"/findings/* "fuzz/regressions/$t/"
    status=1
  fi
  line="$t: ${executions:-0} executions in $minutes min on $jobs cores, $findings findings"
  echo "fuzz.sh: $line"
  echo "$line" >>"$build/campaign/summary"
done
exit "$status"
