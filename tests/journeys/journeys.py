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
import plistlib
import re
import shutil
import signal
import stat
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import JourneyFailure, World, read_text, wait_for  # noqa: E402
import backup_scope  # noqa: E402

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
    w.sees("Account menu", "push button", app=APP)
    w.do("click", name="Account menu", role="push button", app=APP)
    time.sleep(1.5)
    w.shot("account menu")
    # The open pop-up and every entry are there for a screen reader, as a
    # menu below the application; its "Disconnect" is picked through it.
    w.sees("*", "popup menu", 20, app=APP)
    entries = w.do("names", role="menu item", app=APP)["names"]
    for entry in ("Account Settings", "Sign in as a different user", "Disconnect"):
        check(entry in entries, "the open account pop-up offers a screen reader %s, not %r" % (entries, entry))
    w.press("Disconnect", "menu item", app=APP)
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


def pick_folder(w, window, parts, untick=False):
    """Ticks the folder at parts (the tree's names from its top row) in the
    selection window, through the keyboard as a user walks a tree: the top
    row clicked, then at each level Right to open it, the name typed to
    go to the child, and space to tick the last one."""
    w.sees(parts[0], "table cell", window=window, app=APP)
    # Clicked near its right end: a first-use balloon may lie over the
    # row's middle.
    w.do("click", name=parts[0], role="table cell", window=window, app=APP, x=0.9)
    focused = lambda: w.do("names", role="table cell", window=window, app=APP, states=["focused"])["names"]
    at = parts[0]
    for part in parts[1:]:
        # Right opens the folder; once its rows are loaded, Right again
        # goes down to its first row.
        def went_in():
            if at in focused():
                w.do("keys", keys=["Right"])
                time.sleep(0.5)
                return False
            return True
        if not wait_for(went_in, 60, step=0.5):
            w.shot("not opened " + at)
            raise JourneyFailure("the tree never opened %s (walking to %s)" % (at, "/".join(parts)))
        # The name typed goes to the child once the folder's rows are
        # there; under load they may come later, so it is typed again. On a
        # busy machine the typed letters can come far enough apart that
        # each searches on its own and the focus lands elsewhere: after two
        # tries the child's row is clicked, as a user would.
        tries = [0]
        def went_to():
            if part in focused():
                return True
            tries[0] += 1
            if tries[0] > 2:
                try:
                    w.do("click", name=part, role="table cell", window=window, app=APP, x=0.9)
                except Exception:
                    pass
            else:
                w.do("keys", keys=["=" + part])
            time.sleep(0.6)
            return part in focused()
        wait_for(went_to, 30, step=0.5)
        check(part in focused(), "walking the tree to %s stopped at %s" % ("/".join(parts), focused()))
        at = part
    w.do("keys", keys=["space"])
    time.sleep(0.5)
    st = w.do("state", name=parts[-1], role="table cell", window=window, app=APP)["states"]
    check(("checked" in st) != untick, "%s is not %s after space: %s" % (parts[-1], "unticked" if untick else "ticked", st))


def default_set_made(w):
    """The account's backup set names Documents: the window ticks the
    default set a few seconds after the first sign-in, and the tray's
    Backup Now asks the user to configure a set until it is there."""
    path = os.path.join(w.home, ".local/share/Solvane/Accounts/alice/Backupset.plist")
    try:
        with open(path, "rb") as f:
            return os.path.join(w.home, "Documents") in plistlib.load(f)
    except Exception:
        return False


