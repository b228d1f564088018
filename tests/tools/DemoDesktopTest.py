#!/usr/bin/env python3
"""scripts/demo --desktop on an X server of its own (Xvfb): the daemon runs
as root, the application's window and the monitor run as an ordinary user
whose home holds files in each folder of the default backup set, the window
reaches the account-service stand-in through the deployment's settings,
and Ctrl-C stops every process the demo started.

Usage: DemoDesktopTest.py BUILD_FOLDER"""

import ctypes
import ctypes.util
import os
import plistlib
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

BUILD = None
TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
DEFAULT_SET = ["Desktop", "Documents", "Music", "Pictures"]


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.5)
    return condition()


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def processes_of_root(root):
    """(pid, uid, program) of every process whose SOLVANE_ROOT is root."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                env = f.read().split(b"\0")
            if ("SOLVANE_ROOT=" + root).encode() not in env:
                continue
            uid = os.stat("/proc/" + pid).st_uid
            program = os.path.basename(os.readlink("/proc/%s/exe" % pid))
            found.append((int(pid), uid, program))
        except OSError:
            continue
    return found


class Keyboard:
    """Keys typed into the X server's focused window, as a user's keyboard
    would (the XTest extension)."""
    NAMES = {"@": "at", ".": "period", "-": "minus", "\t": "Tab", "\n": "Return"}

    def __init__(self, display):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise OSError("cannot open display " + display)

    def code(self, name):
        return self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(name.encode()))

    def type(self, text):
        shift = self.code("Shift_L")
        for ch in text:
            code = self.code(self.NAMES.get(ch, ch))
            shifted = ch == "@" or ch.isupper()
            if shifted:
                self.xtst.XTestFakeKeyEvent(self.display, shift, 1, 0)
            self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
            self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
            if shifted:
                self.xtst.XTestFakeKeyEvent(self.display, shift, 0, 0)
            self.x11.XFlush(self.display)
            time.sleep(0.03)

    def close(self):
        self.x11.XCloseDisplay(self.display)


def plist(path):
    try:
        with open(path, "rb") as f:
            return plistlib.load(f)
    except (OSError, plistlib.InvalidFileException, ValueError):
        return None


class DemoDesktop(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("the demo's daemon runs as root")
        if not shutil.which("Xvfb") or not shutil.which("xwininfo"):
            self.skipTest("needs Xvfb and xwininfo")
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-ac", "-screen", "0", "1280x800x24"],
                                     pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            self.display = ":" + f.readline().strip()
        self.log = os.path.join(BUILD, "demo-desktop-test.log")
        env = dict(os.environ, DISPLAY=self.display, SOLVANE_BUILD_DIR=BUILD, SOLVANE_DEMO_PREBUILT="1")
        for name in ["SUDO_USER", "SOLVANE_DEMO_USER", "SOLVANE_ROOT", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"]:
            env.pop(name, None)
        # In a process group of its own with Ctrl-C's signal at its default,
        # as a terminal's foreground job.
        self.output = open(self.log, "w")
        self.demo = subprocess.Popen([os.path.join(TOP, "scripts", "demo"), "--desktop"], env=env,
                                     stdout=self.output, stderr=subprocess.STDOUT,
                                     preexec_fn=lambda: (signal.signal(signal.SIGINT, signal.SIG_DFL), os.setpgrp()))
        self.root = None

    def tearDown(self):
        if self.demo.poll() is None:
            os.killpg(self.demo.pid, signal.SIGTERM)
            self.demo.wait(60)
        self.output.close()
        self.xvfb.terminate()
        self.xvfb.wait(30)
        if self.root and not self.failed():
            shutil.rmtree(self.root, ignore_errors=True)

    def failed(self):
        outcome = getattr(self, "_outcome", None)
        result = getattr(outcome, "result", None)
        return bool(result and (result.failures or result.errors))

    def test_the_windows_run_as_an_ordinary_user_against_the_stand_ins_until_ctrl_c(self):
        ready = wait_for(lambda: "press Ctrl-C" in read(self.log) or self.demo.poll() is not None, 240)
        self.assertTrue(ready and self.demo.poll() is None, read(self.log))
        self.root = re.search(r"(/tmp/solvane-demo\.[A-Za-z0-9]+)", read(self.log)).group(1)
        home = os.path.join(self.root, "home", "nobody")

        # The application's window on the display, drawn at its size.
        def window():
            tree = subprocess.run(["xwininfo", "-root", "-tree", "-display", self.display],
                                  capture_output=True, text=True).stdout
            return re.search(r'"Solvane": \("Solvane" "Solvane"\)\s+(\d+)x(\d+)', tree)
        # A window manager may map it at a first, smaller size before the
        # window's own layout applies: the size it settles at is the one.
        def settled():
            found = window()
            return found if found and int(found.group(1)) >= 400 else None
        shown = wait_for(settled, 60) or window()
        self.assertTrue(shown, read(self.log))
        self.assertGreaterEqual(int(shown.group(1)), 400)
        # The X server was bare: the demo brought a window manager (the
        # window is framed) and a tray that holds the monitor's icon.
        # (Under load the window manager may mark the root a moment after
        # the window is up.)
        def wm_check():
            return "window id" in subprocess.run(["xprop", "-display", self.display, "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                 capture_output=True, text=True).stdout
        self.assertTrue(wait_for(wm_check, 60), read(self.log) + read(os.path.join(self.root, "programs.out")))

        def tray_icons():
            tree = subprocess.run(["xwininfo", "-root", "-tree", "-display", self.display],
                                  capture_output=True, text=True).stdout
            panel = re.search(r'"panel": \("panel" "trayer"\)[^\n]*\n\s+(\d+) child', tree)
            return panel and int(panel.group(1)) > 0
        self.assertTrue(wait_for(tray_icons, 60), read(os.path.join(self.root, "programs.out")))
        if shutil.which("import"):
            shots = os.path.join(BUILD, "screenshots")
            os.makedirs(shots, exist_ok=True)
            subprocess.run(["import", "-display", self.display, "-window", "root",
                            os.path.join(shots, "demo-desktop.png")], capture_output=True)

        # Root's daemon and stand-in; the user's programs as the user.
        nobody = int(subprocess.run(["id", "-u", "nobody"], capture_output=True, text=True).stdout)
        running = wait_for(lambda: {p for _, _, p in processes_of_root(self.root)} >= {
            "SolvaneDaemon", "Solvane", "SolvaneMonitor"} and processes_of_root(self.root), 60)
        self.assertTrue(running, processes_of_root(self.root))
        for _, uid, program in running:
            with self.subTest(program=program):
                if program in ("SolvaneDaemon", "accountsvc-standin"):
                    self.assertEqual(uid, 0)
                elif program in ("Solvane", "SolvaneMonitor"):
                    self.assertEqual(uid, nobody)

        # A home of the user's own with files in every default-set folder.
        self.assertEqual(os.stat(home).st_uid, nobody)
        for folder in DEFAULT_SET:
            with self.subTest(folder=folder):
                names = os.listdir(os.path.join(home, folder))
                self.assertTrue([n for n in names if os.path.isfile(os.path.join(home, folder, n))])
                self.assertEqual(os.stat(os.path.join(home, folder)).st_uid, nobody)

        # The deployment's settings, as the programs accept them, point the
        # window at the stand-in: it asked the stand-in for its set-up.
        settings = os.path.join(self.root, "etc/solvane/settings.plist")
        info = os.stat(settings)
        self.assertEqual((info.st_uid, info.st_mode & 0o022), (0, 0))
        port = read(os.path.join(self.root, "accountsvc-port.txt")).strip()
        self.assertIn("<string>127.0.0.1:%s</string>" % port, read(settings))
        hosts = plist(settings) or {}
        for key in ("AccountScriptHost", "ApplicationHost", "PingEndpointHost", "SyncHost"):
            with self.subTest(host=key):
                self.assertEqual(hosts.get(key), "127.0.0.1:" + port)
        self.assertTrue(wait_for(lambda: "GET /solvane/app/getAppVersionAndSetup" in read(
            os.path.join(self.root, "accountsvc.log")), 60), read(os.path.join(self.root, "accountsvc.log")))

        # Signed in through the window with the demo's account, the first
        # sign-in's default set is the four folders, and the daemon finds
        # their files (none lies under an exclusion of the root's own).
        try:
            keyboard = Keyboard(self.display)
        except OSError as e:
            self.skipTest("no XTest: %s" % e)
        trace = os.path.join(home, ".local/share/Solvane/Logs/AppInterfaceTrace.log")
        self.assertTrue(wait_for(lambda: "Main window brought to the front" in read(trace), 60), read(trace))
        time.sleep(1)
        keyboard.type("demo@example.com\tdemo-password\n")
        keyboard.close()
        account = os.path.join(home, ".local/share/Solvane/Accounts/demo@example.com")
        expected = sorted(os.path.join(home, f) for f in DEFAULT_SET)
        self.assertTrue(wait_for(lambda: sorted(plist(os.path.join(account, "Backupset.plist")) or []) == expected,
                                 90), read(os.path.join(self.root, "accountsvc.log")))

        def sized():
            sizes = plist(os.path.join(account, "BackupsetSize.plist")) or {}
            numbers = [str(sizes.get(f, "")) for f in expected]
            return all(n.isdigit() and int(n) > 0 for n in numbers) and numbers
        self.assertTrue(wait_for(sized, 120), plist(os.path.join(account, "BackupsetSize.plist")))

        # Ctrl-C (the foreground group's SIGINT) ends everything it started.
        os.killpg(self.demo.pid, signal.SIGINT)
        self.assertEqual(self.demo.wait(60), 0, read(self.log))
        self.assertTrue(wait_for(lambda: not processes_of_root(self.root), 30), processes_of_root(self.root))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main()
