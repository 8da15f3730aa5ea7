#!/usr/bin/env bash
# The module in tlhost for 31 simulated days against cefcollect on 127.0.0.1: the first cycle and
# the one 30 days later each leave a report in the receiver's store, readable by cefdump; the
# module files are consumed and the history numbers the next report 3.
set -euo pipefail
bin="$1"
work=$(mktemp -d)
collector=""
cleanup() {
  [ -n "$collector" ] && kill "$collector" 2>/dev/null && wait "$collector" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "tlhost_reports_check: $*" >&2; [ -f "$work/log" ] && cat "$work/log" >&2; exit 1; }

# A throw-away CA and a certificate for 127.0.0.1.
printf '%s\n' "basicConstraints = critical, CA:TRUE" "keyUsage = critical, keyCertSign" >"$work/ca.ext"
printf '%s\n' "basicConstraints = critical, CA:FALSE" "extendedKeyUsage = serverAuth" \
  "subjectAltName = IP:127.0.0.1" >"$work/server.ext"
{
  openssl req -new -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out "$work/ca.csr" -subj "/CN=test CA"
  openssl x509 -req -in "$work/ca.csr" -signkey "$work/ca.key" -days 2 -extfile "$work/ca.ext" -out "$work/ca.pem"
  openssl req -new -newkey rsa:2048 -nodes -keyout "$work/server.key" -out "$work/server.csr" -subj "/CN=127.0.0.1"
  openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
    -days 2 -extfile "$work/server.ext" -out "$work/server.pem"
} >"$work/openssl.log" 2>&1 || { cat "$work/openssl.log" >&2; fail "certificates"; }

"$bin/cefcollect" --cert "$work/server.pem" --key "$work/server.key" --port 0 --store "$work/store" \
  >"$work/collect.out" 2>&1 &
collector=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's|^cefcollect: listening on https://127\.0\.0\.1:\([0-9]*\)$|\1|p' "$work/collect.out")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/collect.out" >&2; fail "cefcollect did not start"; }

mkdir -p "$work/modules"
printf 'd13:TunnelsOpenedi3ee' >"$work/modules/tunnel.ben"
printf 'd13:PostureChecksi1ee' >"$work/modules/posture.ben"
cat >"$work/modules.txt" <<MODULES
TunnelFarcallFile = $work/modules/tunnel.ben
PostureFarcallFile = $work/modules/posture.ben
MODULES

"$bin/tlhost" run --virtual-clock --for 31d --data-root "$work/data" --modules "$work/modules.txt" \
  --server "https://127.0.0.1:$port" --fallback "https://127.0.0.1:$port" --ca-file "$work/ca.pem" \
  --log "$work/log" 2>"$work/err" || { cat "$work/err" >&2; fail "tlhost run failed"; }

# What tlhost showed: each report and delivery with the module's date, then the summary; the
# module's own records went to --log.
grep -q '  report written: feedback_data1.cef, ' "$work/err" || fail "no progress line: $(cat "$work/err")"
grep -q '  delivered feedback_data2.cef: HTTP status 200$' "$work/err" || fail "no delivery line"
grep -q '^  reports written  2 feedback, 0 crash$' "$work/err" || fail "summary: $(cat "$work/err")"
grep -q '^  posts            2 delivered, 0 failed, 0 refused for good$' "$work/err" || fail "summary posts"
grep -q '^  still queued     0 reports, 0 bytes$' "$work/err" || fail "summary queue"
grep -q 'CFarcallAgent::CreateBencodeFile' "$work/log" || fail "the module's records are not in --log"

bodies=("$work"/store/post-*.body)
[ "${#bodies[@]}" -eq 2 ] || fail "expected 2 reports in the store, found ${#bodies[@]}"
for body in "${bodies[@]}"; do
  [ "$(head -c 5 "$body")" = "data=" ] || fail "$body does not start with data="
  tail -c +6 "$body" >"$body.cef"
  "$bin/cefdump" "$body.cef" >"$body.json" || fail "cefdump cannot read $body"
done
grep -q '"TunnelsOpened": 3' "${bodies[0]}.json" || fail "the first report lacks the tunnel data"
[ ! -e "$work/modules/tunnel.ben" ] && [ ! -e "$work/modules/posture.ben" ] ||
  fail "module files left behind"
history="$work/data/Orvane/Orvane Tessalink Client/CustomerExperienceFeedback/history"
grep -q $'^last_sequence_number:3\r$' "$history" || fail "history: $(cat "$history")"
echo "tlhost_reports_check: two reports received"