def open_tab(w, tab):
    # The side bar's row is clicked.
    w.sees(tab, "list item", app=APP, window=APP)
    w.do("click", name=tab, role="list item", app=APP, window=APP)
    time.sleep(1)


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
    # A wrong code first: the window says so and stays on the code.
    wrong = "000000" if str(code) != "000000" else "111111"
    w.type_into("", "text", wrong, app=APP, window="Two-step verification")
    w.press("Verify", app=APP, window="Two-step verification")
    said = w.wait_label(lambda t: "invalid" in t.lower() or "incorrect" in t.lower() or "wrong" in t.lower(),
                        60, "that the code was wrong", app=APP)
    w.shot("wrong code")
    check(w.ask("find", name="Two-step verification", role="label", app=APP,
                window="Two-step verification").get("found"),
          "the code screen closed after a wrong code (%r)" % said)
    check(not w.ask("find", name="Backup Now", role="push button", app=APP, window=APP).get("found"),
          "a wrong two-step code signed bob in")
    # The right one then signs in, typed over the wrong one as a user
    # does: the field emptied from the keyboard first.
    w.do("click", name="", role="text", app=APP, window="Two-step verification")
    w.do("keys", keys=["End"] + ["BackSpace"] * (len(wrong) + 2))
    w.type_into("", "text", str(code), app=APP, window="Two-step verification")
    w.press("Verify", app=APP, window="Two-step verification")
    signed_in(w, "bob")


KEY_SCREEN = "Enter your private encryption key"
KEY_SCREEN_TEXTS = {KEY_SCREEN,
                    "Your account's backups are encrypted with your private key. Enter it to continue signing in to Solvane."}


def enter_key(w, key):
    w.sees(KEY_SCREEN, "label", 90, app=APP, window=APP)
    w.type_into("", "password text", key, app=APP, window=APP)
    w.shot("key typed")
    w.press("Continue", app=APP, window=APP)


def journey_private_key(w):
    """A private-key account: a wrong key is refused on the key screen
    with a message, the right one signs in."""
    w.add_account("carol", "c4rol pass", pvtkey="r1ght-key", cnfgstat="SET")
    w.start_daemon()
    w.start_app()
    sign_in(w, "carol", "c4rol pass", expect_in=False)
    enter_key(w, "wr0ng-key")
    # Refused: the key screen stays, says why, and nothing signs in.
    said = wait_for(lambda: next((t for t in w.labels(APP) if "key" in t.lower() and t not in KEY_SCREEN_TEXTS
                                  and not t.startswith("Solvane does not store")), None), 60, step=1)
    w.shot("wrong key")
    signed = w.ask("find", name="Backup Now", role="push button", app=APP, window=APP).get("found")
    check(not signed, "a wrong private key signed the account in")
    check(w.ask("find", name=KEY_SCREEN, role="label", app=APP, window=APP).get("found"),
          "the key screen closed after a wrong key")
    check(said, "the key screen said nothing of the wrong key; it shows %s" % w.labels(APP))
    enter_key(w, "r1ght-key")
    signed_in(w, "carol")


SAMPLE = {"Projects": {"plan.txt": b"the plan\n" * 30, "deep/notes.md": b"# notes\n" * 25,
                       "deep/empty.dat": b""},
          "Documents": {"letter.txt": b"Dear reader,\n" * 10}}


def write_sample(w):
    for folder, files in SAMPLE.items():
        w.user_files(folder, files)
    # A mode of its own, to come back as it went.
    os.chmod(os.path.join(w.home, "Projects/deep/notes.md"), 0o640)


def computer_parts(w, folder):
    """The selection tree's names down to a folder below the home."""
    import socket
    return [socket.gethostname()] + w.home.strip("/").split("/") + [folder]


def backed_up_store(w, account, folders):
    """Stored path -> local path of the files of folders (below the home) in the account."""
    out = {}
    for rel, stored in store_files(w, account).items():
        for folder in folders:
            marker = w.home.lstrip("/") + "/" + folder + "/"
            if marker in rel:
                out[stored] = os.path.join(w.home, folder, rel.split(marker, 1)[1])
    return out


