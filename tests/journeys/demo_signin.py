#!/usr/bin/python3
"""The demo's own sign-in, then a scheduled run, as the demo uses them.

  demo_signin.py SESSION

The user makes a schedule in the window a little ahead and closes the
window; the demo's client (tools/democlient) then signs the account in
again, writing the login details itself, as the demo does. The schedule
fires on its own with the details the demo's client wrote: the account
check of the scheduled run accepts them, and the store gets the new file.
The window opened again names the account and signs it in.
Runs on a session logind registers and on one it does not, as the other
journeys do.
"""
import datetime
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import journeys  # noqa: E402
from journeys import APP, check, default_set_made, open_tab, set_schedule_time, start_signed_in, wait_stored  # noqa: E402
from desktop import wait_for  # noqa: E402


def journey_demo_signin(w):
    start_signed_in(w)
    open_tab(w, "Scheduler")
    # The first whole minute at least 80 s ahead: time to close the window
    # and sign in with the demo's client.
    when = (datetime.datetime.now() + datetime.timedelta(seconds=80 + 59)).replace(second=0, microsecond=0)
    set_schedule_time(w, when)
    w.press("Save Changes", app=APP, window=APP)
    shown = when.strftime("%m/%d/%Y %H:%M")
    w.wait_label(lambda t: t == shown, 60, "the next scheduled event " + shown, app=APP)
    w.shot("schedule saved")
    # The window ticks the first sign-in's default set a few seconds after
    # it; a window closed before then leaves the schedule nothing to back up.
    check(wait_for(lambda: default_set_made(w), 60), "the window never made the default backup set (Documents)")
    w.stop("app")

    # The demo's sign-in, as the user, replaces the window's login details.
    details = os.path.join(w.home, ".local/share/Solvane/Accounts/alice/LoginDetails.plist")
    os.remove(details)
    done = w.run_as_user([os.environ["SOLVANE_DEMOCLIENT"], "signin", "--service-port-file",
                          w.path("/run/accountsvc.port"), "--user", "alice", "--password", "pa55 word",
                          "--profile", w.user])
    w.note("democlient signin: %d %s %s" % (done.returncode, done.stdout.strip(), done.stderr.strip()))
    check(done.returncode == 0, "the demo's sign-in failed: %s" % done.stderr.strip())
    st = os.stat(details)
    check(st.st_uid == w.uid and (st.st_mode & 0o777) == 0o600,
          "the demo's login details are uid %d mode %o, not the user's 0600" % (st.st_uid, st.st_mode & 0o777))
    check(datetime.datetime.now() < when, "the demo's sign-in took past the schedule's minute")

    later = os.path.join(w.home, "Documents/after the demo's sign-in.txt")
    w.user_files("Documents", {"after the demo's sign-in.txt": b"backed up by the schedule\n"})
    wait_stored(w, "alice", later, (when - datetime.datetime.now()).total_seconds() + 150,
                "the schedule after the demo's sign-in")
    refused = [line for line in w.daemon_trace().splitlines()
               if "password does not match" in line or "sign in again in Solvane" in line]
    check(not refused, "the scheduled run refused the demo's login details: %s" % refused[:3])

    # The window opened again names the account the demo signed in and
    # signs it in with its password.
    w.start_app()
    journeys.sign_in(w, "alice", "pa55 word")
    w.shot("window after the scheduled run")


if __name__ == "__main__":
    journeys.JOURNEYS["demo_signin"] = journey_demo_signin
    sys.argv = [sys.argv[0], "demo_signin", sys.argv[1]]
    sys.exit(journeys.main())
