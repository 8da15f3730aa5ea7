#!/usr/bin/env bash
# Compares the built library's ABI with the baseline in abi/: an incompatible change (a symbol
# gone, a signature, a class layout or a virtual table changed) fails and says that the SONAME
# must change; a compatible one (an addition) fails until the baseline is updated with it.
#   check_abi.sh LIBRARY
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/abi_tools.sh"
lib="$1"
# The types come from the library's debug information; a build without it (Release) has none.
if ! readelf -S --wide "$lib" | grep -q '\.debug_info'; then
  echo "check_abi: $lib has no debug information to compare (build with RelWithDebInfo or Debug)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
abi_dump "$lib" "$here/../include/farcall" >"$work/current.abi"
status=0
abidiff --no-default-suppression "$here/libfarcall.abi" "$work/current.abi" >"$work/report" || status=$?
if [ "$status" -eq 0 ]; then
  echo "check_abi: the ABI matches the baseline"
  exit 0
fi
cat "$work/report"
# abidiff's status is a bit field: 1 error, 2 usage, 4 a change, 8 an incompatible change.
if (( status & 3 )); then
  echo "check_abi: abidiff could not compare (status $status)"
elif (( status & 8 )); then
  echo "check_abi: INCOMPATIBLE change of the library's ABI: keep the old interface, or change the"
  echo "SONAME (the major library version in include/farcall/version.h) and then run abi/update.sh"
else
  echo "check_abi: the ABI grew compatibly: run abi/update.sh and commit abi/ with the change"
fi
exit 1
