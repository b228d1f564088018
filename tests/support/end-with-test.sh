#!/bin/sh
# Ends what a test started when the test program ends without cleaning up
# (killed, crashed): a daemon that changes its credentials loses a parent-
# death signal, a mount outlives every process, a transient unit belongs
# to systemd, a user the test made stays in /etc/passwd and its folders
# in the run's TMPDIR.
#
#   end-with-test.sh SESSION MOUNT-ROOT
#
# Standard input is a pipe whose writing end only the test program holds.
# A line "done" means the test cleaned up itself: nothing to do. Before
# that the test may name more of what it made, one per line:
#   session PID   another session whose processes are to be killed
#   user NAME     a user whose every process is killed, then the user removed
#   unit NAME     a transient systemd unit to stop
#   remove PATH   a folder to remove (with what lies in it on its file system)
# The end of the input without "done" means the test program is gone: the
# units are stopped, every process of SESSION (when above 1), of the named
# sessions and of the named users is killed, every mount at or below
# MOUNT-ROOT (when given) is detached, deepest first, the folders and the
# users are removed.
trap '' INT TERM HUP PIPE
sessions=
users=
units=
folders=
nl='
'
[ "$1" -gt 1 ] 2>/dev/null && sessions=$1
while IFS= read -r line; do
    case "$line" in
    done) exit 0 ;;
    "session "*)
        s=${line#session }
        case "$s" in '' | *[!0-9]*) ;; *) [ "$s" -gt 1 ] && sessions="$sessions $s" ;; esac ;;
    "user "*)
        u=${line#user }
        case "$u" in '' | -* | *[!a-z0-9_-]*) ;; *) users="$users $u" ;; esac ;;
    "unit "*)
        u=${line#unit }
        case "$u" in '' | -* | *[!A-Za-z0-9@._-]*) ;; *) units="$units $u" ;; esac ;;
    "remove "*)
        f=${line#remove }
        case "$f" in /*/?*) case "$f" in */../* | */.. | */./* | */.) ;; *) folders="$folders$f$nl" ;; esac ;; esac ;;
    esac
done
for u in $units; do
    systemctl stop -- "$u" >/dev/null 2>&1
    systemctl reset-failed -- "$u" >/dev/null 2>&1
done
uids=
for u in $users; do
    id=$(id -u -- "$u" 2>/dev/null) && [ "$id" -gt 0 ] && uids="$uids $id"
done
if [ -n "$sessions$uids" ]; then
    # Again while any is left: a process may start another as it is killed.
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        pids=$(ps -e -o sid=,uid=,stat=,pid= | awk -v s=" $sessions " -v u=" $uids " \
            '$3 !~ /^Z/ && (index(s, " " $1 " ") || index(u, " " $2 " ")) { print $4 }')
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
printf '%s' "$folders" | while IFS= read -r f; do
    [ -d "$f" ] && [ ! -L "$f" ] && rm -rf --one-file-system -- "$f" 2>/dev/null
done
for u in $users; do
    userdel -- "$u" >/dev/null 2>&1
done
exit 0
