#!/usr/bin/python3
"""The first minute on the sign-in screen, as a desktop user meets it.

  sign_in_list.py SESSION

The window waits on its sign-in screen longer than the daemon lets a link
that never registers stay: it never says the service is not running, and
the daemon keeps its link. The user then types an address that has two
accounts: the window offers both, one click on the second names it in the
name field, and "Sign in" signs that account in. Runs on a session logind
registers and on one it does not, as the other journeys do.
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import journeys  # noqa: E402
from journeys import APP, check, signed_in  # noqa: E402

NOT_RUNNING = "The Solvane service is not running."
MULTIPLE = "There are multiple accounts associated with this email address"


def journey_sign_in_list(w):
    w.add_account("pat1", "first pw", email="pat@example.com")
    w.add_account("pat2", "second pw", email="pat@example.com")
    w.start_daemon()
    w.start_app()
    w.sees("Sign in", "push button", app=APP, window=APP)
    w.shot("sign-in screen")

    # Past the daemon's 15 s for links that never register, with room.
    until = time.time() + 25
    while time.time() < until:
        said = [t for t in w.labels(app=APP) if NOT_RUNNING in t]
        check(not said, "the sign-in screen says %r while the daemon runs" % said[0] if said else "")
        time.sleep(0.5)
    dropped = [line for line in w.daemon_trace().splitlines() if "did not register" in line]
    check(not dropped, "the daemon dropped the window's link: %s" % dropped[:3])
    w.shot("sign-in screen after 25 s")

    # The address of two accounts: both offered, the first named.
    w.type_into("", "password text", "second pw", app=APP, window=APP)
    w.type_into("", "text", "pat@example.com", app=APP, window=APP)
    w.press("Sign in", app=APP)
    w.wait_label(lambda t: MULTIPLE in t, 90, "the e-mail address's accounts offered", app=APP)
    w.sees("pat2", "list item", 30, app=APP, window=APP)
    listed = w.do("names", role="list item", app=APP, window=APP, within="Accounts of this email address")["names"]
    check(listed == ["pat1", "pat2"], "the list offers %r" % listed)
    field = {"name": "", "role": "text", "app": APP, "window": APP}
    check(w.do("text", **field)["text"] == "pat1", "the name field reads %r" % w.do("text", **field)["text"])
    w.shot("accounts offered")

    # One click chooses the second; its name shows, "Sign in" signs it in.
    w.do("click", name="pat2", role="list item", app=APP, window=APP)
    time.sleep(1)
    named = w.do("text", **field)["text"]
    check(named == "pat2", "after a click on pat2 the name field reads %r" % named)
    w.shot("pat2 chosen")
    w.press("Sign in", app=APP)
    signed_in(w, "pat2")
    said = [t for t in w.labels(app=APP) if NOT_RUNNING in t]
    check(not said, "the signed-in window says %r" % said)


if __name__ == "__main__":
    journeys.JOURNEYS["sign_in_list"] = journey_sign_in_list
    sys.argv = [sys.argv[0], "sign_in_list", sys.argv[1]]
    sys.exit(journeys.main())
