#!/usr/bin/env bash
# The main job: builds the module and runs it in tlhost for 61 simulated days on the virtual clock,
# against cefcollect, a local HTTPS receiver on 127.0.0.1 with a throw-away certificate. Every
# module of the collection table has left a data file, two crash dumps wait in a module's dump
# folder, and crash reports are switched on. tlhost shows what the module does as it happens and
# sums the run up; then come the reports as the receiver decoded them, and where the files are
# (with the receiver's database and its summary page).
# The data root and the receiver's store stay in build/demo/ for a look afterwards.
# FARCALL_SKIP_SETUP=1 skips installing the build dependencies.
set -Eeuo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d /tmp/farcall-demo-XXXXXX)
collector_pid=""
cleanup() {
  if [ -n "$collector_pid" ] && kill -0 "$collector_pid" 2>/dev/null; then
    kill -TERM "$collector_pid" 2>/dev/null || true
    wait "$collector_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'echo "run.sh: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

fail() {
  echo "run.sh: $*" >&2
  exit 1
}
heading() { printf '\n== %s\n' "$*"; }
# A bencode string: its length, a colon, its bytes (ASCII text only).
bstr() { printf '%d:%s' "${#1}" "$1"; }

if [ "${FARCALL_SKIP_SETUP:-0}" != 1 ]; then bash scripts/setup.sh >/dev/null; fi
# Only what the demo runs: the library, tlhost, the receiver, and cefdump for a look afterwards.
source scripts/build_config.sh
bin="$release_build_dir/bin"
echo "run.sh: building the library and the tools into $release_build_dir/"
if ! { cmake -S . -B "$release_build_dir" -G Ninja "${release_cmake_args[@]}" &&
       cmake --build "$release_build_dir" -j "$(nproc 2>/dev/null || echo 2)" \
         --target farcall tlhost cefcollect cefdump; } >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log" >&2
  fail "the build failed"
fi

# A test CA and a server certificate for 127.0.0.1 that chains to it, valid for two days.
pki="$work/pki"
bash scripts/test_certificate.sh "$pki" 2 || fail "making the certificates failed"

# Everything the demo leaves: the data root, the modules' files, the receiver's store, the logs.
demo="$PWD/build/demo"
rm -rf "$demo"
mkdir -p "$demo"

# The receiver, on a free port of 127.0.0.1.
received="$demo/received"
"$bin/cefcollect" --cert "$pki/server.pem" --key "$pki/server.key" --port 0 \
  --store "$received" --decode >"$work/cefcollect.out" 2>&1 &
collector_pid=$!
source scripts/cefcollect_port.sh
port=$(cefcollect_port "$work/cefcollect.out" 127.0.0.1 "$collector_pid")
if [ -z "$port" ]; then
  cat "$work/cefcollect.out" >&2
  fail "cefcollect did not start"
fi
url="https://127.0.0.1:$port"

# A fresh data root in build/demo/: the configuration switches crash reports on; every module of
# the collection table has left its data file (the tunnel module's with the network details the
# DNS hash comes from, the posture module's two checks); two crash dumps wait.
data="$demo/data"
modules_dir="$demo/modules"
module_dir="$data/Orvane/Orvane Tessalink Client/CustomerExperienceFeedback"
mkdir -p "$module_dir" "$modules_dir/dumps"
cat >"$module_dir/CustomerExperience_Feedback.xml" <<'XML'
<Feedback>
  <ServiceDisable>false</ServiceDisable>
  <CustomerID>demo</CustomerID>
  <IncludeCrashReport>true</IncludeCrashReport>
</Feedback>
XML
# A dictionary of integers: bdict KEY VALUE ... (keys in order).
bdict() {
  local out="d"
  while [ $# -gt 0 ]; do out+="$(bstr "$1")i$2e"; shift 2; done
  printf '%se' "$out"
}
bdict LoginsAllowed 41 LoginsDenied 2 >"$modules_dir/accessmgr.ben"
bdict PagesBlocked 7 PagesFiltered 1200 >"$modules_dir/webfilter.ben"
printf 'd%sd%sd%s%see%si3ee' "$(bstr Network)" "$(bstr TrustedInterface)" "$(bstr DNSDomain)" \
  "$(bstr corp.example.com)" "$(bstr TunnelsOpened)" >"$modules_dir/tunnel.ben"
bdict Roams 5 >"$modules_dir/roamguard.ben"
bdict FlowsSeen 31337 >"$modules_dir/flowmon.ben"
bdict ChecksPassed 12 >"$modules_dir/posture.ben"
bdict Compliant 1 >"$modules_dir/posturecheck.ben"
bdict Elevated 0 >"$modules_dir/elevated.ben"
head -c 3000 /dev/urandom >"$modules_dir/dumps/tunnel-1.dmp"
head -c 5000 /dev/urandom >"$modules_dir/dumps/tunnel-2.dmp"
modules="$demo/modules.txt"
cat >"$modules" <<MODULES
# What the simulated modules announce when the module asks for their settings.
AccessMgrFarcallFile = $modules_dir/accessmgr.ben
WebFilterFarcallFile = $modules_dir/webfilter.ben
TunnelFarcallFile = $modules_dir/tunnel.ben
RoamGuardFarcallFile = $modules_dir/roamguard.ben
FlowMonFarcallFile = $modules_dir/flowmon.ben
PostureFarcallFile = $modules_dir/posture.ben
PostureCheck = $modules_dir/posturecheck.ben
ElevatedPostureCheck = $modules_dir/elevated.ben
TunnelModule += $modules_dir/dumps/*.dmp
MODULES

log="$demo/module.log"
heading "61 simulated days in tlhost against the receiver at $url"
# What tlhost shows goes to the terminal as it happens and to a file, for the summary at the end.
if ! "$bin/tlhost" run --virtual-clock --for 61d --data-root "$data" --server "$url" \
    --fallback "$url" --ca-file "$pki/ca.pem" --modules "$modules" --log "$log" 2>&1 |
    tee "$demo/tlhost.out"; then
  fail "tlhost failed (the module's log: $log)"
fi

kill -TERM "$collector_pid"
wait "$collector_pid" || fail "cefcollect did not stop cleanly"
collector_pid=""

heading "what cefcollect received, each report decoded"
cat "$work/cefcollect.out"
heading "the run in figures"
sed -n '/^tlhost: summary/,$p' "$demo/tlhost.out"
heading "where the files are"
echo "  the module's data directory   $module_dir"
echo "      outbound/ holds the reports still waiting; history, sent.log (what left), the configuration"
echo "  the module's log              $log"
echo "  the simulated modules' files  $modules_dir (what is left of them)"
echo "  what the receiver stored      $demo/received (post-NNNNNN.body: \"data=\" and a report;"
echo "                                .index.jsonl: a line per post with its time, sender and digest)"
"$bin/cefdump" --jsonl "$received" >"$demo/received.jsonl" || fail "cefdump cannot read the receiver's store"
echo "  every report as JSON Lines    $demo/received.jsonl ($bin/cefdump --jsonl DIR)"
echo "  the receiver's database       $demo/received/reports.sqlite (sqlite3; README: the pilot's questions)"
if /usr/bin/python3 -c 'import matplotlib' 2>/dev/null; then
  /usr/bin/python3 -B tools/cefreport/cefreport.py "$received" -o "$demo/summary.html" >/dev/null ||
    fail "cefreport cannot read the receiver's database"
  echo "  the summary page              $demo/summary.html (tools/cefreport/cefreport.py STORE -o FILE)"
fi
echo "  what tlhost showed            $demo/tlhost.out"
echo "  read a report with            $bin/cefdump FILE"
ls "$received"/post-*.body >/dev/null 2>&1 || fail "the receiver got no report"
