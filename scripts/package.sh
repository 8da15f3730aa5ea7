#!/usr/bin/env bash
# The Debian packages from a clean clone of what is committed: built (DEB_BUILD_OPTIONS=nocheck,
# the suite has its own step), checked by lintian (-I -E --pedantic: no error and no warning; each
# kept warning is overridden in debian/ with its reason), the packages' fields (the receiver apart,
# the symbols file, Multi-Arch), the maintainer scripts with recording stand-ins for systemd
# (scripts/maintainer_scripts_check.sh: the default and the preseeded answer, reconfigure, upgrade,
# remove, purge), then installed with apt-get: the conffile rules, tlhost's refusals and its status
# before the first start, and the autopkgtest debian/tests/service-month (the installed service for
# a virtual month against the installed receiver on 127.0.0.1), run here directly, since
# autopkgtest's own runner wants a testbed of its own. Then purged: no file of the packages, their
# configuration or the module's state is left, and a sibling module's file is. Needs root (it
# installs); the real service is never started.
#   scripts/package.sh [--keep DIR]    (--keep: leave the .deb files and logs in DIR)
set -Eeuo pipefail
cd "$(dirname "$0")/.."

keep=""
[ "${1:-}" = "--keep" ] && keep=${2:?--keep needs a directory}
[ "$(id -u)" -eq 0 ] || { echo "package.sh: needs root: it installs and purges the packages" >&2; exit 2; }

