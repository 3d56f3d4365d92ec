#!/usr/bin/env bash
# Stops every server and proxy that tests/servers/start-all.sh started (by the PIDs it
# recorded, with their session and helper processes), removes their folder and the settings
# file. Safe to run when nothing is running.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
state=${KQV_TEST_SERVERS_STATE:-$root/build/test-servers}

rm -f "$state/env"
[ -f "$state/pids" ] || [ -f "$state/rundir" ] || exit 0

T=$(cat "$state/rundir" 2>/dev/null || true)
case "$T" in /tmp/kqv-servers.*) ;; *) T="" ;; esac
run_dir=$T
T=${T:-$state}   # the helpers below need some $T; sourcing never creates anything then
# shellcheck source=tests/servers/test-servers.sh
. "$here/test-servers.sh"

# A recorded PID is stopped only while it is still the program we started. All at once:
# proftpd and dante take about half a second each to go.
if [ -f "$state/pids" ]; then
  while read -r pid name; do
    [ -n "$pid" ] || continue
    cmd=$(tr '\0' ' ' 2>/dev/null < "/proc/$pid/cmdline") || continue
    [[ $cmd == *"$name"* ]] && stop_tree "$pid" &
  done < "$state/pids"
  wait
fi

if [ -n "$run_dir" ]; then
  # Anything still running from the run folder (a session that outlived its master).
  for f in $(grep -laF -- "$run_dir/" /proc/[0-9]*/cmdline 2>/dev/null); do
    pid=${f#/proc/}; pid=${pid%/cmdline}
    [ "$pid" != "$$" ] && kill -KILL "$pid" 2>/dev/null
  done
  # A server on its way out may still write its last log lines: try again for a while.
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    rm -rf "$run_dir" 2>/dev/null
    [ -e "$run_dir" ] || break
    sleep 0.5
  done
fi
rm -f "$state/pids" "$state/rundir"
exit 0
