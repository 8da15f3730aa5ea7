#!/usr/bin/env bash
# The library exports its C entry points unmangled, the exported classes and utilities, and none
# of the host-services or platform internals; exactly the symbols that abi/exported-symbols.txt
# documents, each under a version node.
#   check_exports.sh LIBRARY [SYMBOL_LIST]   (default: the repository's abi/exported-symbols.txt)
set -euo pipefail
lib="$1"
abi="$(dirname "$0")/../../abi"
list="${2:-$abi/exported-symbols.txt}"
defined=$(nm -D --defined-only "$lib" | awk '{sub(/@.*/, "", $3); print $3}')
status=0
for fn in GetAvailableInterfaces CreatePlugin DisposePlugin; do
  if ! grep -qx "$fn" <<<"$defined"; then
    echo "missing unmangled export: $fn"; status=1
  fi
done
# Sibling modules link the device-identity class and the utilities.
demangled=$(nm -D --defined-only -C "$lib")
for fn in 'CDeviceInfo::GetUDID(' 'CDeviceInfo::GetManufacturerName(' 'TLRuntime::Utils::MatchPattern(' \
          'TLRuntime::Utils::GetRegistryValue(' 'TLRuntime::Utils::Base64Encode('; do
  if ! grep -qF "$fn" <<<"$demangled"; then
    echo "missing export: $fn"; status=1
  fi
done
# Internals live in these namespaces and classes; none may be visible.
leaks=$(nm -D --defined-only -C "$lib" | awk '{$1=$2=""; print substr($0,3)}' |
  grep -E '(^|[^A-Za-z_])(tl::|platform::|farcall::|deviceinfo::|utils_internal::|CFarcallAgent|CFarcallPlugin|CTimer|CCEvent|CEventList|CAppLog|CExecutionContext)' || true)
if [ -n "$leaks" ]; then
  echo "internal symbols exported:"; echo "$leaks"; status=1
fi
# Every exported symbol belongs to a version node of the version script.
unversioned=$(nm -D --defined-only "$lib" | awk '$2 != "A" && $3 !~ /@@FARCALL_[0-9.]+$/ {print $3}')
if [ -n "$unversioned" ]; then
  echo "exported without a version node:"; echo "$unversioned"; status=1
fi
# Nothing more and nothing less than the documented surface.
source "$abi/abi_tools.sh"
if ! difference=$(diff "$list" <(exported_symbols "$lib")); then
  echo "the exports differ from $list (< documented only, > exported only):"
  echo "$difference"
  echo "an intended change: run abi/update.sh and commit abi/ with it"
  status=1
fi
exit $status
