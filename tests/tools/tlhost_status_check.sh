#!/usr/bin/env bash
# tlhost status reads the data directory afresh: the display name in the language of the
# environment and whether the component is enabled (and why not), then the configuration in force,
# the queue, the history and the ledger, as text and as JSON that parses back.
set -euo pipefail
tlhost="$1"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dir="$root/Orvane/Orvane Tessalink Client/CustomerExperienceFeedback"
status=0
fail() { echo "tlhost_status_check: $*"; status=1; }
expect() {  # expect WANT LOCALE: the first line of the text status
  local got
  got=$(LC_ALL="$2" "$tlhost" --data-root "$root" --log "$root/log" status | head -n 1)
  [ "$got" = "$1" ] || fail "LC_ALL=$2: expected '$1', got '$got'"
}
# json PYTHON-CONDITION: the JSON status, parsed back, satisfies the condition on `s`.
json() {
  "$tlhost" --data-root "$root" --log "$root/log" status --json >"$root/status.json"
  python3 -c 'import json, sys; s = json.load(open(sys.argv[1])); sys.exit(0 if eval(sys.argv[2]) else 1)' \
    "$root/status.json" "$1" || fail "JSON status fails: $1; it was $(cat "$root/status.json")"
}
text_has() {  # text_has LINE: the text status holds the line exactly
  "$tlhost" --data-root "$root" --log "$root/log" status | grep -qxF -- "$1" ||
    fail "text status lacks '$1'; it was: $("$tlhost" --data-root "$root" --log "$root/log" status)"
}

# A fresh root: enabled, defaults, nothing queued, never posted.
expect "Customer Experience Feedback: enabled" C
json 's["enabled"] and s["configurationFile"]["state"] == "missing" and s["disabledBy"] is None'
json 's["feedbackInterval"] == {"seconds": 2592000, "configured": 2592000, "source": "default"}'
json 's["queue"] == {"waiting": 0, "bytes": 0, "oldest": None, "passedOver": []}'
json 's["history"] == {"lastPost": None, "lastReport": None, "lastCrashReport": None}'
json 's["ledger"]["lastLines"] == [] and s["movedAside"] == 0'
text_has "last post: never"

# Disabled by the configuration file, which also sets an interval; the override file bounds one.
mkdir -p "$dir"
printf '<Feedback>\n  <ServiceDisable>True</ServiceDisable>\n  <FeedbackInterval>7200</FeedbackInterval>\n</Feedback>\n' \
  >"$dir/CustomerExperience_Feedback.xml"
printf 'check_crash_interval:60\r\n' >"$dir/config"
expect "Customer Experience Feedback: disabled" C
expect "Kundenerfahrungs-Feedback: disabled" de_DE.UTF-8
text_has "  disabled by <ServiceDisable> in $dir/CustomerExperience_Feedback.xml"
text_has "crash check interval: 600 s (override file, 60 bounded)"
json 'not s["enabled"] and s["disabledBy"] == s["configurationFile"]["path"]'
json 's["feedbackInterval"]["seconds"] == 7200 and s["feedbackInterval"]["source"] == "configuration file"'
json 's["crashCheckInterval"] == {"seconds": 600, "configured": 60, "source": "override file"}'
printf '<Feedback><ServiceDisable>false</ServiceDisable></Feedback>' \
  >"$dir/CustomerExperience_Feedback.xml"
expect "Commentaires sur l’expérience client: enabled" fr_FR.UTF-8

# A queue: two waiting reports (the older one first), a staging file, a directory passed over, one
# report moved aside, a history and a ledger.
mkdir -p "$dir/outbound/subdirectory" "$dir/rejected"
printf 'l1:ae' >"$dir/outbound/feedback_data2.cef"
printf 'l3:abce' >"$dir/outbound/feedback_data1.cef"
touch -d '2026-01-01 00:00:00 UTC' "$dir/outbound/feedback_data1.cef"
printf 'x' >"$dir/outbound/.feedback_data3.cef.staging.1.1"
printf 'r' >"$dir/rejected/crash_report4.cef"
printf 'last_version_number:4.10.04065\r\nlast_sequence_number:3\r\nlast_post:1767225600\r\nlast_feedback:1767225900\r\nlast_crash_report:\r\n' \
  >"$dir/history"
{
  printf 'time\toutcome\treport\tsize\tsha256\tserver\thttp_status\n'
  for n in 1 2 3 4 5 6; do
    printf '2026-01-01T00:0%s:00Z\tdelivered\tfeedback_data%s.cef\t5\t%064d\thttps://127.0.0.1:8443\t200\n' "$n" "$n" 0
  done
} >"$dir/sent.log"
text_has "queue: 2 waiting, 12 bytes, oldest feedback_data1.cef (2026-01-01T00:00:00Z)"
text_has "  passed over: subdirectory (not a regular file)"
text_has "last report: 2026-01-01T00:05:00Z"
json 's["queue"]["waiting"] == 2 and s["queue"]["bytes"] == 12'
json 's["queue"]["oldest"] == {"name": "feedback_data1.cef", "time": "2026-01-01T00:00:00Z"}'
json 's["queue"]["passedOver"] == [{"name": "subdirectory", "reason": "not a regular file"}]'
json 's["movedAside"] == 1'
json 's["history"] == {"lastPost": "2026-01-01T00:00:00Z", "lastReport": "2026-01-01T00:05:00Z", "lastCrashReport": None}'
json '[l["report"] for l in s["ledger"]["lastLines"]] == ["feedback_data%d.cef" % n for n in range(2, 7)]'
json 's["ledger"]["lastLines"][-1]["http_status"] == 200 and s["ledger"]["lastLines"][-1]["outcome"] == "delivered"'

# Lines cut by a full disk or a crash, one run into the next and one at the end, are skipped.
printf '2026-01-01T00:07:00Z\tdeliv2026-01-01T00:08:00Z\tdelivered\tfeedback_data8.cef\t5\t%064d\thttps://127.0.0.1:8443\t200\n2026-01-01T00:09:00Z\tdelivered\tfeedback_da' 0 \
  >>"$dir/sent.log"
json '[l["report"] for l in s["ledger"]["lastLines"]] == ["feedback_data%d.cef" % n for n in range(2, 7)]'
text_has "  2026-01-01T00:06:00Z	delivered	feedback_data6.cef	5	$(printf '%064d' 0)	https://127.0.0.1:8443	200"
exit $status
