#!/usr/bin/env bash
# The main job: builds the module and runs it in tlhost on the virtual clock for a simulated day
# against an empty data root, then prints what the module logged.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${FARCALL_SKIP_SETUP:-0}" != 1 ]; then bash scripts/setup.sh >/dev/null; fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

work=$(mktemp -d /tmp/farcall-demo-XXXXXX)
trap 'rm -rf "$work"' EXIT
log="$work/module.log"

echo "== interfaces"
build/bin/tlhost list
echo "== a simulated day on the virtual clock (data root $work/data)"
build/bin/tlhost run --virtual-clock --for 1d --data-root "$work/data" --log "$log"
echo "== what the module logged"
cat "$log"
echo "== what the module left on disk"
(cd "$work/data" && find . | sort)
