#!/usr/bin/env bash
# The module in tlhost for 31 simulated days against cefcollect on 127.0.0.2, with reports held
# back (TL_FEEDBACK_HOLD): the first cycle and the one 30 days later each write a report and none
# leaves. A second run without the hold delivers both, once each: they are in the receiver's store,
# readable by cefdump, and the ledger has a line for each with the digest of the stored body. The
# module files are consumed and the history numbers the next report 3. The receiver's index lists
# each post with the digest of its body, and cefdump --jsonl reads the store as it is.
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

# A throw-away CA and a certificate for 127.0.0.2: a receiver beyond the default address.
printf '%s\n' "basicConstraints = critical, CA:TRUE" "keyUsage = critical, keyCertSign" >"$work/ca.ext"
printf '%s\n' "basicConstraints = critical, CA:FALSE" "extendedKeyUsage = serverAuth" \
  "subjectAltName = IP:127.0.0.2" >"$work/server.ext"
{
  openssl req -new -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out "$work/ca.csr" -subj "/CN=test CA"
  openssl x509 -req -in "$work/ca.csr" -signkey "$work/ca.key" -days 2 -extfile "$work/ca.ext" -out "$work/ca.pem"
  openssl req -new -newkey rsa:2048 -nodes -keyout "$work/server.key" -out "$work/server.csr" -subj "/CN=127.0.0.1"
  openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
    -days 2 -extfile "$work/server.ext" -out "$work/server.pem"
} >"$work/openssl.log" 2>&1 || { cat "$work/openssl.log" >&2; fail "certificates"; }

"$bin/cefcollect" --cert "$work/server.pem" --key "$work/server.key" --bind 127.0.0.2 --port 0 \
  --store "$work/store" >"$work/collect.out" 2>&1 &
collector=$!
source "$(dirname "$0")/../../scripts/cefcollect_port.sh"
port=$(cefcollect_port "$work/collect.out" 127.0.0.2 "$collector")
[ -n "$port" ] || { cat "$work/collect.out" >&2; fail "cefcollect did not start"; }

mkdir -p "$work/modules"
printf 'd13:TunnelsOpenedi3ee' >"$work/modules/tunnel.ben"
printf 'd13:PostureChecksi1ee' >"$work/modules/posture.ben"
cat >"$work/modules.txt" <<MODULES
TunnelFarcallFile = $work/modules/tunnel.ben
PostureFarcallFile = $work/modules/posture.ben
MODULES

run() {  # run DURATION: tlhost on the virtual clock against the receiver; what it shows in err.DURATION
  "$bin/tlhost" run --virtual-clock --for "$1" --data-root "$work/data" --modules "$work/modules.txt" \
    --server "https://127.0.0.2:$port" --fallback "https://127.0.0.2:$port" --ca-file "$work/ca.pem" \
    --log "$work/log" 2>"$work/err.$1" || { cat "$work/err.$1" >&2; fail "tlhost run --for $1 failed"; }
}
data="$work/data/Orvane/Orvane Tessalink Client/CustomerExperienceFeedback"