work=$(mktemp -d /tmp/farcall-package-XXXXXX)
policy_made=0
sibling="/var/lib/Orvane/package-check-sibling"
cleanup() {
  # Whatever failed, nothing of the packages stays installed for the other tests of the machine.
  # (dpkg -P takes what is installed and passes over the rest; a trap must not stop half-way.)
  local package
  for package in tessalink-feedback tessalink-feedback-receiver libfarcall-dev libfarcall1; do
    if dpkg -s "$package" >/dev/null 2>&1; then
      DEBIAN_FRONTEND=noninteractive dpkg -P "$package" >/dev/null 2>&1 || true
    fi
  done
  if [ "$policy_made" = 1 ]; then rm -f /usr/sbin/policy-rc.d; fi
  rm -rf "$sibling"
  if [ "${orvane_before:-1}" = 0 ]; then rmdir /var/lib/Orvane 2>/dev/null || true; fi
  if [ -n "$keep" ]; then mkdir -p "$keep" && cp -r "$work"/*.deb "$work"/*.log "$work/maintscripts" "$keep"/ 2>/dev/null || true; fi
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
for package in libfarcall1 libfarcall-dev tessalink-feedback tessalink-feedback-receiver; do
  deb=$(ls "$work/${package}_"*.deb 2>/dev/null) || fail "no $package package was built"
  debs+=("$deb")
done
library_deb=${debs[0]} service_deb=${debs[2]} receiver_deb=${debs[3]}
# libsystemd is loaded by name when first used, so no ELF dependency of the packages names it:
# their control file must.
for package in libfarcall1 tessalink-feedback; do
  dpkg-deb -f "$work/${package}_"*.deb Depends | grep -qw libsystemd0 ||
    fail "$package does not depend on libsystemd0"
done
# The receiver and the HTTP library it needs are not installed with the service on every desktop.
service_files=$(dpkg-deb -c "$service_deb") receiver_files=$(dpkg-deb -c "$receiver_deb")
grep -q 'usr/bin/cefcollect$' <<<"$service_files" && fail "tessalink-feedback ships cefcollect"
grep -q httplib <<<"$(dpkg-deb -f "$service_deb" Depends)" && fail "tessalink-feedback depends on the HTTP server library"
grep -q 'usr/bin/cefcollect$' <<<"$receiver_files" || fail "the receiver package lacks cefcollect"
grep -q libcpp-httplib <<<"$(dpkg-deb -f "$receiver_deb" Depends)" || fail "the receiver does not depend on libcpp-httplib"
grep -q libsqlite3 <<<"$(dpkg-deb -f "$receiver_deb" Depends)" || fail "the receiver does not depend on libsqlite3"
grep -q sqlite <<<"$(dpkg-deb -f "$service_deb" Depends)" && fail "tessalink-feedback depends on SQLite"
for file in usr/bin/cefreport usr/share/cefcollect/load_postgres.sh usr/share/cefcollect/reports.postgres.sql \
            usr/share/cefcollect/report-record.schema.json; do
  grep -q "$file\$" <<<"$receiver_files" || fail "the receiver package lacks /$file"
done
for deb in "$service_deb" "$receiver_deb"; do
  [ "$(dpkg-deb -f "$deb" Multi-Arch)" = foreign ] || fail "$(basename "$deb") is not Multi-Arch: foreign"
done
grep -qx './symbols' <<<"$(dpkg-deb --ctrl-tarfile "$library_deb" | tar -t)" || fail "libfarcall1 has no symbols file"
grep -qx './templates' <<<"$(dpkg-deb --ctrl-tarfile "$service_deb" | tar -t)" ||
  fail "tessalink-feedback asks no debconf question"

step "lintian"
lintian -I -E --pedantic --fail-on error "$work"/*.changes >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian reports an error"; }
if grep -q '^W:' "$work/lintian.log"; then
  cat "$work/lintian.log" >&2
  fail "lintian warnings without an override"
fi

# A service is never started from here: policy-rc.d answers "not now" to every real start, and
# the maintainer scripts' calls go to stand-ins in a mount namespace of their own.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
  chmod 755 /usr/sbin/policy-rc.d
  policy_made=1
fi
# A sibling module's file the purge must leave, and whether /var/lib/Orvane was there before.
orvane_before=0
[ -e /var/lib/Orvane ] && orvane_before=1

step "maintainer scripts: default answer, reconfigure, upgrade, remove, purge, preseed"
mkdir -p "$work/maintscripts"
unshare --mount --propagation private bash scripts/maintainer_scripts_check.sh "$library_deb" \
  "$service_deb" "$work/maintscripts" >"$work/maintscripts.log" 2>&1 ||
  { cat "$work/maintscripts.log" >&2; fail "the maintainer scripts do not behave"; }
# Nothing of the module's was left in /var/lib/Orvane: purge removed it.
if [ "$orvane_before" = 0 ] && [ -e /var/lib/Orvane ]; then
  fail "purge left /var/lib/Orvane with no sibling module's file in it: $(ls -A /var/lib/Orvane)"
fi

step "install"
echo "tessalink-feedback tessalink-feedback/enable boolean false" | debconf-set-selections
DEBIAN_FRONTEND=noninteractive apt-get install -y "${debs[@]}" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "apt-get install failed"; }
id tessalink-feedback >/dev/null || fail "no service user"
id -nG tessalink-feedback | grep -qw orvane || fail "the service user is not in the group orvane"
[ "$(stat -c '%a %U %G' /var/lib/Orvane)" = "2775 root orvane" ] ||
  fail "/var/lib/Orvane: $(stat -c '%a %U %G' /var/lib/Orvane)"
conf=/etc/tessalink-feedback/tessalink-feedback.conf
xml=/etc/tessalink-feedback/CustomerExperience_Feedback.xml
for f in "$conf" "$xml"; do
  grep -qxF "$f" /var/lib/dpkg/info/tessalink-feedback.conffiles || fail "$f is no conffile"
done
# The settings may hold proxy credentials.
[ "$(stat -c '%a %U %G' "$conf")" = "640 root tessalink-feedback" ] || fail "$conf: $(stat -c '%a %U %G' "$conf")"
[ -f /usr/share/doc/tessalink-feedback/administrators.md ] || fail "no administrators' document"
grep -qx '## For administrators' /usr/share/doc/tessalink-feedback/administrators.md ||
  fail "administrators.md is not README's section"
unit=/lib/systemd/system/tessalink-feedback.service
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
lib=$(dpkg -L libfarcall1 | grep '/libfarcall\.so\.1$')
[ "$exec_start" = "/usr/bin/tlhost --library $lib run --quiet --modules-dir /etc/tessalink-feedback/modules.d" ] ||
  fail "ExecStart=$exec_start"
grep -qxF "Environment=TL_FEEDBACK_CONFIG=$xml" "$unit" || fail "the unit does not name $xml"
grep -qxF "Environment=TL_LOG_IDENTIFIER=tessalink-feedback" "$unit" || fail "the unit names no log identifier"
man -w tlhost cefdump cefcollect cefreport tessalink-feedback.conf.5 >/dev/null || fail "a man page is missing"
version=$(dpkg-query -W -f '${Version}' tessalink-feedback)
[ "$(tlhost --version | head -n 1)" = "tlhost (tessalink-feedback) $version" ] ||
  fail "tlhost --version: $(tlhost --version | head -n 1)"

step "settings under /etc before the first start"
state="/var/lib/Orvane/Orvane Tessalink Client/CustomerExperienceFeedback"
[ ! -e "$state" ] || fail "the data directory exists before the first start"
cp "$conf" "$work/conf.orig"
printf 'TL_FEEDBACK_URL=https://feedback.example.internal\nTL_FEEDBACK_HOLD=treu\n' >>"$conf"
tlhost status --json >"$work/status.json" 2>"$work/status.err" || fail "status before the first start: $(cat "$work/status.err")"
python3 -c 'import json, sys
s = json.load(open(sys.argv[1]))
assert s["dataDirectoryMade"] is False, s
assert s["server"] == {"value": "https://feedback.example.internal", "source": "configuration file"}, s["server"]
assert s["fallback"]["value"] == "https://feedback.example.internal", s["fallback"]
assert s["hold"]["value"] == "on", s["hold"]
assert s["administratorConfiguration"]["state"] == "read", s["administratorConfiguration"]' "$work/status.json" ||
  fail "status before the first start: $(cat "$work/status.json")"
cp "$work/conf.orig" "$conf"
# A rehearsal on the service's own data directory is refused before it writes anything.
if tlhost run --virtual-clock --for 1d >"$work/rehearsal.log" 2>&1; then fail "a rehearsal ran on the service's data directory"; fi
grep -qF "rehearse on a data directory of their own" "$work/rehearsal.log" || fail "rehearsal: $(head -n 3 "$work/rehearsal.log")"
[ ! -e "$state" ] || fail "the refused rehearsal made the data directory"

step "autopkgtest service-month (run directly)"
AUTOPKGTEST_ARTIFACTS="$work/autopkgtest" && mkdir -p "$AUTOPKGTEST_ARTIFACTS" && export AUTOPKGTEST_ARTIFACTS
debian/tests/service-month >"$work/autopkgtest.log" 2>&1 ||
  { cat "$work/autopkgtest.log" >&2; fail "the autopkgtest failed"; }

step "purge"
mkdir -p "$state" && printf 'history' >"$state/history"
mkdir -p "$sibling"
printf 'a sibling module file' >"$sibling/kept.ben"
printf 'TunnelFarcallFile = %s\n' "$sibling/kept.ben" >/etc/tessalink-feedback/modules.d/50-sibling.conf
files=$(dpkg -L libfarcall1 libfarcall-dev tessalink-feedback tessalink-feedback-receiver | sort -u)
DEBIAN_FRONTEND=noninteractive apt-get purge -y tessalink-feedback tessalink-feedback-receiver \
  libfarcall-dev libfarcall1 >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "apt-get purge failed"; }
left=()
while read -r f; do
  [ -f "$f" ] && left+=("$f")
done <<<"$files"
[ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
[ ! -e "$conf" ] || fail "the configuration file is left"
[ ! -e "$state" ] || fail "the module's state is left: $state"
[ -f "$sibling/kept.ben" ] || fail "purge removed a sibling module's file"
[ -f /etc/tessalink-feedback/modules.d/50-sibling.conf ] || fail "purge removed a sibling's manifest"
rm -f /etc/tessalink-feedback/modules.d/50-sibling.conf
rmdir /etc/tessalink-feedback/modules.d /etc/tessalink-feedback
echo "package.sh: built, lintian clean, maintainer scripts checked, installed, ran a month, purged"
