#!/usr/bin/env bash
# tlhost status reads the data directory afresh: the display name in the language of the
# environment and whether the component is enabled (and why not), then the service's settings,
# the configuration in force, the queue, the history and the ledger, as text and as JSON that a
# strict reader takes (UTF-8 checked first) whatever bytes the files hold. A data directory it
# cannot read, or that does not exist, is a failure that says why and what to do.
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
  "$tlhost" --data-root "$root" --log "$root/log" --config "$root/service.conf" status --json \
    >"$root/status.json"
  python3 -B -c 'import json, sys
s = json.loads(open(sys.argv[1], "rb").read().decode("utf-8", "strict"))
sys.exit(0 if eval(sys.argv[2]) else 1)' \
    "$root/status.json" "$1" || fail "JSON status fails: $1; it was $(cat "$root/status.json")"
}
text_has() {  # text_has LINE: the text status holds the line exactly
  "$tlhost" --data-root "$root" --log "$root/log" status | grep -qxF -- "$1" ||
    fail "text status lacks '$1'; it was: $("$tlhost" --data-root "$root" --log "$root/log" status)"
}

# A root where the service has never run: no data directory yet, but the settings in force from
# /etc are told already.
printf 'TL_FEEDBACK_URL=https://in.house.example\nTL_FEEDBACK_HOLD=treu\n' >"$root/service.conf"
"$tlhost" --data-root "$root" --log "$root/log" --config "$root/service.conf" status >"$root/out" 2>"$root/err" ||
  fail "status before the first start exits non-zero: $(cat "$root/err")"
grep -qxF "data directory: $dir/ (not made yet: the service makes it when it first starts)" "$root/out" ||
  fail "missing data directory: $(cat "$root/out")"
json 's["dataDirectoryMade"] is False and s["server"]["value"] == "https://in.house.example"'
json 's["fallback"] == {"value": "https://in.house.example", "source": "the server'"'"'s, named alone"}'
json 's["hold"]["value"] == "on" and "neither true nor false" in s["hold"]["source"]'
rm "$root/service.conf"
# Whatever fails, --json still prints an object that says why.
if "$tlhost" --library "$root/no-such-library.so" status --json >"$root/status.json" 2>/dev/null; then
  fail "status without its library exits 0"
fi
python3 -c 'import json, sys; assert "cannot load the library" in json.load(open(sys.argv[1]))["error"]["reason"]' \
  "$root/status.json" || fail "status --json without its library: $(cat "$root/status.json")"
if "$tlhost" status --json --no-such-flag >"$root/status.json" 2>/dev/null; then
  fail "status with an unknown flag exits 0"
fi
python3 -c 'import json, sys; assert "unknown argument --no-such-flag" in json.load(open(sys.argv[1]))["error"]["reason"]' \
  "$root/status.json" || fail "status --json with an unknown flag: $(cat "$root/status.json")"

# A fresh data directory: enabled, defaults, nothing queued, never posted.
mkdir -p "$dir"
expect "Customer Experience Feedback: enabled" C
json 's["enabled"] and s["configurationFile"]["state"] == "missing" and s["disabledBy"] is None'
json 's["feedbackInterval"] == {"seconds": 2592000, "configured": 2592000, "source": "default"}'
json 's["queue"] == {"waiting": 0, "bytes": 0, "oldest": None, "passedOver": []}'
json 's["history"] == {"lastPost": None, "lastReport": None, "lastCrashReport": None}'
json 's["ledger"]["lastLines"] == [] and s["movedAside"] == 0'
text_has "last post: never"

# The service's settings: built in, then from its configuration file, then the environment's.
json 's["serviceConfiguration"]["state"] == "missing" and s["hold"] == {"value": "off", "source": "default"}'
json 's["server"]["source"] == "default" and s["server"]["value"].startswith("https://")'
printf '# comment\nTL_FEEDBACK_URL="https://server.example"\nTL_FEEDBACK_HOLD=True\n' >"$root/service.conf"
json 's["serviceConfiguration"] == {"path": "'"$root"'/service.conf", "state": "read"}'
json 's["server"] == {"value": "https://server.example", "source": "configuration file"}'
json 's["hold"] == {"value": "on", "source": "configuration file"} and s["fallback"]["value"] == "https://server.example"'
TL_FEEDBACK_HOLD=no json 's["hold"] == {"value": "off", "source": "environment"}'
"$tlhost" --data-root "$root" --log "$root/log" --config "$root/service.conf" --server https://flag.example status |
  grep -qxF "server: https://flag.example (environment)" || fail "--server is not the server in force"

# The administrator's file under /etc, read first: the data directory's own file wins where both
# set an element, and what it leaves unset keeps the administrator's value.
printf '<Feedback><CustomerID>fleet</CustomerID><FeedbackInterval>3600</FeedbackInterval><IncludeCrashReport>true</IncludeCrashReport></Feedback>' \
  >"$root/CustomerExperience_Feedback.xml"
