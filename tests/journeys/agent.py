#!/usr/bin/python3
"""The user's assistive tool in a journey's desktop session.

It runs as the session's user, joins the accessibility bus the way any
assistive tool does (through the session bus), and carries out one JSON
request a line from its standard input, answering one JSON line:
{"ok": true, ...} or {"ok": false, "error": "..."}.

Requests ("op"):
  find     name, role[, app][, showing]   -> whether such an object is there
  names    role[, app]                    -> the names of the showing objects of that role
  press    name, role[, app][, action]    -> runs the object's action ("Press", "Toggle", "Click", ...)
  text     name, role[, app]              -> the object's text (a label's name when it has no text)
  settext  name, role, text[, app]        -> replaces an editable text's content
  value    name, role, value[, app]       -> sets a spin box or slider's value
  state    name, role[, app]              -> the object's states (e.g. "checked", "enabled")
  labels   [app]                          -> every showing label's and text's content
  dump     [app]                          -> the tree, for a failure's report
  tray     method, args                   -> a call on the tray host ("Items", "MenuLabels", "Click", ...)
  notices                                 -> the notification service's shown and past notices
Names match exactly, as a prefix when they end in "*", as an ending when they start with one.
"""
import json
import subprocess
import sys
import time

import pyatspi


KEYSYMS = {"space": 0x20, "Return": 0xff0d, "Up": 0xff52, "Down": 0xff54, "Left": 0xff51, "Right": 0xff53,
           "Escape": 0xff1b, "Tab": 0xff09, "Home": 0xff50, "End": 0xff57, "F4": 0xffc1, "BackSpace": 0xff08}


def apps(app):
    desktop = pyatspi.Registry.getDesktop(0)
    for a in desktop:
        if a is None:
            continue
        if app and a.name != app:
            continue
        yield a


def states(node):
    try:
        s = node.getState()
        return [pyatspi.stateToString(x) for x in s.getStates()]
    except Exception:
        return []


def walk(node, depth=0, limit=12000):
    stack = [(node, 0)]
    seen = 0
    while stack and seen < limit:
        n, d = stack.pop()
        if n is None:
            continue
        seen += 1
        yield n, d
        try:
            kids = [n.getChildAtIndex(i) for i in range(n.childCount)]
        except Exception:
            kids = []
        for k in reversed(kids):
            stack.append((k, d + 1))


def matches(pattern, name):
    if pattern.startswith("*") and len(pattern) > 1:
        return (name or "").endswith(pattern[1:])
    if pattern.endswith("*"):
        return (name or "").startswith(pattern[:-1])
    return (name or "") == pattern


def role_of(node):
    try:
        return node.getRoleName()
    except Exception:
        return ""


def find(req, showing=True):
    # The index-th match (from 0): fields without a name are told apart
    # by their order on screen.
    wanted = int(req.get("index", 0))
    for a in apps(req.get("app")):
        for n, _ in walk(window_of(a, req.get("window"))):
            try:
                if matches(req["name"], n.name) and role_of(n) == req["role"]:
                    st = states(n)
                    if showing and "showing" not in st:
                        continue
                    if wanted == 0:
                        return n
                    wanted -= 1
            except Exception:
                continue
    return None


def window_of(app, window):
    """The application's top-level window of that name (a dialog, a frame), else the application."""
    if not window:
        return app
    for i in range(app.childCount):
        top = app.getChildAtIndex(i)
        if top is not None and matches(window, top.name) and "showing" in states(top):
            return top
    return None


def node_text(n):
    try:
        t = n.queryText()
        return t.getText(0, -1)
    except Exception:
        return n.name or ""


