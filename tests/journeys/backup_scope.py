"""The backup_scope journey: what the Backup Set offers is what the daemon
backs up for the user.

The user's set was made before (by an older version, or by hand) and names
/etc beside the home's Documents and folders named 1, 2, 3, 10 and 11,
which the list shows in that order, as the tree does. The Backup tab's list shows /etc greyed
as not backed up, with the reason, and leaves it out of the set's total;
the Backup Set tree offers the home and the user's own volumes: the boot
volume's system folders (usr, var, bin) are not listed, the folders on
the way to the home are shown but take no tick, and the saved /etc is
shown with the reason so that it can be unticked. Backup Now's summary
says in its first line that a file was skipped and names /etc with its
reason; the store holds no /etc file.
"""
import os
import plistlib
import time

from desktop import JourneyFailure, wait_for

APP = "Solvane"
REASON = "only your home folder and volumes mounted for you can be backed up"


def stage_set(w, paths, sizes):
    """The account's backup-set list and size table, the user's own files."""
    folder = os.path.join(w.home, ".local/share/Solvane/Accounts/alice")
    os.makedirs(folder, exist_ok=True)
    for name, value in (("Backupset.plist", paths), ("BackupsetSize.plist", sizes)):
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            plistlib.dump(value, f, fmt=plistlib.FMT_XML)
        os.chmod(path, 0o600)
        os.lchown(path, w.uid, w.gid)
    for p in (os.path.join(w.home, ".local"), os.path.join(w.home, ".local/share"),
              os.path.join(w.home, ".local/share/Solvane"), os.path.join(w.home, ".local/share/Solvane/Accounts"),
              folder):
        os.chmod(p, 0o700)
        os.lchown(p, w.uid, w.gid)


def description(w, name, window):
    return w.do("description", name=name, role="table cell", app=APP, window=window)["description"]


def run(w, j):
    w.add_account("alice", "pa55 word")
    j.write_sample(w)
    docs = os.path.join(w.home, "Documents")
    # Folders named by numbers, in the order a listing gives them.
    numbered = [os.path.join(w.home, "Numbers", n) for n in ("11", "2", "10", "1", "3")]
    for folder in numbered:
        w.user_files(os.path.relpath(folder, w.home), {"a.txt": b"a\n"})
    stage_set(w, [docs, "/etc"] + numbered, dict({docs: "--", "/etc": "2020000"}, **{f: "--" for f in numbered}))
    w.start_daemon()
    w.start_app()
    j.sign_in(w, "alice", "pa55 word")

    # The list names /etc as not backed up, with the reason; the total is
    # what Documents holds, not /etc's 2.02 MB.
    w.sees("/etc", "table cell", 60, app=APP, window=APP)
    w.sees("Not backed up", "table cell", 60, app=APP, window=APP)
    said = description(w, "/etc", APP)
    j.check(REASON in said, "the list's /etc row gives no reason: %r" % said)
    # The list orders its paths as text, ignoring case: 1, 10, 11, 2, 3.
    cells = [c for c in w.do("names", role="table cell", app=APP, window=APP)["names"] if "/Numbers/" in c]
    j.check([c.rsplit("/", 1)[1] for c in cells] == ["1", "10", "11", "2", "3"],
            "the list's numbered folders stand in the order %s" % cells)
    local = sum(len(b) for b in j.SAMPLE["Documents"].values()) + 2 * len(numbered)
    w.wait_label(lambda t: t.startswith("Total Size:") and j.size_matches(t, local), 120,
                 "the set's total without /etc (%d bytes)" % local, app=APP)
    w.shot("set names etc")

    # The tree: the boot volume's top rows.
    w.press("Change...", app=APP, window=APP)
    top = j.computer_parts(w, "Documents")[:2]
    w.sees(top[0], "table cell", window="Backup Set", app=APP)
    w.do("click", name=top[0], role="table cell", window="Backup Set", app=APP, x=0.9)
    names = lambda: w.do("names", role="table cell", window="Backup Set", app=APP)["names"]

    def opened():
        if top[1] in names():
            return True
        w.do("keys", keys=["Right"])
        time.sleep(0.5)
        return False
    if not wait_for(opened, 60, step=0.5):
        w.shot("computer not opened")
        raise JourneyFailure("the tree never listed the computer's folders")
    time.sleep(2)
    shown = names()
    w.shot("tree top rows")
    # A system folder the home lies below (a build in /tmp keeps the
    # journey's home below /var) stays on the way down to it, greyed.
    for system in ("usr", "var", "bin", "sbin", "dev", "proc"):
        if system == top[1]:
            continue
        j.check(system not in shown, "the tree offers the system folder %s: %s" % (system, shown))
    j.check("etc" in shown, "the saved /etc is not shown in the tree: %s" % shown)
    said = description(w, "etc", "Backup Set")
    j.check(REASON in said, "the tree's etc row gives no reason: %r" % said)
    # A space on the folder above the home, as on any row, ticks nothing.
    w.do("click", name=top[1], role="table cell", window="Backup Set", app=APP, x=0.9)
    time.sleep(0.5)
    w.do("keys", keys=["space"])
    time.sleep(0.5)
    way = w.do("state", name=top[1], role="table cell", window="Backup Set", app=APP)["states"]
    w.shot("folder above the home not ticked")
    j.check("checked" not in way, "the folder %s above the home took a tick: %s" % (top[1], way))
    # The home's Documents, on top of the tree, is offered and ticked.
    docs_row = w.do("state", name="Documents", role="table cell", window="Backup Set", app=APP)["states"]
    j.check("checked" in docs_row, "the home's Documents is not ticked: %s" % docs_row)
    w.press("Cancel", window="Backup Set", app=APP)

    # Backup Now: the summary says first that a file was skipped, and
    # names /etc with the reason.
    w.press("Backup Now", app=APP, window=APP)
    summary = w.wait_label(lambda t: "Files backed up now:" in t, 240, "the backup's summary", app=APP)
    w.shot("summary names the skipped etc")
    first = summary.strip().split("\n")[0]
    j.check("skipped" in first, "the summary's first line does not say a file was skipped: %r" % summary)
    j.check("/etc (" + REASON[0].upper() + REASON[1:] + ")" in summary, "the summary does not name /etc with its reason: %r"
            % summary)
    stored = j.store_files(w, "alice")
    j.check(not any("/etc/" in "/" + rel or rel.startswith("etc/") for rel in stored),
            "the store holds files of /etc: %s" % sorted(stored)[:5])
    j.check(any(rel.endswith("Documents/letter.txt") for rel in stored), "the store lacks Documents: %s" % sorted(stored))
