#!/usr/bin/env bash
# scripts/test_certificate.sh, as the README tells a module's developer to use it: cefcollect
# serves its certificate on 127.0.0.1, and a client that trusts only its CA accepts it there.
#   test_certificate_check.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin="$1"; source="$2"
work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
bash "$source/scripts/test_certificate.sh" "$work/pki"
[ "$(stat -c %a "$work/pki/server.key")" = 600 ] || { echo "the server key is not private"; exit 1; }
"$bin/cefcollect" --cert "$work/pki/server.pem" --key "$work/pki/server.key" --port 0 \
  >"$work/out" 2>&1 &
pid=$!
source "$source/scripts/cefcollect_port.sh"
port=$(cefcollect_port "$work/out" 127.0.0.1 "$pid")
[ -n "$port" ] || { echo "cefcollect did not start:"; cat "$work/out"; exit 1; }
answer=$(curl -sS --noproxy '*' --cacert "$work/pki/ca.pem" -o /dev/null -w '%{http_code}' \
  "https://127.0.0.1:$port/health") || { echo "the certificate is not trusted: $answer"; exit 1; }
[ "$answer" = 200 ] || { echo "GET /health answered $answer"; exit 1; }
