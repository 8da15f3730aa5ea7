#!/usr/bin/env bash
# Each tool's man page (the scdoc source kept in doc/ and the page built from it) and its bash
# completion know every flag its --help lists; tlhost's page names every setting the module
# reads from the environment; each page has its environment, files, exit status and examples.
# Where bash-completion is installed, completing a flag's prefix offers the flag.
#   man_pages_check.sh BIN_DIR SOURCE_DIR BUILD_DIR
set -uo pipefail
bin="$1"; source="$2"; build="$3"
status=0
fail() { echo "man_pages_check: $*"; status=1; }
# section PAGE NAME: the lines of the page's section NAME, up to the next section.
section() { awk -v want="# $2" '/^# / { inside = ($0 == want); next } inside' "$1"; }

for tool in tlhost cefdump cefcollect; do
  page="$source/doc/$tool.1.scd"
  completion="$source/doc/completions/$tool"
  [ -s "$build/doc/$tool.1" ] || fail "$tool.1 was not built"
  for section in ENVIRONMENT FILES "EXIT STATUS" EXAMPLES OPTIONS; do
    grep -qx "# $section" "$page" || fail "$tool.1.scd has no $section section"
  done
  # SYNOPSIS and OPTIONS read apart: the synopsis only shows the forms (an indented line there is
  # a description that slipped in), and each flag has its own entry in OPTIONS.
  synopsis=$(section "$page" SYNOPSIS)
  options=$(section "$page" OPTIONS)
  if grep -q $'^\t' <<<"$synopsis"; then
    fail "$tool.1.scd's SYNOPSIS holds a description: $(grep -m1 $'^\t' <<<"$synopsis")"
  fi
  # The flags of the usage and option lines, not those named in a sentence.
  for flag in $("$bin/$tool" --help | grep -oE -- '(^ +|\[|\| )--[a-z][a-z-]*' | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
    grep -qF -- "*$flag*" <<<"$synopsis" || fail "$tool.1.scd's SYNOPSIS does not show $flag"
    grep -qE -- "^(\*-[a-z]\*, )?\*$flag\*" <<<"$options" || fail "$tool.1.scd's OPTIONS has no entry for $flag"
    grep -qE -- "(^|[ \"])$flag([ \"]|$)" "$completion" || fail "the $tool completion does not offer $flag"
  done
  bash -n "$completion" || fail "the $tool completion does not parse"
done
for variable in $(grep -oE '// TL_[A-Z_]+' "$source/hostservices/settings.h" | cut -c4- | sort -u) \
    https_proxy no_proxy; do
  grep -qF "*$variable*" "$source/doc/tlhost.1.scd" || fail "tlhost.1.scd does not name $variable"
done

# complete WANT TOOL WORD...: completing the last word offers WANT.
complete_has() {
  local want=$1
  shift
  bash -c 'source /usr/share/bash-completion/bash_completion; source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _"$1"; printf "%s\n" "${COMPREPLY[@]}"' _ "$source/doc/completions/$1" "$@" | grep -qx -- "$want" ||
    fail "completing '$*' does not offer $want"
}
if [ -r /usr/share/bash-completion/bash_completion ]; then
  complete_has status tlhost st
  complete_has --json tlhost status --js
  complete_has --virtual-clock tlhost run --virt
  complete_has --max-string cefdump --max
  complete_has stall-handshake cefcollect --mode stall-h
fi
exit $status
