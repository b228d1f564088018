#!/usr/bin/python3
"""The tray's Backup Now, as a desktop user meets it.

  tray_backup.py SESSION

The user signs in, makes a schedule for later in the day in the Scheduler
tab, then picks Backup Now in the tray: the backup starts at once (the
tray says so in a notice, the store gets the new file), and the schedule
stays as it was made: the Scheduler tab still names its time and its
"Start the backup immediately" box is not ticked. Runs on a session
logind registers and on one it does not, as the other journeys do.
"""
import datetime
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import journeys  # noqa: E402
from journeys import APP, check, default_set_made, open_tab, set_schedule_time, start_signed_in, wait_stored  # noqa: E402
from desktop import wait_for  # noqa: E402


def immediate_box_ticked(w):
    found = w.ask("find", name="Start the backup immediately", role="check box", app=APP, window=APP)
    if not found.get("found"):
        return False
    return "checked" in w.do("state", name="Start the backup immediately", role="check box", app=APP)["states"]


def journey_tray_backup(w):
    start_signed_in(w)
    open_tab(w, "Scheduler")
    # A schedule hours away from now: it must not run during the journey.
    # Late in the day, hours ahead would fall tomorrow, so it takes a time
    # hours back instead, whose next run is tomorrow's.
    now = datetime.datetime.now()
    when = (now + datetime.timedelta(hours=3)).replace(second=0, microsecond=0)
    if when.date() != now.date():
        when = (now - datetime.timedelta(hours=3)).replace(second=0, microsecond=0)
    set_schedule_time(w, when)
    w.press("Save Changes", app=APP, window=APP)
    next_run = when if when > now else when + datetime.timedelta(days=1)
    shown = next_run.strftime("%m/%d/%Y %H:%M")
    w.wait_label(lambda t: t == shown, 60, "the next scheduled event " + shown, app=APP)
    w.shot("schedule saved")

    items = wait_for(lambda: w.tray("Items"), 60)
    check(items, "the monitor shows no tray icon")
    check(wait_for(lambda: default_set_made(w), 60), "the window never made the default backup set (Documents)")
    later = os.path.join(w.home, "Documents/from the tray.txt")
    w.user_files("Documents", {"from the tray.txt": b"backed up from the tray\n"})
    w.tray("Click", items[0], "Backup Now")
    clicked = time.time()

    # The tray says that the backup started.
    def started_notice():
        notices = w.do("notices")["notices"]
        return [n for n in notices if n["summary"] == "Backup started"]
    notice = wait_for(started_notice, 90, step=2)
    w.shot("tray backup started")
    check(notice, "no notice said that the tray's backup started; notices: %s" % w.do("notices")["notices"])
    w.note("started notice %.0f s after the click: %s" % (time.time() - clicked, notice[0]))
    wait_stored(w, "alice", later, 180, "the tray's Backup Now")
    w.shot("tray backup stored")

    # The schedule is as the user made it, in the tab as it stands.
    w.wait_label(lambda t: t == shown, 60, "the schedule's own time " + shown, app=APP)
    check(not immediate_box_ticked(w), "the Scheduler tab shows \"Start the backup immediately\" ticked")
    w.shot("schedule unchanged")


if __name__ == "__main__":
    journeys.JOURNEYS["tray_backup"] = journey_tray_backup
    sys.argv = [sys.argv[0], "tray_backup", sys.argv[1]]
    sys.exit(journeys.main())
