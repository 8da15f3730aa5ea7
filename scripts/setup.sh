#!/usr/bin/env bash
# Installs, or upgrades to Debian's current version, every package that building, testing,
# the tools and the benchmarks need. Safe to run again; fails loudly on any error.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-dev            # libFuzzer and sanitizer runtimes for the fuzz smoke
  libssl-dev openssl               # SHA-1, base64, TLS, certificate checks; test certificates
  libcurl4-openssl-dev             # HTTPS client (OpenSSL backend)
  libexpat1-dev libexpat1          # XML configuration parser
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  libtorrent-rasterbar-dev         # bench only: the peer that bencode_bench measures beside ours
  time                             # bench only: GNU time, the peak RSS of bench/whole_process.py
  libcpp-httplib-dev               # HTTPS receiver for tests and the demo
  libsqlite3-dev sqlite3           # the receiver's database; the sqlite3 shell for its questions
  libsystemd-dev                   # log records to the journal with their fields; sd_notify
  python3
  python3-matplotlib               # cefreport's plots
  python3-jsonschema               # the suite checks every named record against its schema
  postgresql                       # the pilot test loads its reports into a throw-away cluster
  chromium                         # the pilot test opens the summary page in headless Chromium
  iproute2                         # ip and tc: the slow-link tests' rate-limited loopback
  systemd                          # systemd-analyze verify of the installed service unit
  abigail-tools                    # abidw and abidiff: the library's ABI against its baseline
  scdoc                            # the man pages
  debhelper dpkg-dev lintian git   # the Debian packages (scripts/package.sh)
  po-debconf debconf               # the service package's debconf question and its template
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
# --only-upgrade is not used: install both installs missing packages and upgrades present ones.
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${packages[@]}"
echo "setup: all packages installed"
