#!/usr/bin/python3
"""The three programs together as a desktop user meets them.

  journeys.py JOURNEY SESSION

SESSION is "registered" (logind records the desktop login) or
"unregistered" (startx without pam_systemd, remote X: no record). Each
journey makes an ordinary local user with a home outside /tmp, starts the
daemon as root with the stand-ins, the user's desktop session and the
user's programs, and drives the windows through the accessibility bus,
asserting what the user sees and what the store holds. Its screenshots
and, on a failure, the traces and the accessibility tree are kept in
<build>/journeys/screenshots/<journey>-<session>/.
"""
import hashlib
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import JourneyFailure, World, read_text, wait_for  # noqa: E402

APP = "Solvane"
MONITOR = "SolvaneMonitor"


def check(condition, message):
    if not condition:
        raise JourneyFailure(message)


def binaries():
    env = os.environ
    return {"build": env["SOLVANE_BUILD_DIR"], "source": env["SOLVANE_SOURCE_DIR"],
            "daemon": env["SOLVANE_DAEMON_BINARY"], "Solvane": env["SOLVANE_APP_BINARY"],
            "SolvaneMonitor": env["SOLVANE_MONITOR_BINARY"], "svvorn": env["SVVORN_STANDIN"],
            "accountsvc": env["ACCOUNTSVC_STANDIN"]}


# ----- steps a user takes ----------------------------------------------------

def sign_in(w, name, password, expect_in=True):
    w.sees("Sign in", "push button", app=APP, window=APP)
    field = {"name": "", "role": "text", "app": APP, "window": APP}
    if "enabled" not in w.do("state", **field)["states"]:
        # The window remembers the last account; another one is signed in
        # through "Sign in as a different user".
        if w.do("text", **field)["text"] != name:
            w.press("Sign in as a different user", app=APP, window=APP)
            wait_for(lambda: "enabled" in w.do("state", **field)["states"], 30)
            time.sleep(2)
    # The password first: the name field's list of earlier accounts pops
    # up under it while a name is typed, and takes the keys back.
    w.type_into("", "password text", password, app=APP, window=APP)
    if "enabled" in w.do("state", **field)["states"]:
        w.type_into("", "text", name, app=APP, window=APP)
    w.shot("sign-in typed " + name)
    w.press("Sign in", app=APP)
    if expect_in:
        signed_in(w, name)


def signed_in(w, name, timeout=120):
    # Signed in: the account's own button in the side bar and the Backup tab.
    w.sees(name, "push button", timeout, app=APP)
    w.sees("Backup Now", "push button", 60, app=APP)
    w.shot("signed in " + name)


def sign_out(w, name):
    w.sees("▾", "push button", app=APP)
    w.do("click", name="▾", role="push button", app=APP)
    time.sleep(1.5)
    w.shot("account menu")
    # The pop-up's entries have no place for a screen reader to reach: the
    # keyboard picks its last one, "Disconnect".
    w.do("keys", keys=["Up", "Return"])
    # An "are you sure" question, when asked, is answered yes.
    for _ in range(3):
        if w.ask("find", name="Sign in", role="push button", app=APP).get("found"):
            break
        for yes in ("Yes", "OK", "Sign Out", "Disconnect"):
            if w.ask("find", name=yes, role="push button", app=APP).get("found"):
                w.press(yes, app=APP)
                break
        time.sleep(1)
    w.sees("Sign in", "push button", 60, app=APP)
    w.shot("signed out")


def open_tab(w, tab):
    w.press(tab, role="list item", app=APP, action=None)


def store_files(w, account):
    """Path below the account's files -> (sha256, mode) of each stored file."""
    top = os.path.join(w.store, "server1", account, "files")
    out = {}
    for dirpath, dirs, files in os.walk(top):
        if "backup_restore_logs_do_not_delete" in dirpath:
            continue
        for f in files:
            p = os.path.join(dirpath, f)
            out[os.path.relpath(p, top)] = p
    return out


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


SIZE = re.compile(r"([\d.,]+)\s*(bytes|B|KB|MB|GB|KiB|MiB|GiB)")


def size_matches(text, exact):
    """A size as the window writes it equals exact bytes (to its rounding)."""
    m = SIZE.search(text)
    if not m:
        return False
    number, unit = float(m.group(1).replace(",", "")), m.group(2)
    if unit in ("bytes", "B"):
        return int(number) == exact
    power = {"KB": 1, "MB": 2, "GB": 3, "KiB": 1, "MiB": 2, "GiB": 3}[unit]
    bases = (1024,) if unit.endswith("iB") else (1000, 1024)
    decimals = len(m.group(1).split(".")[1]) if "." in m.group(1) else 0
    return any(abs(exact / base ** power - number) <= 0.5 * 10 ** -decimals + 1e-9 for base in bases)


# ----- the journeys ------------------------------------------------------------

def journey_sign_in(w):
    """Plain sign-in, sign out and in, and the two-step sign-in."""
    w.add_account("alice", "pa55 word")
    w.add_account("bob", "b0b secret", twofa=True)
    w.start_daemon()
    w.start_app()
    sign_in(w, "alice", "pa55 word")
    sign_out(w, "alice")
    sign_in(w, "alice", "pa55 word")
    sign_out(w, "alice")
    # Two-step: the code the service mailed is typed into the window.
    sign_in(w, "bob", "b0b secret", expect_in=False)
    outbox = os.path.join(w.store, "mail-outbox.jsonl")
    code = wait_for(lambda: next((json.loads(l).get("code") for l in read_text(outbox).splitlines()
                                  if l.strip() and json.loads(l).get("user", "").lower() == "bob"), None), 60)
    check(code, "no two-step code was sent for bob")
    w.sees("Two-step verification", "label", window="Two-step verification", app=APP)
    w.shot("two-step asked")
    w.type_into("", "text", str(code), app=APP, window="Two-step verification")
    w.press("Verify", app=APP, window="Two-step verification")
    signed_in(w, "bob")


JOURNEYS = {"sign_in": journey_sign_in}


def main():
    journey, session = sys.argv[1], sys.argv[2]
    if os.geteuid() != 0:
        print("journeys need root (the daemon runs as root, the user is made for the run)")
        return 77
    missing = [p for p in ("Xvfb", "openbox", "dunst", "dunstctl", "dbus-daemon", "dbus-send", "import", "useradd")
               if not shutil.which(p)]
    missing += [p for p in ("/usr/libexec/at-spi-bus-launcher",) if not os.path.exists(p)]
    if subprocess.run(["/usr/bin/python3", "-c", "import pyatspi, dbus, gi"], capture_output=True).returncode != 0:
        missing.append("python3-pyatspi / python3-dbus / python3-gi")
    if missing:
        print("journeys need the desktop session's programs (scripts/setup installs them): " + ", ".join(missing))
        return 77
    w = World(journey, session, binaries())
    failed = True
    try:
        w.make_user()
        w.stage()
        w.start_desktop()
        JOURNEYS[journey](w)
        failed = False
        print("journey %s on a %s session: passed (screenshots in %s)" % (journey, session, w.shots))
    except Exception:
        traceback.print_exc()
        print("journey %s on a %s session: FAILED (screenshots and traces in %s)" % (journey, session, w.shots))
    finally:
        w.close(failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