def handle(req):
    op = req["op"]
    if op == "find":
        return {"found": find(req, req.get("showing", True)) is not None}
    if op == "names":
        # The showing objects of a role, with the states asked for; with
        # "within", only those below the list of that name.
        out = []
        for a in apps(req.get("app")):
            top = window_of(a, req.get("window"))
            if req.get("within"):
                top = find({"app": req.get("app"), "window": req.get("window"), "name": req["within"],
                            "role": "list"})
                if top is None:
                    raise LookupError("no showing list named %r" % req["within"])
            for n, _ in walk(top):
                if role_of(n) == req["role"]:
                    st = states(n)
                    if "showing" in st and all(x in st for x in req.get("states", [])):
                        out.append(n.name or "")
        return {"names": out}
    if op == "keys":
        # Keys pressed where the keyboard's focus is (an open menu's).
        # A key's name, or text typed as it stands ("=text").
        for key in req["keys"]:
            if key.startswith("="):
                pyatspi.Registry.generateKeyboardEvent(0, key[1:], pyatspi.KEY_STRING)
            elif key.startswith("Alt+"):
                pyatspi.Registry.generateKeyboardEvent(0xffe9, None, pyatspi.KEY_PRESS)
                pyatspi.Registry.generateKeyboardEvent(KEYSYMS[key[4:]], None, pyatspi.KEY_SYM)
                pyatspi.Registry.generateKeyboardEvent(0xffe9, None, pyatspi.KEY_RELEASE)
            else:
                pyatspi.Registry.generateKeyboardEvent(KEYSYMS[key], None, pyatspi.KEY_SYM)
            time.sleep(float(req.get("pause", 0.3)))
        return {}
    if op == "raise":
        # A click on the window's title bar brings it to the front.
        for a in apps(req.get("app")):
            top = window_of(a, req["window"])
            if top is not None and top is not a:
                box = top.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                x, y = box.x + box.width // 2, max(box.y - 8, 0)
                pyatspi.Registry.generateMouseEvent(x, y, "abs")
                time.sleep(0.2)
                pyatspi.Registry.generateMouseEvent(x, y, "b1c")
                time.sleep(0.5)
                return {"at": [x, y]}
        raise LookupError("no window %r" % req["window"])
    showing = req.get("showing", True)
    if op in ("press", "text", "settext", "type", "key", "click", "value", "state", "actions", "description"):
        n = find(req, showing)
        if n is None:
            raise LookupError("no %s%s named %r" % ("showing " if showing else "", req["role"], req["name"]))
        if op == "state":
            return {"states": states(n)}
        if op == "description":
            return {"description": n.description or ""}
        if op == "actions":
            try:
                a = n.queryAction()
                return {"actions": [a.getName(i) for i in range(a.nActions)]}
            except NotImplementedError:
                return {"actions": []}
        if op == "text":
            return {"text": node_text(n)}
        if op == "settext":
            n.queryEditableText().setTextContents(req["text"])
            return {"text": node_text(n)}
        if op == "key":
            # A key pressed on the focused object (a menu button opens its
            # menu so, where its accessible action would wait on the menu).
            n.queryComponent().grabFocus()
            time.sleep(0.3)
            keysym = KEYSYMS[req["key"]]
            pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)
            time.sleep(0.3)
            return {}
        if op == "click":
            # The pointer's click in the middle of the object, as a user's.
            box = n.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            if box.width <= 0 or box.height <= 0:
                raise LookupError("%r has no place on the screen" % req["name"])
            x, y = box.x + int(box.width * float(req.get("x", 0.5))), box.y + box.height // 2
            pyatspi.Registry.generateMouseEvent(x, y, "abs")
            time.sleep(0.2)
            pyatspi.Registry.generateMouseEvent(x, y, "b1c")
            time.sleep(0.3)
            return {"at": [x, y]}
        if op == "type":
            # Typed as from the keyboard into the focused field (a password
            # field takes no text through its accessible interface).
            st = states(n)
            if "enabled" not in st or "editable" not in st:
                raise RuntimeError("the field %r takes no typing (%s)" % (req["name"], ",".join(st)))
            try:
                n.queryEditableText().setTextContents("")
            except Exception:
                pass
            # Typed again when the focus moved away meanwhile (a view still
            # settling): what the field holds must be what was typed.
            for attempt in range(3):
                try:
                    n.queryEditableText().setTextContents("")
                except Exception:
                    pass
                n.queryComponent().grabFocus()
                time.sleep(0.5)
                pyatspi.Registry.generateKeyboardEvent(0, req["text"], pyatspi.KEY_STRING)
                time.sleep(0.5)
                # A password field shows nothing of its text: the focus
                # still on it is what tells.
                if role_of(n) == "password text" and "focused" in states(n):
                    break
                if node_text(n) == req["text"]:
                    break
            else:
                raise RuntimeError("typing into %r did not hold: %r" % (req["name"], node_text(n)))
            return {"text": node_text(n)}
        if op == "value":
            v = n.queryValue()
            v.currentValue = float(req["value"])
            return {"value": v.currentValue}
        action = n.queryAction()
        wanted = req.get("action")
        names = [action.getName(i) for i in range(action.nActions)]
        index = names.index(wanted) if wanted else 0
        if not names:
            raise LookupError("%r has no action" % req["name"])
        if not action.doAction(index):
            raise RuntimeError("the action %s of %r failed" % (names[index], req["name"]))
        return {"action": names[index]}
    if op == "labels":
        out = []
        for a in apps(req.get("app")):
            for n, _ in walk(a):
                if role_of(n) in ("label", "text", "static", "status bar", "heading") and "showing" in states(n):
                    t = node_text(n)
                    if t:
                        out.append(t)
        return {"labels": out}
    if op == "dump":
        lines = []
        for a in apps(req.get("app")):
            for n, d in walk(a):
                try:
                    lines.append("%s%s %r %s" % ("  " * d, role_of(n), n.name, ",".join(
                        s for s in states(n) if s in ("showing", "enabled", "checked", "focused", "selected"))))
                except Exception:
                    pass
        return {"tree": lines}
    if op == "tray":
        import dbus
        host = dbus.SessionBus().get_object("org.solvane.TrayHostStandin", "/TrayHost", introspect=False)
        result = getattr(host, req["method"])(*req.get("args", []), dbus_interface="org.solvane.TrayHostStandin",
                                               timeout=30)
        if isinstance(result, (list, tuple)):
            result = [str(x) for x in result]
        elif result is not None:
            result = str(result)
        return {"result": result}
    if op == "notices":
        # Read as a user reads them: the ones on screen are closed into
        # the history first.
        subprocess.run(["dunstctl", "close-all"], capture_output=True, timeout=20)
        shown = subprocess.run(["dunstctl", "history"], capture_output=True, text=True, timeout=20)
        out = []
        try:
            for group in json.loads(shown.stdout).get("data", []):
                for n in group:
                    out.append({"summary": n.get("summary", {}).get("data", ""),
                                "body": n.get("body", {}).get("data", ""),
                                "appname": n.get("appname", {}).get("data", "")})
        except ValueError:
            pass
        return {"notices": out}
    raise ValueError("unknown request " + op)


def main():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            answer = {"ok": True}
            answer.update(handle(json.loads(line)))
        except Exception as e:   # the test reads the failure
            answer = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
        sys.stdout.write(json.dumps(answer) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
