#!/usr/bin/env bash
# The service package's maintainer scripts as a fleet meets them, with recording stand-ins for
# systemctl and deb-systemd-invoke (debhelper's real deb-systemd-helper keeps the enablement) and
# debconf's own record of its protocol: the default answer (not enabled, not started), a
# dpkg-reconfigure that enables it (started), an upgrade (restarted, never left stopped, the
# daemon reloaded), a remove (stopped), a purge (the answer, the configuration and the state
# gone), the upgrade from the version that enabled the unit unasked (the answer decides, the
# service keeps running), and a preseeded install (enabled and started). Run by scripts/package.sh, as root, in a
# mount namespace of its own whose /run/systemd/system says "systemd runs here" to the scripts.
# dpkg itself runs each action: the stand-ins must be on the scripts' PATH, which apt-get does
# not pass on.
#   maintainer_scripts_check.sh LIBFARCALL1_DEB TESSALINK_FEEDBACK_DEB WORK_DIR
set -Eeuo pipefail
library_deb=$1 service_deb=$2 work=$3
unit=tessalink-feedback.service
wants="/etc/systemd/system/multi-user.target.wants/$unit"
fail() { echo "maintainer_scripts_check: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root"

mount -t tmpfs tmpfs /run/systemd
mkdir -p /run/systemd/system

# The stand-ins: each call is one line of calls.log. systemctl answers is-enabled from the wants
# link that deb-systemd-helper makes; deb-systemd-invoke starts only what is enabled or running,
# as the real one does, and keeps "running" in a file.
stub="$work/stub"
mkdir -p "$stub"
cat >"$stub/systemctl" <<EOF
#!/bin/sh
echo "systemctl \$*" >>"$work/calls.log"
case " \$* " in
  *" is-enabled "*) if [ -L "$wants" ]; then echo enabled; else echo disabled; exit 1; fi ;;
  *" is-active "*) if [ -e "$work/running" ]; then echo active; else echo inactive; exit 3; fi ;;
esac
exit 0
EOF
cat >"$stub/deb-systemd-invoke" <<EOF
#!/bin/sh
action=\$1
enabled=no; [ -L "$wants" ] && enabled=yes
running=no; [ -e "$work/running" ] && running=yes
case \$action in
  start) [ \$enabled = yes ] && touch "$work/running" ;;
  restart) { [ \$enabled = yes ] || [ \$running = yes ]; } && touch "$work/running" ;;
  stop) rm -f "$work/running" ;;
esac
state=stopped; [ -e "$work/running" ] && state=running
echo "deb-systemd-invoke \$* (enabled: \$enabled, now \$state)" >>"$work/calls.log"
EOF
chmod 755 "$stub/systemctl" "$stub/deb-systemd-invoke"
export PATH="$stub:$PATH" DEBIAN_FRONTEND=noninteractive DEBCONF_DEBUG=developer

# step NAME COMMAND...: runs one dpkg action, its calls and debconf's protocol in NAME.*.
step() {
  local name=$1
  shift
  : >"$work/calls.log"
  "$@" >"$work/$name.log" 2>&1 || { cat "$work/$name.log" >&2; fail "$name failed"; }
  cp "$work/calls.log" "$work/$name.calls"
}
called() { grep -qxF -- "$2" "$work/$1.calls" || fail "$1: no call '$2'; the calls were: $(cat "$work/$1.calls")"; }
not_called() { ! grep -qF -- "$2" "$work/$1.calls" || fail "$1: '$2' was called: $(cat "$work/$1.calls")"; }
running() { [ -e "$work/running" ] || fail "$1: the service is not running"; }
stopped() { [ ! -e "$work/running" ] || fail "$1: the service runs"; }
enabled() { [ -L "$wants" ] || fail "$1: the unit is not enabled"; }
not_enabled() { [ ! -e "$wants" ] && [ ! -L "$wants" ] || fail "$1: the unit is enabled"; }
answer() {  # answer WANT: the recorded debconf answer
  local got
  got=$(debconf-show tessalink-feedback 2>/dev/null | sed -n 's/^[* ] tessalink-feedback\/enable: //p')
  [ "$got" = "$1" ] || fail "the debconf answer is '$got', expected '$1'"
}

