#!/usr/bin/env bash
# The main job: builds the module and runs it in tlhost for a simulated day on the virtual clock,
# against cefcollect, a local HTTPS receiver on 127.0.0.1 with a throw-away certificate. A report
# left in the outbound directory is posted when the module starts asking the simulated modules for
# their settings. Prints what the module logged, what the receiver got and the files left behind.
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
echo "run.sh: building into build/"
if ! { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build build -j "$(nproc 2>/dev/null || echo 2)"; } >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log" >&2
  fail "the build failed"
fi

# A test CA and a server certificate for 127.0.0.1 that chains to it, valid for two days.
pki="$work/pki"
mkdir -p "$pki"
printf '%s\n' "basicConstraints = critical, CA:TRUE" "keyUsage = critical, keyCertSign, cRLSign" \
  "subjectKeyIdentifier = hash" >"$pki/ca.ext"
printf '%s\n' "basicConstraints = critical, CA:FALSE" \
  "keyUsage = critical, digitalSignature, keyEncipherment" "extendedKeyUsage = serverAuth" \
  "subjectAltName = IP:127.0.0.1" "authorityKeyIdentifier = keyid" >"$pki/server.ext"
{
  openssl req -new -newkey rsa:2048 -nodes -keyout "$pki/ca.key" -out "$pki/ca.csr" \
    -subj "/CN=farcall demo CA"
  openssl x509 -req -in "$pki/ca.csr" -signkey "$pki/ca.key" -days 2 -sha256 \
    -extfile "$pki/ca.ext" -out "$pki/ca.pem"
  openssl req -new -newkey rsa:2048 -nodes -keyout "$pki/server.key" -out "$pki/server.csr" \
    -subj "/CN=127.0.0.1"
  openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" \
    -CAcreateserial -days 2 -sha256 -extfile "$pki/server.ext" -out "$pki/server.pem"
  openssl verify -CAfile "$pki/ca.pem" "$pki/server.pem"
} >"$pki/openssl.log" 2>&1 || { cat "$pki/openssl.log" >&2; fail "making the certificates failed"; }

# The receiver, on a free port of 127.0.0.1.
received="$work/received"
build/bin/cefcollect --cert "$pki/server.pem" --key "$pki/server.key" --port 0 \
  --store "$received" --decode >"$work/cefcollect.out" 2>&1 &
collector_pid=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's|^cefcollect: listening on https://127\.0\.0\.1:\([0-9]*\)$|\1|p' \
    "$work/cefcollect.out")
  [ -n "$port" ] && break
  kill -0 "$collector_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  cat "$work/cefcollect.out" >&2
  fail "cefcollect did not start"
fi
url="https://127.0.0.1:$port"

# The data root: one report waiting in the outbound directory, and the files of two simulated
# modules with a folder for their crash dumps.
data="$work/data"
module_dir="$data/Orvane/Orvane Tessalink Client/CustomerExperienceFeedback"
mkdir -p "$module_dir/outbound" "$data/modules/dumps"
printf 'd%s%s%si1ee' "$(bstr Comment)" "$(bstr 'left over from an earlier run')" \
  "$(bstr Sequence)" >"$module_dir/outbound/feedback_data1.cef"
printf 'd%si3ee' "$(bstr TunnelsOpened)" >"$data/modules/tunnel.ben"
printf 'd%si12ee' "$(bstr PagesFiltered)" >"$data/modules/webfilter.ben"
modules="$work/modules.txt"
cat >"$modules" <<EOF
# What the simulated modules announce when the module asks for their settings.
TunnelFarcallFile = $data/modules/tunnel.ben
WebFilterFarcallFile = $data/modules/webfilter.ben
TunnelModule += $data/modules/dumps/*.dmp
EOF

log="$work/module.log"
echo "run.sh: a simulated day in tlhost against the receiver at $url"
if ! build/bin/tlhost run --virtual-clock --for 1d --data-root "$data" --server "$url" \
    --fallback "$url" --ca-file "$pki/ca.pem" --modules "$modules" --log "$log"; then
  [ -f "$log" ] && cat "$log" >&2
  fail "tlhost failed"
fi

kill -TERM "$collector_pid"
wait "$collector_pid" || fail "cefcollect did not stop cleanly"
collector_pid=""

heading "what the module logged"
cat "$log"
heading "what cefcollect received"
cat "$work/cefcollect.out"
heading "files left under the data root"
(cd "$data" && find . -mindepth 1 \( -type d -printf '%P/\n' -o -printf '%P  (%s bytes)\n' \) |
  LC_ALL=C sort)
history="$module_dir/history"
if [ -f "$history" ]; then
  heading "the history file"
  tr -d '\r' <"$history"
fi

ls "$received"/post-*.body >/dev/null 2>&1 || fail "the receiver got no report"
