#!/usr/bin/env bash
# Set-up, build and the whole test suite, twice: a normal build (with the fault sweeps, ctest label
# "reliability"), then the same suite under AddressSanitizer + UndefinedBehaviorSanitizer; then the
# threaded suites under ThreadSanitizer, the fuzz smoke and the Debian packages. Exits non-zero when
# anything fails.
set -uo pipefail
cd "$(dirname "$0")/.."

if [ "${FARCALL_SKIP_SETUP:-}" = 1 ]; then
  echo "test.sh: set-up skipped (FARCALL_SKIP_SETUP=1)"
else
  bash scripts/setup.sh || { echo "test.sh: set-up failed" >&2; exit 1; }
fi

jobs=$(nproc 2>/dev/null || echo 2)
status=0

run_suite() {  # name, build dir, extra cmake arguments...
  local name=$1 dir=$2
  shift 2
  echo "=== $name build ==="
  cmake -S . -B "$dir" -G Ninja "$@" || return 1
  cmake --build "$dir" -j "$jobs" || return 1
  echo "=== $name tests ==="
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

# The release build is run.sh's build/, configured alike (build_config.sh), so the two commands
# reuse each other's work.
source scripts/build_config.sh
run_suite "release" "$release_build_dir" "${release_cmake_args[@]}" || status=1
# The sanitizer build leaves out the benchmarks: they measure nothing under instrumentation.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "sanitizer" build-asan -DCMAKE_BUILD_TYPE=Debug -DFARCALL_SANITIZE=ON -DFARCALL_BENCH=OFF \
  -DFARCALL_WERROR=ON || status=1

# ThreadSanitizer: the suites whose tests run threads against each other (ctest label "threads":
# start and stop, the upload abort, the device-id cache, stop against disposal, the clocks, a
# service thread against a cycle or crash check, Stop during a post, tlhost's log relay).
run_thread_sanitizer() {
  echo "=== thread sanitizer build ==="
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFARCALL_TSAN=ON \
    -DFARCALL_BENCH=OFF || return 1
  cmake --build build-tsan -j "$jobs" --target farcall_threaded_tests || return 1
  echo "=== thread sanitizer tests ==="
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan_suppressions.txt \
    ctest --test-dir build-tsan --output-on-failure -L threads -j "$jobs"
}
run_thread_sanitizer || status=1

# Fuzz smoke: every libFuzzer target for a fixed number of runs, under ASan + UBSan (clang). Only
# the fuzz targets are built here.
echo "=== fuzz smoke ==="
{ CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFARCALL_FUZZ=ON \
    -DFARCALL_SANITIZE=ON -DFARCALL_WERROR=ON -DFARCALL_TESTS=OFF -DFARCALL_BENCH=OFF &&
  cmake --build build-fuzz -j "$jobs" --target farcall_fuzz &&
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-fuzz/fuzz --output-on-failure -L fuzz -j "$jobs"; } || status=1

# The Debian packages from a clean clone: built, lintian, the maintainer scripts, installed, the
# autopkgtest (a month of the installed service against the installed receiver), purged. It
# installs, so it needs root.
echo "=== package ==="
if [ "$(id -u)" -eq 0 ]; then
  bash scripts/package.sh || status=1
else
  echo "test.sh: package step skipped: scripts/package.sh installs packages and needs root"
fi

if [ "$status" -ne 0 ]; then
  echo "test.sh: FAILED" >&2
fi
exit "$status"