def pick_and_back_up(w, account, sizes=False):
    """Projects picked beside the default set's Documents, then Backup Now
    and its summary: what the window says and what the store holds. With
    sizes, the set's measured size is awaited first."""
    w.press("Change...", app=APP, window=APP)
    pick_folder(w, "Backup Set", computer_parts(w, "Projects"))
    w.shot("projects picked")
    w.press("Save", window="Backup Set", app=APP)
    w.sees(os.path.join(w.home, "Projects"), "table cell", 60, app=APP, window=APP)
    if sizes:
        # The daemon measures the set for the user's own program: the
        # list's total is what the two folders hold.
        local = sum(len(b) for files in SAMPLE.values() for b in files.values())
        total = w.wait_label(lambda t: t.startswith("Total Size:") and size_matches(t, local), 120,
                             "the set's measured size (%d bytes)" % local, app=APP)
        w.shot("set sized")
        check(not w.ask("find", name="--", role="table cell", app=APP, window=APP).get("found"),
              "a row of the set still reads -- beside %r" % total)
    w.press("Backup Now", app=APP, window=APP)
    summary = w.wait_label(lambda t: "Files backed up now:" in t, 240, "the backup's summary", app=APP)
    w.shot("backup summary")
    stored = backed_up_store(w, account, ["Projects", "Documents"])
    local = {p for folder, files in SAMPLE.items() for p in (os.path.join(w.home, folder, f) for f in files)}
    check(set(stored.values()) == local, "the store holds %s, the picked folders have %s"
          % (sorted(stored.values()), sorted(local)))
    for s_path, l_path in stored.items():
        check(sha(s_path) == sha(l_path), "%s was stored with other content" % l_path)
    m = re.search(r"Files backed up now: (\d+), Size: ([^\n]*)", summary)
    check(m, "the summary has no count and size: %r" % summary)
    total = sum(os.path.getsize(p) for p in local)
    check(int(m.group(1)) == len(local), "the summary says %s files backed up, the store got %d"
          % (m.group(1), len(local)))
    check(size_matches(m.group(2), total), "the summary says %r, the store got %d bytes" % (m.group(2), total))
    return summary


def start_signed_in(w):
    """alice's account, the sample folders, the daemon and the window, signed in."""
    w.add_account("alice", "pa55 word")
    write_sample(w)
    w.start_daemon()
    w.start_app()
    sign_in(w, "alice", "pa55 word")


def journey_backup(w):
    """Pick folders, Backup Now; the summary's figures are the store's."""
    start_signed_in(w)
    # The side bar names the account's quota (the service's 10 GiB).
    quota = w.wait_label(lambda t: "10 GB" in t, 60, "the account's quota in the side bar", app=APP)
    check("0 bytes" not in quota, "the side bar reads %r" % quota)
    pick_and_back_up(w, "alice", sizes=True)
    w.press("Close", app=APP)
    # A 2 MB file added and backed up: the set's total follows the run.
    w.user_files("Projects", {"big.bin": b"b" * 2000000})
    w.press("Backup Now", app=APP, window=APP)
    wait_stored(w, "alice", os.path.join(w.home, "Projects/big.bin"), 240, "the second Backup Now")
    local = sum(len(b) for files in SAMPLE.values() for b in files.values()) + 2000000
    w.wait_label(lambda t: t.startswith("Total Size:") and size_matches(t, local), 90,
                 "the set's size after the run (%d bytes)" % local, app=APP)
    w.shot("set sized after the run")