TL_FEEDBACK_HOLD=true run 31d
[ ! -e "$work/store" ] || [ -z "$(ls -A "$work/store")" ] || fail "a held report reached the receiver"
held=("$data"/outbound/*.cef)
[ "${#held[@]}" -eq 2 ] || fail "expected 2 held reports, found ${#held[@]}"
grep -q "Holding 2 reports (TL_FEEDBACK_HOLD): none is posted" "$work/log" || fail "no hold line in the log"
[ ! -e "$data/sent.log" ] || fail "the ledger records a held report"
# What tlhost showed: each report with the module's date, then the summary; the module's own
# records went to --log.
grep -q '  report written: feedback_data1.cef, ' "$work/err.31d" || fail "no progress line: $(cat "$work/err.31d")"
grep -q '^  reports written  2 feedback, 0 crash$' "$work/err.31d" || fail "summary: $(cat "$work/err.31d")"
grep -q '^  still queued     2 reports, ' "$work/err.31d" || fail "summary queue: $(cat "$work/err.31d")"
grep -q 'CFarcallAgent::CreateBencodeFile' "$work/log" || fail "the module's records are not in --log"

# Started again without the hold, the module posts what waits five minutes in.
run 1h
grep -q '  delivered feedback_data2.cef: HTTP status 200$' "$work/err.1h" || fail "no delivery line: $(cat "$work/err.1h")"
grep -q '^  posts            2 delivered, 0 failed, 0 refused for good$' "$work/err.1h" || fail "summary posts"
grep -q '^  still queued     0 reports, 0 bytes$' "$work/err.1h" || fail "summary queue"
bodies=("$work"/store/post-*.body)
[ "${#bodies[@]}" -eq 2 ] || fail "expected 2 reports in the store, found ${#bodies[@]}"
tail -n +2 "$data/sent.log" | cut -f2,3,6,7 | sort >"$work/ledger.rows"
printf 'delivered\t%s\thttps://127.0.0.2:%s\t200\n' feedback_data1.cef "$port" feedback_data2.cef "$port" \
  >"$work/ledger.expected"
diff "$work/ledger.expected" "$work/ledger.rows" >&2 || fail "ledger: $(cat "$data/sent.log")"
[ "$(head -n 1 "$data/sent.log")" = $'time\toutcome\treport\tsize\tsha256\tserver\thttp_status' ] ||
  fail "ledger header: $(head -n 1 "$data/sent.log")"
# The store as JSON Lines: one valid line per report, with its file and the digest of the report's
# bytes, which is the ledger's; the index lists each post with the digest of its stored body.
"$bin/cefdump" --jsonl "$work"/store/post-*.body >"$work/reports.jsonl" || fail "cefdump --jsonl: $(cat "$work/reports.jsonl")"
python3 -B - "$work/reports.jsonl" "$work/store/.index.jsonl" "$data/sent.log" <<'PY' || fail "JSON Lines or index"
import hashlib, json, os, sys
reports = [json.loads(line) for line in open(sys.argv[1])]
index = [json.loads(line) for line in open(sys.argv[2])]
ledger = {row.split("\t")[4] for row in list(open(sys.argv[3]))[1:]}
store = os.path.dirname(sys.argv[2])
assert len(reports) == 2 and len(index) == 2, (reports, index)
for record, post in zip(reports, index):
    body = open(record["file"], "rb").read()
    assert record["data_prefix"] and body.startswith(b"data="), record["file"]
    assert record["sha256"] == hashlib.sha256(body[5:]).hexdigest() and record["size"] == len(body) - 5
    assert record["sha256"] in ledger, record["sha256"]
    assert record["report"][0] == 7, record["report"]
    assert os.path.join(store, post["stored"]) == record["file"], (post, record["file"])
    assert post["sha256"] == hashlib.sha256(body).hexdigest() and post["size"] == len(body), post
    assert post["answer"] == 200 and post["path"] == "/" and post["peer"].startswith("127."), post
PY
for body in "${bodies[@]}"; do
  [ "$(head -c 5 "$body")" = "data=" ] || fail "$body does not start with data="
  tail -c +6 "$body" >"$body.cef"
  "$bin/cefdump" "$body.cef" >"$body.json" || fail "cefdump cannot read $body"
  digest=$(sha256sum "$body.cef" | cut -d' ' -f1)
  size=$(stat -c %s "$body.cef")
  [ "$(awk -F'\t' -v d="$digest" -v s="$size" '$5 == d && $4 == s' "$data/sent.log" | wc -l)" -eq 1 ] ||
    fail "no single ledger line with the size $size and digest $digest of $body"
done
grep -lq '"TunnelsOpened": 3' "$work"/store/*.json || fail "no report holds the tunnel data"
[ ! -e "$work/modules/tunnel.ben" ] && [ ! -e "$work/modules/posture.ben" ] ||
  fail "module files left behind"
grep -q $'^last_sequence_number:3\r$' "$data/history" || fail "history: $(cat "$data/history")"
echo "tlhost_reports_check: two reports held, then received once each and in the ledger"
