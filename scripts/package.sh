#!/usr/bin/env bash
# The Debian packages from a clean clone of what is committed: built (DEB_BUILD_OPTIONS=nocheck,
# the suite has its own step), checked by lintian (no error; each kept warning is overridden in
# debian/ with its reason), installed with apt-get, the installed tlhost run as the service's
# user for a virtual-clock month against the installed cefcollect on 127.0.0.1, then purged: no
# file of the packages, their configuration or the module's state is left, and a sibling
# module's file is. Needs root (it installs); the service is never started.
#   scripts/package.sh [--keep DIR]    (--keep: leave the .deb files and logs in DIR)
set -Eeuo pipefail
cd "$(dirname "$0")/.."

keep=""
[ "${1:-}" = "--keep" ] && keep=${2:?--keep needs a directory}
[ "$(id -u)" -eq 0 ] || { echo "package.sh: needs root: it installs and purges the packages" >&2; exit 2; }

work=$(mktemp -d /tmp/farcall-package-XXXXXX)
collector_pid=""
policy_made=0
sibling="/var/lib/Orvane/package-check-sibling"
cleanup() {
  [ -n "$collector_pid" ] && kill "$collector_pid" 2>/dev/null && wait "$collector_pid" 2>/dev/null
  # Whatever failed, nothing of the packages stays installed for the other tests of the machine.
  dpkg -s tessalink-feedback >/dev/null 2>&1 &&
    apt-get purge -y tessalink-feedback libfarcall-dev libfarcall1 >/dev/null 2>&1
  [ "$policy_made" = 1 ] && rm -f /usr/sbin/policy-rc.d
  rm -rf "$sibling"
  if [ -n "$keep" ]; then mkdir -p "$keep" && cp "$work"/*.deb "$work"/*.log "$keep"/ 2>/dev/null; fi
  rm -rf "$work"
}
trap 'cleanup' EXIT
fail() { echo "package.sh: $*" >&2; exit 1; }
step() { printf '=== package: %s\n' "$*"; }

step "build from a clean clone"
git clone -q --no-local . "$work/src"
if ! (cd "$work/src" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc 2>/dev/null || echo 2)" \
      dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log" >&2
  fail "dpkg-buildpackage failed"
fi
debs=()
for package in libfarcall1 libfarcall-dev tessalink-feedback; do
  deb=$(ls "$work/${package}_"*.deb 2>/dev/null) || fail "no $package package was built"
  debs+=("$deb")
done
# libsystemd is loaded by name when first used, so no ELF dependency of the packages names it:
# their control file must.
for package in libfarcall1 tessalink-feedback; do
  dpkg-deb -f "$work/${package}_"*.deb Depends | grep -qw libsystemd0 ||
    fail "$package does not depend on libsystemd0"
done

step "lintian"
lintian --fail-on error --display-level '>=warning' "$work"/*.changes >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian reports an error"; }
if grep -q '^W:' "$work/lintian.log"; then
  cat "$work/lintian.log" >&2
  fail "lintian warnings without an override"
fi

step "install"
# A service is never started from here (policy-rc.d answers "not now"): the check runs tlhost
# itself, against 127.0.0.1 only.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
  chmod 755 /usr/sbin/policy-rc.d
  policy_made=1
fi
DEBIAN_FRONTEND=noninteractive apt-get install -y "${debs[@]}" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "apt-get install failed"; }
id tessalink-feedback >/dev/null || fail "no service user"
id -nG tessalink-feedback | grep -qw orvane || fail "the service user is not in the group orvane"
[ "$(stat -c '%a %U %G' /var/lib/Orvane)" = "2775 root orvane" ] ||
  fail "/var/lib/Orvane: $(stat -c '%a %U %G' /var/lib/Orvane)"
[ -f /etc/tessalink-feedback/tessalink-feedback.conf ] || fail "no configuration file"
grep -qxF /etc/tessalink-feedback/tessalink-feedback.conf /var/lib/dpkg/info/tessalink-feedback.conffiles ||
  fail "the configuration file is no conffile"
exec_start=$(sed -n 's/^ExecStart=//p' /lib/systemd/system/tessalink-feedback.service)
lib=$(dpkg -L libfarcall1 | grep '/libfarcall\.so\.1$')
[ "$exec_start" = "/usr/bin/tlhost --library $lib run --quiet --modules-dir /etc/tessalink-feedback/modules.d" ] ||
  fail "ExecStart=$exec_start"
man -w tlhost cefdump cefcollect >/dev/null || fail "a man page is missing"

step "a virtual-clock month of the installed tlhost against the installed cefcollect"
pki="$work/pki"
mkdir -p "$pki"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1" -addext "basicConstraints=critical,CA:FALSE" \
  -addext "extendedKeyUsage=serverAuth" -keyout "$pki/server.key" -out "$pki/server.pem" \
  >"$work/openssl.log" 2>&1 || { cat "$work/openssl.log" >&2; fail "making the certificate failed"; }
cefcollect --cert "$pki/server.pem" --key "$pki/server.key" --port 0 --store "$work/received" \
  >"$work/cefcollect.log" 2>&1 &
collector_pid=$!
source scripts/cefcollect_port.sh
port=$(cefcollect_port "$work/cefcollect.log" 127.0.0.1 "$collector_pid")
[ -n "$port" ] || { cat "$work/cefcollect.log" >&2; fail "cefcollect did not start"; }
# A sibling module's data file, group orvane, as the README asks of them; the service's user
# reads it into a report and removes it with no capability of its own.
mkdir -p "$sibling" "$work/data"
chgrp orvane "$sibling" && chmod 2770 "$sibling"
printf 'd6:Countsi7ee' >"$sibling/farcall.ben"
chgrp orvane "$sibling/farcall.ben" && chmod 0640 "$sibling/farcall.ben"
printf 'TunnelFarcallFile = %s\n' "$sibling/farcall.ben" >"$work/modules.conf"
chown tessalink-feedback "$work/data"
chmod 0755 "$work" && chmod 0644 "$pki/server.pem" "$work/modules.conf"
setpriv --reuid=tessalink-feedback --regid=tessalink-feedback --init-groups \
  tlhost run --virtual-clock --for 30d --data-root "$work/data" --server "https://127.0.0.1:$port" \
  --fallback "https://127.0.0.1:$port" --ca-file "$pki/server.pem" --modules "$work/modules.conf" \
  >"$work/run.log" 2>&1 || { cat "$work/run.log" >&2; fail "the installed tlhost failed"; }
# The receiver holds the report with the sibling's data, and the ledger says it was delivered.
grep -qa 'Countsi7e' "$work"/received/post-*.body 2>/dev/null ||
  { cat "$work/run.log" "$work/cefcollect.log" >&2; fail "no report with the sibling's data arrived"; }
cut -f2 "$work/data/Orvane/Orvane Tessalink Client/CustomerExperienceFeedback/sent.log" |
  grep -qx delivered || { cat "$work/run.log" >&2; fail "the ledger has no delivery"; }
[ ! -e "$sibling/farcall.ben" ] || fail "the sibling module's consumed data file is still there"
kill "$collector_pid" && wait "$collector_pid" 2>/dev/null || true
collector_pid=""

step "purge"
state="/var/lib/Orvane/Orvane Tessalink Client/CustomerExperienceFeedback"
mkdir -p "$state" && printf 'history' >"$state/history"
printf 'a sibling module file' >"$sibling/kept.ben"
printf 'TunnelFarcallFile = %s\n' "$sibling/kept.ben" >/etc/tessalink-feedback/modules.d/50-sibling.conf
files=$(dpkg -L libfarcall1 libfarcall-dev tessalink-feedback | sort -u)
DEBIAN_FRONTEND=noninteractive apt-get purge -y tessalink-feedback libfarcall-dev libfarcall1 \
  >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "apt-get purge failed"; }
left=()
while read -r f; do
  [ -f "$f" ] && left+=("$f")
done <<<"$files"
[ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
[ ! -e /etc/tessalink-feedback/tessalink-feedback.conf ] || fail "the configuration file is left"
[ ! -e "$state" ] || fail "the module's state is left: $state"
[ -f "$sibling/kept.ben" ] || fail "purge removed a sibling module's file"
[ -f /etc/tessalink-feedback/modules.d/50-sibling.conf ] || fail "purge removed a sibling's manifest"
rm -f /etc/tessalink-feedback/modules.d/50-sibling.conf
rmdir /etc/tessalink-feedback/modules.d /etc/tessalink-feedback
echo "package.sh: built, lintian clean, installed, ran a month, purged"
