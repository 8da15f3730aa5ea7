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
for installed in etc/tessalink-feedback/modules.d etc/tessalink-feedback/tessalink-feedback.conf \
    etc/tessalink-feedback/CustomerExperience_Feedback.xml share/man/man5/tessalink-feedback.conf.5 \
    lib/sysusers.d/tessalink-feedback.conf lib/tmpfiles.d/tessalink-feedback.conf \
    share/man/man1/tlhost.1 share/man/man1/cefdump.1 share/man/man1/cefcollect.1 \
    share/bash-completion/completions/tlhost; do
  [ -e "$prefix/$installed" ] || fail "$installed is not installed"
done

# The library directory is the build's (lib, or a multiarch one such as lib/x86_64-linux-gnu).
library=$(find "$prefix/lib" -name libfarcall.so.1 | head -n 1)
[ -n "$library" ] || fail "no libfarcall.so.1 installed"
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
expected="$prefix/bin/tlhost --library $library run --quiet --modules-dir $prefix/etc/tessalink-feedback/modules.d"
[ "$exec_start" = "$expected" ] || fail "ExecStart=$exec_start, expected $expected"
# The installed tlhost finds the installed library by itself (list loads it).
"$prefix/bin/tlhost" list >"$work/list.out" ||
  fail "the installed tlhost cannot load the installed library"
grep -q . "$work/list.out" || fail "the installed library serves no interface"

command -v systemd-analyze >/dev/null ||
  skip "systemd-analyze is not installed (Debian package systemd, installed by scripts/setup.sh)"
# A unit that cannot be wrong tells whether systemd-analyze can work on this machine at all.
printf '[Unit]\nDescription=probe\n[Service]\nExecStart=/bin/true\n' >"$work/probe.service"
if ! systemd-analyze verify "$work/probe.service" >"$work/probe.out" 2>&1; then
  skip "systemd-analyze cannot verify units here: $(head -n 3 "$work/probe.out")"
fi
if ! MANPATH="$prefix/share/man" systemd-analyze verify "$unit" >"$work/verify.out" 2>&1 || [ -s "$work/verify.out" ]; then
  fail "systemd-analyze verify: $(cat "$work/verify.out")"
fi
# Confined at least as tightly as before the service had a user of its own (2.5).
exposure=$(systemd-analyze security --offline=yes "$unit" 2>/dev/null |
  sed -n 's/.*Overall exposure level for .*: \([0-9.]*\).*/\1/p')
[ -n "$exposure" ] || skip "systemd-analyze security cannot rate units offline here"
awk -v e="$exposure" 'BEGIN { exit !(e <= 2.5) }' || fail "exposure $exposure, above 2.5"
echo "service_unit_check: the installed unit verifies, exposure $exposure"
