#!/usr/bin/env bash
# Records the built library's exported symbols and ABI as the baseline that the suite compares
# each build with. Run it, and commit abi/ with the change, when the exported surface grows
# compatibly; after an incompatible change, only together with a new SONAME (README).
#   abi/update.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/abi_tools.sh"
lib="${1:-build}/lib/libfarcall.so"
[ -f "$lib" ] || { echo "abi/update.sh: no $lib: build first" >&2; exit 1; }
exported_symbols "$lib" >"$here/exported-symbols.txt"
abi_dump "$lib" "$here/../include/farcall" >"$here/libfarcall.abi"
echo "abi/update.sh: baseline written from $lib"