printf '<Feedback><FeedbackInterval>7200</FeedbackInterval></Feedback>' >"$dir/CustomerExperience_Feedback.xml"
json 's["administratorConfiguration"]["state"] == "read" and s["crashReports"] is True'
json 's["feedbackInterval"]["seconds"] == 7200'
printf '<Feedback><ServiceDisable>true</ServiceDisable></Feedback>' >"$root/CustomerExperience_Feedback.xml"
TL_FEEDBACK_CONFIG="$root/CustomerExperience_Feedback.xml" expect "Customer Experience Feedback: disabled" C
rm "$root/CustomerExperience_Feedback.xml" "$dir/CustomerExperience_Feedback.xml"

# Disabled by the configuration file, which also sets an interval; the override file bounds one.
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
# What follows starts a line of its own: the cut line ends here, still skipped (too few fields).
printf '\n' >>"$dir/sent.log"

# Bytes no JSON text may carry raw: a bad lead byte, overlong forms, a surrogate, a code point
# above U+10FFFF, in a report's name and the ledger; a size with leading zeros stays text.
for bytes in '\x80' '\xc0\xaf' '\xe0\x80\xaf' '\xed\xa0\x80' '\xf4\x90\x80\x80' '\xf8\x88\x80\x80\x80'; do
  name=$(printf "bad${bytes}name.cef")
  printf 'l1:ae' >"$dir/outbound/$name"
  printf "2026-01-02T00:00:00Z\tdelivered\tr${bytes}.cef\t007\t%064d\thttps://127.0.0.1\t0200\n" 0 >>"$dir/sent.log"
  json 's["ledger"]["lastLines"][-1]["size"] == "007" and s["ledger"]["lastLines"][-1]["http_status"] == "0200"'
  json 's["ledger"]["lastLines"][-1]["report"].startswith("r\ufffd")'
  rm -f "$dir/outbound/$name"
done
touch -d '2025-01-01 00:00:00 UTC' "$dir/outbound/$(printf 'old\xff\xfe.cef')"
json 's["queue"]["oldest"]["name"] == "old\ufffd\ufffd.cef"'

# A history private to another user: a failure naming the owner and what to do. As root, the
# reader is the user nobody, running a copy of tlhost and its library inside the test's own
# directory: the build tree may lie where only root may enter (a package build). Otherwise the
# file is closed to everyone.
chmod 0600 "$dir/history"
as_other=()
reader="$tlhost"
if [ "$(id -u)" -eq 0 ]; then
  chmod 0755 "$root" "$root/Orvane" "$root/Orvane/Orvane Tessalink Client" "$dir"
  as_other=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  mkdir -p "$root/host/bin" "$root/host/lib"
  cp "$tlhost" "$root/host/bin/tlhost"
  cp -L "$(dirname "$tlhost")/../lib/libfarcall.so.1" "$root/host/lib/"
  chmod -R a+rX "$root/host"
  reader="$root/host/bin/tlhost"
  # The test's directory itself may lie where nobody cannot go (a private TMPDIR).
  if ! "${as_other[@]}" "$reader" --library "$root/host/lib/libfarcall.so.1" list >/dev/null 2>"$root/err"; then
    echo "tlhost_status_check: skipping the unreadable-history case: the user nobody cannot run" \
      "tlhost from $root ($(head -n 1 "$root/err")); set TMPDIR to a directory it can enter"
    chmod 0644 "$dir/history"
    exit $status
  fi
else
  chmod 0000 "$dir/history"
fi
if "${as_other[@]}" "$reader" --data-root "$root" status >"$root/out" 2>"$root/err"; then
  fail "status of an unreadable history exits 0: $(cat "$root/out")"
fi
grep -qF "cannot read $dir/history: Permission denied (owner" "$root/err" &&
  grep -qF "run tlhost status as root or as the user" "$root/err" ||
  fail "unreadable history: $(cat "$root/err")"
chmod 0644 "$dir/history"

# discard-queue empties the queue: each report gets a "discarded" line with its size and SHA-256,
# staging files and what is no report stay, and the status then shows an empty queue.
rm -f "$dir/outbound/"*.cef
printf 'l3:abce' >"$dir/outbound/feedback_data1.cef"
printf 'l1:ae' >"$dir/outbound/crash_report2.cef"
"$tlhost" --data-root "$root" --log "$root/log" discard-queue >"$root/out" 2>"$root/err" ||
  fail "discard-queue failed: $(cat "$root/err")"
grep -qxF "discarded 2 reports, 12 bytes; each has a \"discarded\" line in $dir/sent.log" "$root/out" ||
  fail "discard-queue said: $(cat "$root/out")"
[ -z "$(find "$dir/outbound" -name '*.cef')" ] || fail "discard-queue left reports: $(ls "$dir/outbound")"
[ -e "$dir/outbound/.feedback_data3.cef.staging.1.1" ] || fail "discard-queue removed a staging file"
grep -qP "\tdiscarded\tfeedback_data1.cef\t7\t$(printf 'l3:abce' | sha256sum | cut -d' ' -f1)\t\t0\$" "$dir/sent.log" ||
  fail "no discarded line for feedback_data1.cef: $(tail -n 3 "$dir/sent.log")"
json 's["queue"]["waiting"] == 0 and s["ledger"]["lastLines"][-1]["outcome"] == "discarded"'
exit $status
