# scripts/demo --desktop: the daemon and the stand-ins as root, then the
# application's window and the tray monitor as an ordinary user on this
# display, with a home whose default backup set holds files. Sourced by
# scripts/demo after demo-env.sh; runs as root.

# The ordinary user the windows run as: SOLVANE_DEMO_USER, else the user
# who ran sudo, else "nobody". Never root: the programs are a user's own.
demo_desktop_user() {
  local u="${SOLVANE_DEMO_USER:-${SUDO_USER:-nobody}}"
  if [ "$u" = root ] || ! id -u "$u" >/dev/null 2>&1 || [ "$(id -u "$u")" -eq 0 ]; then
    u=nobody
  fi
  printf '%s\n' "$u"
}

# A few files in each folder of the default backup set (Desktop, Documents,
# Music, Pictures) and in one outside it (Videos), all the user's own.
demo_desktop_home() {
  local home="$1" owner="$2" folder i
  for folder in Desktop Documents Music Pictures Videos; do
    mkdir -p "$home/$folder/More"
    for i in 1 2 3 4 5; do
      head -c $((i * 4096)) /dev/urandom > "$home/$folder/$folder sample $i.bin"
      printf '%s note %s\n' "$folder" "$i" > "$home/$folder/More/note-$i.txt"
    done
  done
  printf 'Files to back up with the demo account\n' > "$home/Documents/read me.txt"
  chown -R "$owner" "$home"
  chmod 0700 "$home"
}

# True on an X server where no window manager runs (a bare Xvfb or Xephyr):
# the demo then brings up the two things a desktop gives the programs.
demo_desktop_bare() {
  [ -n "${DISPLAY:-}" ] || return 1
  command -v xprop >/dev/null || return 1
  ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}

demo_desktop() {
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "demo --desktop: no display (DISPLAY is not set); run it in a desktop session," >&2
    echo "or on an X server of its own, e.g.: Xephyr :5 -ac -screen 1280x800 & DISPLAY=:5 scripts/demo --desktop" >&2
    return 2
  fi
  # SOLVANE_DEMO_PREBUILT=1 takes the build folder as it is (the demo's
  # own test, which runs beside the build's other tests).
  if [ "${SOLVANE_DEMO_PREBUILT:-0}" != 1 ]; then
    demo_env_build Solvane SolvaneMonitor
  fi

  local person uid gid group
  person="$(demo_desktop_user)"
  uid="$(id -u "$person")"
  gid="$(id -g "$person")"
  group="$(id -gn "$person")"

  echo
  echo "== Starting the stand-ins and the daemon"
  echo "   The storage service and the account service are stand-ins (tools/svvorn,"
  echo "   tools/accountsvc): they take the place of the real services, and the"
  echo "   account's files land in a folder on this disk."
  demo_desktop=1
  demo_env_start "$person" demo@example.com demo-password store1.example
  # The account's folder in the store is its user's, as the service keeps
  # it: the daemon's runs hand what they write there to that user.
  chown -R "$person:$group" "$account"
  local home="$root/home/$person"
  demo_desktop_home "$home" "$person:$group"

  # The user's own runtime folder: the one of the session the demo was
  # started from when it is this user's, else a private one under the root.
  local runtime="${XDG_RUNTIME_DIR:-}"
  if [ -z "$runtime" ] || [ "$(stat -c %u "$runtime" 2>/dev/null)" != "$uid" ]; then
    runtime="$root/run/user/$uid"
    install -d -m 0700 -o "$uid" -g "$gid" "$root/run/user" "$runtime"
    chown root:root "$root/run/user"
    chmod 0755 "$root/run/user"
  fi
  # A session bus of their own unless the demo came with the user's.
  local bus=()
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ "$runtime" = "$root/run/user/$uid" ]; then
    unset DBUS_SESSION_BUS_ADDRESS
    command -v dbus-run-session >/dev/null && bus=(dbus-run-session --)
  fi

  # On a bare X server: a window manager (title bars, moving, closing) and a
  # tray for the monitor's icon, started before the programs so that the
  # monitor finds its tray; they end with the programs.
  local desk=0
  if demo_desktop_bare; then
    local missing=()
    for tool in openbox trayer; do command -v "$tool" >/dev/null || missing+=("$tool"); done
    if [ "${#missing[@]}" -gt 0 ]; then
      echo "demo --desktop: this X server has no window manager and ${missing[*]} is missing;" >&2
      echo "run scripts/setup (it installs them), or start the demo in a desktop session" >&2
      return 2
    fi
    desk=1
  fi

  echo
  echo "== Starting the application and the tray monitor as $person on ${DISPLAY:-$WAYLAND_DISPLAY}"
  [ "$desk" = 1 ] && echo "   (a bare X server: starting the openbox window manager and the trayer tray first)"
  # A session of its own (setsid), so that stopping the demo ends both
  # programs and whatever they started.
  setsid setpriv --reuid="$uid" --regid="$gid" --init-groups -- \
    env HOME="$home" USER="$person" LOGNAME="$person" SOLVANE_ROOT="$root" SOLVANE_CONSOLE_USER="$person" \
    XDG_RUNTIME_DIR="$runtime" "${bus[@]}" \
    sh -c 'if [ "$3" = 1 ]; then
             # On a loaded machine the window manager and the tray can fail
             # to reach a server that has just come up; each is tried again
             # until it stays.
             ( n=0
               until openbox --sm-disable; do
                 n=$((n + 1)); [ $n -ge 10 ] && { echo "demo: the window manager did not start" >&2; break; }
                 sleep 1
               done ) &
             ( n=0
               until trayer --edge top --align right --widthtype request --height 24 --SetDockType true; do
                 n=$((n + 1)); [ $n -ge 10 ] && { echo "demo: the tray did not start" >&2; break; }
                 sleep 1
               done ) &
             # On a busy machine the window manager can take seconds to
             # announce itself; a window mapped before it comes up has no
             # frame.
             i=0
             until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" || [ $i -ge 300 ]; do
               sleep 0.1; i=$((i + 1))
             done
             [ $i -ge 300 ] && echo "demo: the window manager did not start within 30 s" >&2
             sleep 1
           fi
           "$1" & "$2"; wait' demo-session "$build/src/monitor/SolvaneMonitor" "$build/src/app/Solvane" "$desk" \
    > "$root/programs.out" 2>&1 &
  local session=$!
  trap 'kill -TERM -- "-'"$session"'" 2>/dev/null || true; demo_env_stop' EXIT
  trap 'exit 0' INT TERM

  echo
  echo "demo: ready. In the Solvane window, sign in with"
  echo "        demo@example.com   password: demo-password"
  echo "      The home is $home: Desktop, Documents, Music and Pictures (the default"
  echo "      backup set) hold files; Backup Now sends them to the stand-in's store,"
  echo "      $account/files, and the Restore tab brings them back."
  echo "demo: the daemon's output is in $root/daemon.out, the programs' in $root/programs.out,"
  echo "      their traces under $root/var/log/solvane and $home/.local/share/Solvane."
  echo "demo: press Ctrl-C here to stop everything (closing the window leaves the monitor running)."
  wait "$session" || true
  echo "demo: the programs ended; stopping the daemon and the stand-ins"
}
