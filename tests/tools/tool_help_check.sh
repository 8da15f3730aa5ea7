#!/usr/bin/env bash
# Each tool answers --version with the build version, then what each version number is, and --help
# (exit 0, on standard output) with every flag (and command) it takes and its exit statuses. What
# it takes comes from its parser: the hidden --list-options prints the parser's own table.
#   tool_help_check.sh BIN_DIR VERSION_HEADER
set -euo pipefail
bin="$1"
version=$(sed -n 's/^#define FARCALL_BUILD_VERSION "\(.*\)"$/\1/p' "$2")
[ -n "$version" ] || { echo "tool_help_check: no build version in $2"; exit 1; }
library=$(sed -n 's/^#define FARCALL_LIBRARY_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' "$2" | paste -sd.)
status=0
check() {  # check TOOL
  local tool="$1" help got taken
  got=$("$bin/$tool" --version) || { echo "$tool --version failed"; status=1; }
  # A packaged build leads with the package's version; the build's version follows.
  got=$(sed '1{/^[a-z]* (tessalink-feedback) [0-9]/d}' <<<"$got")
  [ "$(head -n1 <<<"$got")" = "$tool $version" ] || { echo "$tool --version: '$got', expected '$tool $version' first"; status=1; }
  # Then what each number is and where it is set.
  for line in "client build $version: the TLVersion of every report" \
              "library $library: the version of libfarcall's interface, SONAME libfarcall.so.${library%%.*}" \
              "both are set in include/farcall/version.h"; do
    grep -qF -- "$line" <<<"$got" || { echo "$tool --version does not say '$line'"; status=1; }
  done
  help=$("$bin/$tool" --help) || { echo "$tool --help failed"; status=1; }
  taken=$("$bin/$tool" --list-options) || { echo "$tool --list-options failed"; status=1; }
  grep -qx -- --version <<<"$taken" || { echo "$tool --list-options: '$taken' lacks --version"; status=1; }
  for flag in $taken; do
    grep -qE -- "(^|[^a-z-])$flag([^a-z-]|$)" <<<"$help" || { echo "$tool --help does not mention $flag"; status=1; }
  done
  grep -qi "exit status" <<<"$help" || { echo "$tool --help gives no exit status"; status=1; }
}
for tool in tlhost cefdump cefcollect; do
  check "$tool"
done
exit $status
