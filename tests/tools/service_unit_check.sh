#!/usr/bin/env bash
# The systemd unit that `cmake --install` puts in place: it names the installed tlhost, library and
# manifests directory, and passes `systemd-analyze verify` without a warning. Where no systemd can
# run the check, it is skipped (exit 77) with a message saying why.
#   service_unit_check.sh BUILD_DIR
set -euo pipefail
build="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "service_unit_check: $*" >&2; exit 1; }
skip() { echo "service_unit_check: skipped: $*"; exit 77; }

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || fail "install: $(cat "$work/install.log")"
unit="$prefix/lib/systemd/system/tessalink-feedback.service"
[ -f "$unit" ] || fail "no unit installed at $unit"
[ -d "$prefix/etc/tessalink-feedback/modules.d" ] || fail "no manifests directory installed"

exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
expected="$prefix/bin/tlhost --library $prefix/lib/libfarcall.so run --quiet --modules-dir $prefix/etc/tessalink-feedback/modules.d"
[ "$exec_start" = "$expected" ] || fail "ExecStart=$exec_start, expected $expected"
# The command line the unit runs finds its library (list loads it) and its manifests directory.
"$prefix/bin/tlhost" --library "$prefix/lib/libfarcall.so" list >"$work/list.out" ||
  fail "the installed tlhost cannot load the installed library"
grep -q . "$work/list.out" || fail "the installed library serves no interface"

command -v systemd-analyze >/dev/null ||
  skip "systemd-analyze is not installed (Debian package systemd, installed by scripts/setup.sh)"
# A unit that cannot be wrong tells whether systemd-analyze can work on this machine at all.
printf '[Unit]\nDescription=probe\n[Service]\nExecStart=/bin/true\n' >"$work/probe.service"
if ! systemd-analyze verify "$work/probe.service" >"$work/probe.out" 2>&1; then
  skip "systemd-analyze cannot verify units here: $(head -n 3 "$work/probe.out")"
fi
if ! systemd-analyze verify "$unit" >"$work/verify.out" 2>&1 || [ -s "$work/verify.out" ]; then
  fail "systemd-analyze verify: $(cat "$work/verify.out")"
fi
echo "service_unit_check: the installed unit verifies"