def set_schedule_time(w, when):
    """The Scheduler tab's start time set to when (hours and minutes) as a
    keyboard user sets a time field: the hour part stepped with Up and
    Down from the field's start, the minutes from its end."""
    field = {"name": "Backup Start Time", "role": "spin button", "app": APP, "window": APP}
    w.sees(**{k: v for k, v in field.items() if k != "window"}, window=APP)
    for _ in range(3):
        shown = w.do("text", **field)["text"]
        m = re.match(r"(\d+):(\d+)", shown)
        check(m, "the start time shows %r" % shown)
        hours, minutes = when.hour - int(m.group(1)), when.minute - int(m.group(2))
        if not hours and not minutes:
            return
        w.do("press", action="SetFocus", **field)
        keys = ["Home"] + (["Up"] * hours if hours > 0 else ["Down"] * -hours)
        keys += ["End"] + (["Up"] * minutes if minutes > 0 else ["Down"] * -minutes)
        w.do("keys", keys=keys, pause=0.05)
        time.sleep(0.5)
    raise JourneyFailure("the start time stays %r, not %02d:%02d" % (w.do("text", **field)["text"], when.hour,
                                                                        when.minute))


def wait_stored(w, account, local, timeout, what):
    """Waits until the store holds local's current content."""
    def stored():
        for rel, path in store_files(w, account).items():
            if rel.endswith(local.lstrip("/")) and sha(path) == sha(local):
                return True
        return False
    if not wait_for(stored, timeout, step=2):
        w.shot("not stored " + os.path.basename(local))
        raise JourneyFailure("%s: the store never got %s within %d s" % (what, local, timeout))


def change_throttle(w, percent):
    open_tab(w, "Settings")
    w.do("click", name="Bandwidth", role="check box", app=APP, window=APP)
    w.sees("Bandwidth", "label", 30, app=APP, window=APP)
    # The section opens from its header.
    if not w.ask("find", name="Throttle value", role="label", app=APP, window=APP).get("found"):
        w.do("click", name="Bandwidth", role="label", app=APP, window=APP)
    w.sees("Throttle value", "label", 30, app=APP, window=APP)
    field = {"name": "", "role": "spin button", "app": APP, "window": APP}
    w.do("value", value=percent, **field)
    check(str(percent) in w.do("text", **field)["text"], "the throttle shows %r" % w.do("text", **field)["text"])
    w.shot("throttle %d" % percent)
    w.press("Save Settings", app=APP, window=APP)
    time.sleep(2)
    w.shot("settings saved")


def daemon_throttle(path, account):
    """The throttle percentage the daemon keeps for account, or None."""
    try:
        with open(path, "rb") as f:
            entry = plistlib.load(f).get(account, {})
    except Exception:
        return None
    value = entry.get("BandwidthThrottleKey") if isinstance(entry, dict) else None
    try:
        return int(value)
    except (TypeError, ValueError):
        return value


