#!/usr/bin/env bash
# Makes a throw-away test CA and a server certificate for 127.0.0.1 and ::1 that chains to it, for
# cefcollect and the module on one machine: DIR/ca.pem (the module's TL_CA_FILE or tlhost's
# --ca-file), DIR/server.pem and DIR/server.key (cefcollect's --cert and --key). Valid for DAYS
# days (2 unless given). openssl's output goes to DIR/openssl.log, shown when a step fails.
#   test_certificate.sh DIR [DAYS]
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: test_certificate.sh DIR [DAYS]" >&2
  exit 2
fi
pki=$1
days=${2:-2}
mkdir -p "$pki"
printf '%s\n' "basicConstraints = critical, CA:TRUE" "keyUsage = critical, keyCertSign, cRLSign" \
  "subjectKeyIdentifier = hash" >"$pki/ca.ext"
printf '%s\n' "basicConstraints = critical, CA:FALSE" \
  "keyUsage = critical, digitalSignature, keyEncipherment" "extendedKeyUsage = serverAuth" \
  "subjectAltName = IP:127.0.0.1, IP:::1" "authorityKeyIdentifier = keyid" >"$pki/server.ext"
(
  umask 077  # the keys are for this user alone
  openssl req -new -newkey rsa:2048 -nodes -keyout "$pki/ca.key" -out "$pki/ca.csr" \
    -subj "/CN=farcall test CA"
  openssl x509 -req -in "$pki/ca.csr" -signkey "$pki/ca.key" -days "$days" -sha256 \
    -extfile "$pki/ca.ext" -out "$pki/ca.pem"
  openssl req -new -newkey rsa:2048 -nodes -keyout "$pki/server.key" -out "$pki/server.csr" \
    -subj "/CN=127.0.0.1"
  openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" \
    -CAcreateserial -days "$days" -sha256 -extfile "$pki/server.ext" -out "$pki/server.pem"
  openssl verify -CAfile "$pki/ca.pem" "$pki/server.pem"
) >"$pki/openssl.log" 2>&1 || {
  cat "$pki/openssl.log" >&2
  echo "test_certificate.sh: making the certificates in $pki failed" >&2
  exit 1
}
chmod 0644 "$pki/ca.pem" "$pki/server.pem"
