# Sourced by the scripts that start cefcollect with --port 0.
#
# cefcollect_port LOG HOST PID: the port that cefcollect (process PID, writing to LOG) says it
# listens on ("cefcollect: listening on https://HOST:PORT"). Waits up to 10 s, less when the
# process ends first; prints the port, or nothing when it never said.
cefcollect_port() {
  local log=$1 host=${2//./\\.} pid=$3 port="" _
  for _ in $(seq 100); do
    port=$(sed -n "s|^cefcollect: listening on https://$host:\([0-9]*\)\$|\1|p" "$log")
    [ -n "$port" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  printf '%s' "$port"
}
