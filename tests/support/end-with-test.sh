#!/bin/sh
# Ends what a test started when the test program ends without cleaning up
# (killed, crashed): a daemon that changes its credentials loses a parent-
# death signal, and a mount outlives every process.
#
#   end-with-test.sh SESSION MOUNT-ROOT
#
# Standard input is a pipe whose writing end only the test program holds.
# A line "done" means the test cleaned up itself: nothing to do. The end of
# the input without it means the test program is gone: every process of
# SESSION (when above 1) is killed, then every mount at or below
# MOUNT-ROOT (when given) is detached, deepest first.
trap '' INT TERM HUP PIPE
while IFS= read -r line; do
    [ "$line" = done ] && exit 0
done
if [ "$1" -gt 1 ] 2>/dev/null; then
    # Again while any is left: a process may start another as it is killed.
    for _ in 1 2 3 4 5; do
        pids=$(ps -e -o sid=,stat=,pid= | awk -v s="$1" '$1 == s && $2 !~ /^Z/ { print $3 }')
        [ -n "$pids" ] || break
        kill -KILL $pids 2>/dev/null
        sleep 0.2
    done
fi
if [ -n "$2" ]; then
    cut -d' ' -f2 /proc/self/mounts | while IFS= read -r m; do
        m=$(printf '%b' "$m")
        case "$m" in "$2" | "$2"/*) printf '%s\n' "$m" ;; esac
    done | sort -r | while IFS= read -r m; do
        umount -l -- "$m" 2>/dev/null
    done
fi
exit 0
