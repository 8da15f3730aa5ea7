#!/usr/bin/env bash
# tlhost status reads the configuration file afresh: enabled without one, disabled when it says
# so, and the display name in the language of the environment.
set -euo pipefail
tlhost="$1"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dir="$root/Orvane/Orvane Tessalink Client/CustomerExperienceFeedback"
status=0
expect() {  # expect WANT LOCALE
  local got
  got=$(LC_ALL="$2" "$tlhost" --data-root "$root" --log "$root/log" status)
  if [ "$got" != "$1" ]; then
    echo "LC_ALL=$2: expected '$1', got '$got'"; status=1
  fi
}
expect "Customer Experience Feedback: enabled" C
mkdir -p "$dir"
printf '<Feedback>\n  <ServiceDisable>True</ServiceDisable>\n</Feedback>\n' \
  >"$dir/CustomerExperience_Feedback.xml"
expect "Customer Experience Feedback: disabled" C
expect "Kundenerfahrungs-Feedback: disabled" de_DE.UTF-8
printf '<Feedback><ServiceDisable>false</ServiceDisable></Feedback>' \
  >"$dir/CustomerExperience_Feedback.xml"
expect "Commentaires sur l’expérience client: enabled" fr_FR.UTF-8
exit $status
