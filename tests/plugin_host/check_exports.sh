#!/usr/bin/env bash
# The library exports its C entry points unmangled, the exported classes and utilities, and none
# of the host-services or platform internals.
set -euo pipefail
lib="$1"
defined=$(nm -D --defined-only "$lib" | awk '{print $3}')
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
exit $status
