#!/bin/sh
# Runs one journey from this work tree's build folder (for development):
#   run-local.sh JOURNEY SESSION
# A journey with a file of its own (tray_backup.py, ...) runs from it.
b=${SOLVANE_BUILD_DIR:-$(cd "$(dirname "$0")/../.." && pwd)/build}
export SOLVANE_BUILD_DIR=$b SOLVANE_SOURCE_DIR=$(cd "$(dirname "$0")/../.." && pwd)
export SOLVANE_DAEMON_BINARY=$b/src/daemon/SolvaneDaemon SOLVANE_APP_BINARY=$b/src/app/Solvane
export SOLVANE_MONITOR_BINARY=$b/src/monitor/SolvaneMonitor SVVORN_STANDIN=$b/tools/svvorn/svvorn-standin
export ACCOUNTSVC_STANDIN=$b/tools/accountsvc/accountsvc-standin
export SOLVANE_DEMOCLIENT=$b/tools/democlient/solvane-democlient
here=$(dirname "$0")
if [ -f "$here/$1.py" ] && [ "$1" != journeys ] && [ "$1" != desktop ] && [ "$1" != agent ]; then
  journey=$1
  shift
  exec /usr/bin/python3 "$here/$journey.py" "$@"
fi
exec /usr/bin/python3 "$here/journeys.py" "$@"
