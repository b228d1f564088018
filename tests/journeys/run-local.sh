#!/bin/sh
# Runs one journey from this work tree's build folder (for development).
b=${SOLVANE_BUILD_DIR:-$(cd "$(dirname "$0")/../.." && pwd)/build}
export SOLVANE_BUILD_DIR=$b SOLVANE_SOURCE_DIR=$(cd "$(dirname "$0")/../.." && pwd)
export SOLVANE_DAEMON_BINARY=$b/src/daemon/SolvaneDaemon SOLVANE_APP_BINARY=$b/src/app/Solvane
export SOLVANE_MONITOR_BINARY=$b/src/monitor/SolvaneMonitor SVVORN_STANDIN=$b/tools/svvorn/svvorn-standin
export ACCOUNTSVC_STANDIN=$b/tools/accountsvc/accountsvc-standin
exec /usr/bin/python3 "$(dirname "$0")/journeys.py" "$@"