def journey_schedule(w):
    """A schedule made in the window fires on its own, also after a daemon
    restart; the monitor lists it, and the tray's Backup Now runs it;
    settings saved in the window are the daemon's."""
    import datetime
    start_signed_in(w)
    # A file its owner cannot read: the scheduled run fails it, and its
    # notice names it beside the run's counts.
    private = os.path.join(w.user_files("Documents", {"private.txt": b"not to be read\n"}), "private.txt")
    os.chmod(private, 0)
    open_tab(w, "Scheduler")
    # The first whole minute at least 150 s ahead: time to save, to restart
    # the daemon and for the monitor to be back on it before the run ends
    # (its notice goes to the monitor's connection; on a loaded machine the
    # reconnection's back-off once took it past a run 2 minutes ahead).
    when = (datetime.datetime.now() + datetime.timedelta(seconds=150 + 59)).replace(second=0, microsecond=0)
    set_schedule_time(w, when)
    w.shot("schedule set")
    w.press("Save Changes", app=APP, window=APP)
    shown = when.strftime("%m/%d/%Y %H:%M")
    w.wait_label(lambda t: t == shown, 60, "the next scheduled event " + shown, app=APP)
    w.shot("schedule saved")
    # The daemon restarts before the schedule's minute; the schedule
    # fires on its own all the same.
    w.restart_daemon()
    check(datetime.datetime.now() < when, "the daemon's restart took past the schedule's minute")
    letter = os.path.join(w.home, "Documents/letter.txt")
    wait_stored(w, "alice", letter, (when - datetime.datetime.now()).total_seconds() + 150,
                "the schedule made in the window for %s" % when.strftime("%H:%M"))
    w.shot("scheduled backup ran")
    check(datetime.datetime.now() >= when, "the backup ran before its schedule")

    # The monitor: one tray icon, whose tool tip and scheduler window
    # name the schedule.
    items = wait_for(lambda: w.tray("Items"), 60)
    check(items, "the monitor shows no tray icon")
    time.sleep(3)
    items = w.tray("Items")
    check(len(items) == 1, "the tray shows %d icons of the monitor" % len(items))
    # The run's end (its last index updates) may follow the stored file by
    # some seconds; meanwhile the tip says the backup is in progress.
    wait_for(lambda: when.strftime("%H:%M") in w.tray("ToolTip", items[0]), 60)
    tip = w.tray("ToolTip", items[0])
    w.note("tray tool tip: " + tip)
    check(when.strftime("%H:%M") in tip, "the tray's tool tip names another time: %r" % tip)
    w.tray("Click", items[0], "Scheduled Jobs/Manage Scheduled Jobs…")
    listed = "*" + when.strftime("%H:%M")
    w.sees(listed, "table cell", 60, app=MONITOR)
    for cell in ("alice", "Online Backup", "Daily"):
        w.sees(cell, "table cell", 10, app=MONITOR)
    w.shot("the monitor lists the schedule")
    # Back to the application's window, brought to the front.
    w.do("raise", app=APP, window=APP)
    # The user read the run's notice, on either kind of session: the
    # scheduled run's status reached the notification service.
    def run_notices():
        return [n for n in w.do("notices")["notices"]
                if n["summary"] == "Backup status" or "Files backed up now:" in n["body"]]
    notices = wait_for(run_notices, 90)
    w.note("notices: %s" % w.do("notices")["notices"])
    check(notices, "no notice of the scheduled backup reached the notification service")
    # With a failed file the notice still says the run happened and what
    # it did: its title and the counts. The failed file is named in the
    # run's summary, not in the notice, whose error is the run's own.
    body = notices[-1]["body"]
    check(notices[-1]["summary"] == "Backup status", "the notice's title is %r" % notices[-1]["summary"])
    for line in ("Files backed up now:", "Files failed to backup: 1", "Files considered for backup:"):
        check(line in body, "the notice leaves out %r: %r" % (line, body))
    # The side bar's quota line followed the run with no click: the used
    # figure the service counts now (the sign-in knew only the total).
    used = w.wait_label(lambda t: re.match(r"^\d[\d.]* \w+ of .+ used$", t) and not t.startswith("0 "), 60,
                        "the account's used storage after the run", app=APP)
    w.note("quota line after the run: " + used)

    # Settings saved in the window reach the daemon: the bandwidth
    # section's throttle, saved, is in the daemon's preferences.
    change_throttle(w, 37)
    prefs = w.path("/var/lib/solvane/DaemonPreferences.plist")
    seen = wait_for(lambda: daemon_throttle(prefs, "alice") == 37, 60)
    check(seen, "the daemon's preferences hold %r for alice, not the saved 37"
          % daemon_throttle(prefs, "alice"))
    refused = [l for l in w.daemon_trace().splitlines() if "Refused channel message" in l]
    check(not refused, "the daemon refused the programs' notices: %s" % refused[:5])

    # "View Logs" asks the running monitor: still one monitor, one icon.
    w.press("View Logs", app=APP, window=APP)
    time.sleep(5)
    w.shot("view logs")
    monitors = [p for p in w.user_processes() if w.program_of(p) == "SolvaneMonitor"]
    check(len(monitors) == 1, "View Logs left %d monitors running" % len(monitors))
    check(len(w.tray("Items")) == 1, "View Logs left %d tray icons" % len(w.tray("Items")))
    w.do("raise", app=APP, window=APP)

    # The tray's Backup Now runs the account's backup.
    later = os.path.join(w.home, "Documents/after the schedule.txt")
    w.user_files("Documents", {"after the schedule.txt": b"written after the scheduled run\n"})
    w.tray("Click", items[0], "Backup Now")
    wait_stored(w, "alice", later, 180, "the tray's Backup Now")
    w.shot("tray backup ran")