# The default answer: asked (debconf records the question at high priority), not enabled, and the
# start debhelper asks for does not start a disabled unit.
rm -f "$work/running"
step install dpkg -i "$library_deb" "$service_deb"
grep -qF 'INPUT high tessalink-feedback/enable' "$work/install.log" ||
  fail "install: the question was not asked: $(grep -F 'debconf (developer)' "$work/install.log" | head -n 5)"
answer false
not_enabled install
called install "systemctl --system daemon-reload"
called install "deb-systemd-invoke start $unit (enabled: no, now stopped)"
stopped install

# dpkg-reconfigure asks again; "yes" enables and starts the service.
echo "tessalink-feedback tessalink-feedback/enable boolean true" | debconf-set-selections
step reconfigure dpkg-reconfigure tessalink-feedback
answer true
enabled reconfigure
called reconfigure "deb-systemd-invoke restart $unit (enabled: yes, now running)"
running reconfigure

# An upgrade restarts the running service: no stop before it, the daemon reloaded after it. An
# administrator's own systemctl enable or disable is kept (the answer applies at installation and
# reconfiguration).
step upgrade dpkg -i "$service_deb"
not_called upgrade "stop"
called upgrade "systemctl --system daemon-reload"
called upgrade "deb-systemd-invoke restart $unit (enabled: yes, now running)"
running upgrade
enabled upgrade

# dpkg-reconfigure "no" disables and stops it.
echo "tessalink-feedback tessalink-feedback/enable boolean false" | debconf-set-selections
step reconfigure-no dpkg-reconfigure tessalink-feedback
not_enabled reconfigure-no
stopped reconfigure-no
echo "tessalink-feedback tessalink-feedback/enable boolean true" | debconf-set-selections
step reconfigure-yes dpkg-reconfigure tessalink-feedback
running reconfigure-yes

# The upgrade from 1.0.0, which enabled the unit without asking: the answer (here the default, no)
# now decides the enablement, and the running service is left running.
echo "tessalink-feedback tessalink-feedback/enable boolean false" | debconf-set-selections
# (the installed postinst as dpkg runs it for that upgrade, with dpkg's variables)
step from-1.0.0 env DPKG_MAINTSCRIPT_PACKAGE=tessalink-feedback DPKG_MAINTSCRIPT_NAME=postinst \
  /var/lib/dpkg/info/tessalink-feedback.postinst configure 1.0.0
not_enabled from-1.0.0
running from-1.0.0
not_called from-1.0.0 "stop"
echo "tessalink-feedback tessalink-feedback/enable boolean true" | debconf-set-selections
step reconfigure-again dpkg-reconfigure tessalink-feedback
enabled reconfigure-again

# Remove stops the service before its programs go; the configuration stays.
step remove dpkg -r tessalink-feedback
called remove "deb-systemd-invoke stop $unit (enabled: yes, now stopped)"
stopped remove
[ -f /etc/tessalink-feedback/tessalink-feedback.conf ] || fail "remove took the configuration"
[ ! -e /usr/bin/tlhost ] || fail "remove left tlhost"

# Purge takes the answer, the enablement, the configuration and the state.
step purge dpkg -P tessalink-feedback libfarcall1
[ -z "$(debconf-show tessalink-feedback 2>/dev/null)" ] || fail "purge left the debconf answer"
not_enabled purge
[ ! -e /etc/tessalink-feedback/tessalink-feedback.conf ] || fail "purge left the configuration"
[ ! -e /etc/tessalink-feedback/CustomerExperience_Feedback.xml ] || fail "purge left the feedback configuration"

# A fleet preseeds "yes": installed enabled and started, without a question shown.
echo "tessalink-feedback tessalink-feedback/enable boolean true" | debconf-set-selections
rm -f "$work/running"
step preseeded dpkg -i "$library_deb" "$service_deb"
answer true
enabled preseeded
called preseeded "deb-systemd-invoke start $unit (enabled: yes, now running)"
step purge-preseeded dpkg -P tessalink-feedback libfarcall1
not_enabled purge-preseeded
echo "maintainer_scripts_check: default, reconfigure, upgrade, remove, purge and preseed behave"
