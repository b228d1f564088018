# Shared by scripts/demo and bench/: a fresh SOLVANE_ROOT with the storage
# utility stand-in in place, a stand-in account, the account-service
# stand-in and the daemon running. Source it, then call demo_env_start.
# Needs: top (the source tree), build (the build folder).

# demo_env_build [TARGET...]: the daemon, the stand-ins and the demo's
# client, and the further targets named.
demo_env_build() {
  "$top/scripts/setup"
  cmake -S "$top" -B "$build" -G Ninja >/dev/null
  cmake --build "$build" --parallel "$(nproc)" --target SolvaneDaemon svvorn-standin accountsvc-standin solvane-democlient "$@"
}

# demo_env_deployment: the deployment's settings (/etc/solvane/settings.plist
# under the root, root's and read-only to others, as the programs demand)
# point every host the windows use (the account scripts, the application's
# set-up, the ping, the sync account's servers) at the account-service
# stand-in and trust its test certificate authority. Needs root and the
# stand-in's port file.
demo_env_deployment() {
  local port host
  port="$(tr -dc 0-9 < "$root/accountsvc-port.txt")"
  host="127.0.0.1:$port"
  install -d -m 0755 "$root/etc/solvane"
  install -m 0644 "$top/resources/testca/ca.pem" "$root/etc/solvane/ServiceCA.pem"
  cat > "$root/etc/solvane/settings.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>AccountScriptHost</key><string>$host</string>
<key>ApplicationHost</key><string>$host</string>
<key>PingEndpointHost</key><string>$host</string>
<key>SyncHost</key><string>$host</string>
<key>BuiltInCACertificateFile</key><string>/etc/solvane/ServiceCA.pem</string>
${demo_deployment_extra:-}
</dict></plist>
PLIST
  chmod 0644 "$root/etc/solvane/settings.plist"
}

# demo_env_start PROFILE USER PASSWORD SERVER: sets root, store, account,
# client and the pids to stop; exports SOLVANE_ROOT, and signs the account
# in through the demo's client. With demo_desktop=1 the deployment's
# settings point the daemon (and the windows started later) at the
# stand-in before the daemon starts, and the sign-in is left to the window.
demo_env_start() {
  profile="$1"; user="$2"; password="$3"; server="$4"
  root="$(mktemp -d /tmp/solvane-demo.XXXXXX)"
  chmod 0755 "$root"
  export SOLVANE_ROOT="$root"
  store="$root/var/lib/solvane-standin/store"
  account="$store/$server/$user"
  client="$build/tools/democlient/solvane-democlient"
  demo_pids=()
  trap demo_env_stop EXIT

  # The storage utility where the daemon's settings look for it.
  install -D -m 0755 "$build/tools/svvorn/svvorn-standin" "$root/usr/lib/solvane/svvorn"

  # The account in the stand-ins' store; its name is its e-mail address too,
  # which a sign-in in the window maps to the account.
  mkdir -p "$account/files"
  cat > "$account/account.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>password</key><string>$password</string>
<key>email</key><string>$user</string>
<key>quota_total</key><integer>53687091200</integer></dict></plist>
PLIST
  mkdir -p "$root/home/$profile"
  # The home is the profile's own: the demo's sign-in writes there as that
  # user, as the window does.
  chown "$profile:" "$root/home/$profile" 2>/dev/null || true

  "$build/tools/accountsvc/accountsvc-standin" serve --port-file "$root/accountsvc-port.txt" --store "$store" \
    --log "$root/accountsvc.log" &
  demo_pids+=($!)
  if [ "${demo_desktop:-0}" = 1 ]; then
    for _ in $(seq 1 100); do
      [ -s "$root/accountsvc-port.txt" ] && break
      sleep 0.1
    done
    demo_env_deployment
  elif [ -n "${demo_deployment_extra:-}" ]; then
    # Settings a bench sets (demo_deployment_extra, plist key and value
    # elements), without pointing the programs at the stand-ins.
    install -d -m 0755 "$root/etc/solvane"
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>%s</dict></plist>\n' \
      "$demo_deployment_extra" > "$root/etc/solvane/settings.plist"
    chmod 0644 "$root/etc/solvane/settings.plist"
  fi
  SOLVANE_CONSOLE_USER="$profile" "$build/src/daemon/SolvaneDaemon" > "$root/daemon.out" 2>&1 &
  demo_pids+=($!)

  for _ in $(seq 1 100); do
    [ -s "$root/accountsvc-port.txt" ] && [ -s "$root/run/solvane/daemon-port.plist" ] && break
    sleep 0.1
  done
  if [ ! -s "$root/run/solvane/daemon-port.plist" ]; then
    echo "the daemon did not open its channel:" >&2
    cat "$root/daemon.out" >&2
    return 1
  fi
  [ "${demo_desktop:-0}" = 1 ] && return 0
  "$client" signin --service-port-file "$root/accountsvc-port.txt" --user "$user" --password "$password" --profile "$profile"
}

demo_env_stop() {
  for p in "${demo_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