def find_below(top, name):
    for dirpath, dirs, files in os.walk(top):
        if name in dirs or name in files:
            return os.path.join(dirpath, name)
    return None


def journey_restore(w):
    """Restore a file and a folder: equal by hash and mode; delete a file
    to the trash and put it back."""
    start_signed_in(w)
    pick_and_back_up(w, "alice")
    w.press("Close", app=APP)
    # Signed out and in again, the Restore tab opened right after: it
    # lists the account.
    sign_out(w, "alice")
    sign_in(w, "alice", "pa55 word")
    open_tab(w, "Restore")
    w.sees(computer_parts(w, "")[0], "table cell", 30, app=APP, window=APP)
    w.shot("restore tab listed")
    home = computer_parts(w, "")[:-1]
    folder = home + ["Projects", "deep"]
    letter = home + ["Documents", "letter.txt"]
    pick_folder(w, APP, folder)
    pick_folder(w, APP, letter)
    w.shot("restore ticked")
    target = w.do("text", name="*/Restored Files", role="label", app=APP, window=APP)["text"]
    w.press("Restore Now", app=APP, window=APP)
    summary = w.wait_label(lambda t: "Files restored now:" in t, 240, "the restore's summary", app=APP)
    w.shot("restore summary")
    restored = {}
    for local in (os.path.join(w.home, "Projects/deep/notes.md"), os.path.join(w.home, "Projects/deep/empty.dat"),
                  os.path.join(w.home, "Documents/letter.txt")):
        back = find_below(target, os.path.basename(local))
        check(back, "%s did not come back into %s (%s)" % (local, target, summary))
        check(sha(back) == sha(local), "%s came back with other content" % local)
        check(stat.S_IMODE(os.stat(back).st_mode) == stat.S_IMODE(os.stat(local).st_mode),
              "%s came back with mode %o, not %o" % (local, stat.S_IMODE(os.stat(back).st_mode),
                                                     stat.S_IMODE(os.stat(local).st_mode)))
        check(os.stat(back).st_uid == w.uid, "%s came back owned by uid %d" % (back, os.stat(back).st_uid))
        restored[local] = back
    check(os.path.isdir(os.path.dirname(restored[os.path.join(w.home, "Projects/deep/notes.md")])),
          "the folder did not come back")
    # The summary offers Locate and View Log; Close ends it.
    w.sees("Locate", "push button", 30, app=APP)
    w.sees("View Log", "push button", 30, app=APP)
    w.press("Close", app=APP)

    # The restored file and folder, still ticked, deleted to the trash
    # and put back.
    w.press("Delete", app=APP, window=APP)
    w.sees("Would you like to delete the selected item(s)?", "label", 30, app=APP)
    w.shot("delete asked")
    w.press("Yes", app=APP)
    gone = {os.path.join(w.home, p) for p in ("Projects/deep/notes.md", "Projects/deep/empty.dat",
                                               "Documents/letter.txt")}
    trash = os.path.join(w.store, "server1", "alice", "trash")
    in_trash = lambda: {f for _, _, files in os.walk(trash) for f in files} >= {os.path.basename(p) for p in gone}
    in_files = lambda: bool(gone & set(backed_up_store(w, "alice", ["Projects", "Documents"]).values()))
    check(wait_for(lambda: in_trash() and not in_files(), 120, step=1),
          "the deleted items are %s in the trash and %s among the files" % ("" if in_trash() else "not",
                                                                           "still" if in_files() else "not"))
    said = w.wait_label(lambda t: "delete" in t.lower() and "?" not in t, 60, "what the delete did", app=APP)
    w.shot("deleted")
    check("fail" not in said.lower(), "the window says %r of a delete that worked" % said)
    w.press("View Trash", app=APP, window=APP)
    # The trash holds what was deleted: "Select all" ticks it.
    w.sees("*/Documents/letter.txt", "table cell", 90, app=APP, window=APP)
    w.press("Select all", role="check box", app=APP, window=APP)
    check(wait_for(lambda: "checked" in w.do("state", name="Select all", role="check box", app=APP,
                                                 window=APP)["states"], 10),
          "the trash's Select all does not tick")
    w.shot("trash ticked")
    w.press("Put Back", app=APP, window=APP)
    # A question, when asked, is answered yes.
    if wait_for(lambda: w.ask("find", name="Yes", role="push button", app=APP).get("found"), 5):
        w.press("Yes", app=APP)
    back = lambda: gone <= set(backed_up_store(w, "alice", ["Projects", "Documents"]).values())
    check(wait_for(back, 120, step=1), "the items put back are not among the account's files")
    w.wait_label(lambda t: "moved successfully" in t, 60, "that the items were put back", app=APP)
    w.shot("put back")
    for stored, local in backed_up_store(w, "alice", ["Projects", "Documents"]).items():
        check(sha(stored) == sha(local), "%s came back from the trash with other content" % local)

    # A file found by the search field and restored from the results: the
    # Restore tab's own set stays what its tree shows (nothing ticked), and
    # its "Restore to:" is the one chosen there.
    w.press("Back", app=APP, window=APP)
    w.sees(computer_parts(w, "")[0], "table cell", 60, app=APP, window=APP)
    check(restore_set(w) == [], "the restore set holds %s before the search" % restore_set(w))
    # The search field above the side bar (its name is its placeholder only).
    w.type_into("", "text", "plan", app=APP, window=APP)
    w.do("keys", keys=["Return"])
    w.sees("*/Projects/plan.txt", "table cell", 90, app=APP, window=APP)
    w.press("Select all", role="check box", app=APP, window=APP)
    w.shot("search ticked")
    w.press("Restore Now", app=APP, window=APP)
    w.wait_label(lambda t: "Files restored now:" in t, 240, "the search restore's summary", app=APP)
    found = find_below(target, "plan.txt")
    check(found and sha(found) == sha(os.path.join(w.home, "Projects/plan.txt")),
          "the found file did not come back into %s" % target)
    w.press("Close", app=APP)
    open_tab(w, "Restore")
    w.sees(computer_parts(w, "")[0], "table cell", 60, app=APP, window=APP)
    time.sleep(2)
    w.shot("restore set after search")
    check(restore_set(w) == [], "the Restore tab's set shows %s while its tree has nothing ticked"
          % restore_set(w))
    shown_to = w.do("text", name="*/Restored Files", role="label", app=APP, window=APP)["text"]
    check(shown_to == target, "the tab's Restore to: reads %r, not %r" % (shown_to, target))


def restore_set(w):
    """The rows of the Restore tab's restore-set list, as a screen reader
    reads them; none while the list is not shown (an empty set hides it)."""
    if not w.ask("find", name="Restore set", role="list", app=APP, window=APP).get("found"):
        return []
    return w.do("names", role="list item", app=APP, window=APP, within="Restore set")["names"]


JOURNEYS = {"sign_in": journey_sign_in, "private_key": journey_private_key, "restore": journey_restore, "backup": journey_backup, "schedule": journey_schedule,
            "backup_scope": lambda w: backup_scope.run(w, sys.modules[__name__])}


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
    # A journey stopped from outside (SIGTERM, a hang-up) ends as a failed
    # one: its programs are stopped and its user removed on the way out.
    def stopped(number, frame):
        signal.signal(number, signal.SIG_IGN)
        raise SystemExit(128 + number)
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, stopped)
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
