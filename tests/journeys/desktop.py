"""A journey's world: an ordinary local user, the daemon as root with the
stand-ins under a private SOLVANE_ROOT (outside /tmp), and the user's
private desktop session (Xvfb, a window manager, a session bus, the
accessibility bus, a notification service and a tray host), with the
user's assistive tool (agent.py) to drive the windows.

Every process is started here and ended here by its own id. A journey
that is killed before it ends them leaves that to its watcher (a process
outside the journey's tree that kills every session the journey started
and removes its user once the journey is gone); a user a watcher could not
remove is removed at the next journey's start.
"""
import ctypes
import grp
import json
import hashlib
import os
import plistlib
import pwd
import select
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
END_WITH_TEST = os.path.join(HERE, "..", "support", "end-with-test.sh")
# The comment of every user a journey makes: which process made it, so
# that a later journey can tell one whose journey is gone.
USER_MARK = "solvane journey"


class JourneyFailure(AssertionError):
    pass


def wait_for(predicate, timeout, step=0.25):
    """predicate's first true value within timeout seconds, else None."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            return None
        time.sleep(step)


def write_plist(path, value, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        plistlib.dump(value, f, fmt=plistlib.FMT_XML)
    os.chmod(path, mode)


_libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def end_with_parent():
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def start_time(pid):
    """The kernel's start time of pid (clock ticks after boot), or None."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[19])
    except (OSError, ValueError, IndexError):
        return None


def processes_of(uid):
    out = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                if os.stat("/proc/" + pid).st_uid == uid:
                    out.append(int(pid))
            except OSError:
                pass
    return out


def end_processes_of(uid):
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in processes_of(uid):
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        if wait_for(lambda: not processes_of(uid), 10):
            return


def remove_orphaned_users(note):
    """Removes the users of journeys that are gone (killed past their
    watcher): the process named in the user's comment no longer runs."""
    for entry in pwd.getpwall():
        parts = entry.pw_gecos.split()
        if not entry.pw_gecos.startswith(USER_MARK + " ") or len(parts) != 4 or entry.pw_uid == 0:
            continue
        try:
            pid, started = int(parts[2]), int(parts[3])
        except ValueError:
            continue
        if start_time(pid) == started:
            continue
        end_processes_of(entry.pw_uid)
        subprocess.run(["userdel", "--", entry.pw_name], capture_output=True)
        note("removed %s, the user of a journey that is gone (pid %d)" % (entry.pw_name, pid))


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


class World:
    def __init__(self, journey, session, binaries):
        self.journey = journey
        self.session = session          # "registered" or "unregistered"
        self.bin = binaries
        run_base = os.environ.get("SOLVANE_JOURNEY_RUN", os.path.join(binaries["build"], "journeys", "run"))
        if os.path.realpath(run_base).startswith("/tmp/") and "SOLVANE_JOURNEY_RUN" not in os.environ:
            # The journey's user must have a home outside /tmp; a build in
            # /tmp runs its journeys in a folder of root's named after it.
            tag = hashlib.sha1(os.path.realpath(binaries["build"]).encode()).hexdigest()[:12]
            run_base = os.path.join("/var/lib/solvane-journeys", tag)
        if os.path.realpath(run_base).startswith("/tmp/"):
            raise JourneyFailure("the journey's home must lie outside /tmp")
        os.makedirs(run_base, exist_ok=True)
        os.chmod(run_base, 0o755)
        self.root = os.path.join(run_base, "%s-%s" % (journey, session))
        if os.path.exists(self.root):
            shutil.rmtree(self.root)
        os.makedirs(self.root)
        os.chmod(self.root, 0o755)
        self.shots = os.path.join(binaries["build"], "journeys", "screenshots", "%s-%s" % (journey, session))
        shutil.rmtree(self.shots, ignore_errors=True)
        os.makedirs(self.shots)
        self.shot_count = 0
        self.procs = {}                 # name -> Popen
        self.user = None
        self.log = open(os.path.join(self.shots, "journey.log"), "w")
        # The watcher is started through setsid --fork: it is then no child
        # of this program, and a time-out that kills this program's whole
        # tree (the daemon's own watcher with it) leaves it to clean up,
        # the daemon's mounts below the root as well.
        watcher = subprocess.Popen(["setsid", "--fork", "/bin/sh", END_WITH_TEST, "0", self.root],
                                   stdin=subprocess.PIPE)
        watcher.wait(30)
        self.watch = watcher.stdin

    def watched(self, line):
        """Names to the watcher what it must undo should this journey be killed."""
        self.watch.write((line + "\n").encode())
        self.watch.flush()

    def release_watch(self):
        try:
            self.watched("done")
            self.watch.close()
        except (OSError, ValueError):
            pass

    # ----- the user -------------------------------------------------------
    def make_user(self):
        # A short name of our own, unique on this machine while we run.
        remove_orphaned_users(self.note)
        name = "jy%s%d" % (self.journey[:6].replace("_", ""), os.getpid() % 100000)
        self.home = os.path.join(self.root, "home", name)
        os.makedirs(os.path.dirname(self.home), exist_ok=True)
        mark = "%s %d %d" % (USER_MARK, os.getpid(), start_time(os.getpid()))
        subprocess.run(["useradd", "--no-create-home", "--home-dir", self.home, "--shell", "/bin/sh",
                        "--comment", mark, "--user-group", name], check=True)
        self.user = name
        self.watched("user " + name)
        pw = pwd.getpwnam(name)
        self.uid, self.gid = pw.pw_uid, pw.pw_gid
        os.makedirs(self.home)
        os.chown(self.home, self.uid, self.gid)
        os.chmod(self.home, 0o700)
        self.runtime = os.path.join(self.root, "run", "user", str(self.uid))
        os.makedirs(self.runtime)
        os.chown(self.runtime, self.uid, self.gid)
        os.chmod(self.runtime, 0o700)
        self.note("user %s uid %d home %s" % (name, self.uid, self.home))

    def as_user(self, path):
        """Hands path (and the folders between it and the home) to the user."""
        p = path
        while p.startswith(self.home):
            os.lchown(p, self.uid, self.gid)
            p = os.path.dirname(p)

    def chown_tree(self, path):
        for dirpath, dirs, files in os.walk(path):
            os.lchown(dirpath, self.uid, self.gid)
            for f in files:
                os.lchown(os.path.join(dirpath, f), self.uid, self.gid)

    def user_files(self, relative, files):
        """files: {relative path: bytes}; written below the home, the user's own."""
        base = os.path.join(self.home, relative)
        for rel, data in files.items():
            path = os.path.join(base, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        subprocess.run(["chown", "-R", "%d:%d" % (self.uid, self.gid), base], check=True)
        self.as_user(base)
        return base

    # ----- the stand-ins and the daemon -----------------------------------
    def path(self, absolute):
        return self.root + absolute

    @property
    def store(self):
        return self.path("/var/lib/solvane-standin/store")

    def add_account(self, name, password, **extra):
        folder = os.path.join(self.store, "server1", name.lower())
        os.makedirs(os.path.join(folder, "files"), exist_ok=True)
        # Every account of the real service has a quota (its plan's): 10 GiB
        # unless the journey gives another.
        record = {"password": password, "quota_total": "10737418240"}
        record.update(extra)
        write_plist(os.path.join(folder, "account.plist"), record, 0o600)
        # The account's folder belongs to the user who runs the utility, as
        # on a real machine.
        subprocess.run(["chown", "-R", "%d:%d" % (self.uid, self.gid), folder], check=True)

    def stage(self):
        for d in ("/var/log/solvane", "/etc/solvane", "/usr/lib/solvane", "/usr/bin", "/run/systemd/sessions",
                  "/run/systemd/seats"):
            os.makedirs(self.path(d), exist_ok=True)
        os.makedirs(self.store, exist_ok=True)
        shutil.copy(os.path.join(self.bin["source"], "resources/testca/ca.pem"), self.path("/etc/solvane/ServiceCA.pem"))
        os.chmod(self.path("/etc/solvane/ServiceCA.pem"), 0o644)
        for name, target in (("svvorn", self.bin["svvorn"]), ("svvorn-dedup", self.bin["svvorn"])):
            shutil.copy(target, self.path("/usr/lib/solvane/" + name))
            os.chmod(self.path("/usr/lib/solvane/" + name), 0o755)
        for name in ("Solvane", "SolvaneMonitor"):
            os.symlink(self.bin[name], self.path("/usr/bin/" + name))
        port_file = self.path("/run/accountsvc.port")
        self.start("accountsvc", [self.bin["accountsvc"], "serve", "--port-file", port_file, "--store", self.store,
                                  "--log", self.path("/var/log/accountsvc-requests.log")], user=False)
        port = wait_for(lambda: read_text(port_file).strip(), 30)
        if not port:
            raise JourneyFailure("the account-service stand-in did not start")
        host = "127.0.0.1:%s" % port
        write_plist(self.path("/etc/solvane/settings.plist"), {
            "AccountScriptHost": host, "ApplicationHost": host, "PingEndpointHost": "127.0.0.1:1",
            "BuiltInCACertificateFile": "/etc/solvane/ServiceCA.pem"})

    def register_session(self):
        """The desktop login as logind records it; an unregistered session has none."""
        if self.session != "registered":
            return
        sid = "c%d" % (os.getpid() % 1000)
        with open(self.path("/run/systemd/sessions/" + sid), "w") as f:
            f.write("UID=%d\nUSER=%s\nACTIVE=1\nIS_DISPLAY=1\nSTATE=active\nREMOTE=0\nTYPE=x11\nCLASS=user\n"
                    "SEAT=seat0\nDISPLAY=%s\nREALTIME=%d\n" % (self.uid, self.user, self.display,
                                                              int(time.time() * 1e6)))
        with open(self.path("/run/systemd/seats/seat0"), "w") as f:
            f.write("IS_SEAT0=1\nCAN_MULTI_SESSION=1\nCAN_TTY=1\nCAN_GRAPHICAL=1\nACTIVE=%s\nACTIVE_UID=%d\n"
                    "SESSIONS=%s\nUIDS=%d\n" % (sid, self.uid, sid, self.uid))
        self.session_id = sid

    def daemon_env(self):
        env = self.base_env()
        env["SOLVANE_ROOT"] = self.root
        env["QT_QPA_PLATFORM"] = "offscreen"
        return env

    def start_daemon(self):
        p = self.start("daemon", [self.bin["daemon"]], user=False, env=self.daemon_env())
        # The daemon ends with this program however that ends: a parent-
        # death signal does not survive the daemon's change of credentials.
        self.release_daemon_watch()
        self.daemon_watch = subprocess.Popen(
            ["/bin/sh", END_WITH_TEST, str(p.pid), self.root], stdin=subprocess.PIPE, start_new_session=True)
        port_file = self.path("/run/solvane/daemon-port.plist")
        if not wait_for(lambda: self.daemon_port() and self.procs["daemon"].poll() is None, 60):
            raise JourneyFailure("the daemon did not start")

    def release_daemon_watch(self):
        w = getattr(self, "daemon_watch", None)
        self.daemon_watch = None
        if w is None:
            return
        try:
            w.stdin.write(b"done\n")
            w.stdin.close()
        except OSError:
            pass
        try:
            w.wait(10)
        except subprocess.TimeoutExpired:
            w.kill()
            w.wait(5)

    def daemon_port(self):
        try:
            with open(self.path("/run/solvane/daemon-port.plist"), "rb") as f:
                return int(plistlib.load(f).get("port", 0))
        except Exception:
            return 0

    def restart_daemon(self):
        self.stop("daemon")
        try:
            os.unlink(self.path("/run/solvane/daemon-port.plist"))
        except OSError:
            pass
        self.start_daemon()

    def daemon_trace(self):
        return read_text(self.path("/var/log/solvane/DaemonTrace.log"))

    def app_trace(self):
        return read_text(os.path.join(self.home, ".local/share/Solvane/Logs/AppInterfaceTrace.log"))

    # ----- the desktop session --------------------------------------------
    def base_env(self):
        env = {k: v for k, v in os.environ.items()
               if k in ("PATH", "LANG", "LC_ALL", "TZ") or k.startswith("SOLVANE_TIME")}
        env.setdefault("PATH", "/usr/local/bin:/usr/bin:/bin")
        return env

    def user_env(self):
        env = self.base_env()
        env.update({"HOME": self.home, "USER": self.user, "LOGNAME": self.user, "SHELL": "/bin/sh",
                    "XDG_RUNTIME_DIR": self.runtime, "DISPLAY": self.display, "SOLVANE_ROOT": self.root,
                    "XDG_SESSION_TYPE": "x11", "QT_QPA_PLATFORM": "xcb",
                    "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1",
                    "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
                    "XDG_CACHE_HOME": os.path.join(self.home, ".cache")})
        if getattr(self, "bus", None):
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        if self.session == "registered":
            env["XDG_SESSION_ID"] = self.session_id
        return env

    def start(self, name, argv, user=True, env=None, stdin=None, stdout=None, pass_fds=()):
        log = open(os.path.join(self.shots, name + ".out"), "ab")
        def drop():
            os.setsid()
            if user:
                os.initgroups(self.user, self.gid)
                os.setgid(self.gid)
                os.setuid(self.uid)
                os.chdir(self.home)
            # Set after the change of credentials, which clears it: the
            # program ends with the journey even when the watcher cannot act.
            end_with_parent()
        p = subprocess.Popen(argv, env=env if env is not None else (self.user_env() if user else self.base_env()),
                             stdin=stdin if stdin is not None else subprocess.DEVNULL,
                             stdout=stdout if stdout is not None else log, stderr=log, preexec_fn=drop, pass_fds=pass_fds)
        self.procs[name] = p
        # Each leads a session of its own, with whatever it starts.
        self.watched("session %d" % p.pid)
        self.note("started %s pid %d" % (name, p.pid))
        return p

    def stop(self, name, timeout=None):
        # The daemon as its service unit stops it: SIGTERM, then the unit's
        # own stop timeout for its orderly exit (which writes out its trace).
        if timeout is None:
            timeout = 90 if name == "daemon" else 15
        p = self.procs.pop(name, None)
        if p is None or p.poll() is not None:
            if name == "daemon":
                self.release_daemon_watch()
            return
        # The process and what it started in its own group.
        try:
            os.killpg(p.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            p.wait(timeout)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            p.wait(10)
        if name == "daemon":
            self.release_daemon_watch()
        self.note("stopped %s" % name)

    def start_desktop(self):
        # The display: Xvfb tells its number once it takes connections.
        r, w = os.pipe()
        self.start("xvfb", ["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", "-ac", "-screen", "0", "1280x900x24"],
                   user=True, env={"PATH": "/usr/bin:/bin", "HOME": self.home}, pass_fds=(w,))
        os.close(w)
        # The number and its line end come in two writes: the pipe stays
        # open until both are in, or Xvfb dies on the broken pipe.
        text = b""
        end = time.monotonic() + 30
        while not text.endswith(b"\n") and time.monotonic() < end:
            ready, _, _ = select.select([r], [], [], 1)
            if ready:
                chunk = os.read(r, 32)
                if not chunk:
                    break
                text += chunk
        number = text.decode().strip() if text.endswith(b"\n") else ""
        os.close(r)
        if not number:
            raise JourneyFailure("Xvfb did not start")
        self.display = ":" + number
        self.note("display " + self.display)
        self.register_session()
        # The session bus of the login, with the desktop's activatable
        # services (the accessibility bus launcher among them).
        address = "unix:path=%s/bus" % self.runtime
        self.start("session-bus", ["dbus-daemon", "--session", "--nofork", "--address=" + address])
        if not wait_for(lambda: os.path.exists(self.runtime + "/bus"), 30):
            raise JourneyFailure("the session bus did not start")
        self.bus = address
        self.start("window-manager", ["openbox", "--sm-disable"])
        services = {
            "org.a11y.Bus": ("a11y-launcher", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"]),
            "org.freedesktop.Notifications": ("notifications", ["dunst"]),
            "org.kde.StatusNotifierWatcher": ("tray-host", [PYTHON, os.path.join(self.bin["source"], "tools/snihost/snihost.py")]),
        }
        for name, argv in services.values():
            self.start(name, argv)
        for service, (name, argv) in services.items():
            # A loaded machine (the whole suite at once) takes a while, and a
            # helper that meets the display while it is still settling (the
            # notification daemon once gave up with "Cannot open X11 display"
            # while the window manager had just connected) is started again.
            restarts = 0
            def up():
                nonlocal restarts
                if self.bus_has(service):
                    return True
                if self.procs[name].poll() is not None and restarts < 3:
                    restarts += 1
                    self.note("%s ended before %s came up: starting it again" % (name, service))
                    self.start(name, argv)
                return False
            if not wait_for(up, 90, step=1):
                raise JourneyFailure("the session's %s did not come up" % service)
        self.agent = self.start("agent", [PYTHON, os.path.join(HERE, "agent.py")], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE)

    def bus_has(self, service):
        r = self.run_as_user(["dbus-send", "--bus=" + self.bus, "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + service],
                           timeout=20)
        return "boolean true" in r.stdout

    def run_as_user(self, argv, timeout=60):
        def drop():
            os.initgroups(self.user, self.gid)
            os.setgid(self.gid)
            os.setuid(self.uid)
        return subprocess.run(argv, env=self.user_env(), capture_output=True, text=True, timeout=timeout,
                              preexec_fn=drop, cwd=self.home)

    # ----- what the user does and sees ------------------------------------
    def ask(self, op, **args):
        args["op"] = op
        self.agent.stdin.write((json.dumps(args) + "\n").encode())
        self.agent.stdin.flush()
        ready, _, _ = select.select([self.agent.stdout], [], [], 120)
        if not ready:
            raise JourneyFailure("the assistive tool did not answer %s" % args)
        answer = json.loads(self.agent.stdout.readline() or b"{}")
        return answer

    def do(self, op, **args):
        answer = self.ask(op, **args)
        if not answer.get("ok"):
            raise JourneyFailure("%s %s: %s" % (op, args, answer.get("error")))
        return answer

    def sees(self, name, role, timeout=60, app=None, index=0, window=None):
        """Waits until the user sees it; fails with a screenshot when never."""
        args = {"name": name, "role": role, "index": index, "window": window}
        if app:
            args["app"] = app
        if wait_for(lambda: self.ask("find", **args).get("found"), timeout, step=0.5):
            return True
        self.shot("missing " + name)
        raise JourneyFailure("the user never saw the %s %r within %d s" % (role, name, timeout))

    def press(self, name, role="push button", timeout=60, app=None, action=None, index=0, window=None):
        self.sees(name, role, timeout, app, index, window)
        args = {"name": name, "role": role, "index": index, "window": window}
        if app:
            args["app"] = app
        if action:
            args["action"] = action
        self.do("press", **args)

    def type_into(self, name, role, text, app=None, index=0, window=None):
        self.sees(name, role, app=app, index=index, window=window)
        args = {"name": name, "role": role, "text": text, "index": index, "window": window}
        if app:
            args["app"] = app
        self.do("type", **args)

    def labels(self, app=None):
        return self.do("labels", **({"app": app} if app else {}))["labels"]

    def wait_label(self, predicate, timeout, what, app=None):
        found = wait_for(lambda: next((t for t in self.labels(app) if predicate(t)), None), timeout, step=1)
        if not found:
            self.shot("missing " + what)
            raise JourneyFailure("the window never said %s within %d s; it shows: %s"
                                 % (what, timeout, " | ".join(self.labels(app))[:3000]))
        return found

    def tray(self, method, *args):
        return self.do("tray", method=method, args=list(args))["result"]

    def shot(self, what):
        self.shot_count += 1
        name = "%02d-%s.png" % (self.shot_count, "".join(c if c.isalnum() else "-" for c in what)[:60])
        subprocess.run(["import", "-display", self.display, "-window", "root", os.path.join(self.shots, name)],
                       capture_output=True, timeout=60)
        self.note("screenshot " + name)

    def note(self, line):
        self.log.write("%s %s\n" % (time.strftime("%H:%M:%S"), line))
        self.log.flush()

    def dump(self):
        try:
            tree = self.ask("dump").get("tree", [])
            with open(os.path.join(self.shots, "accessibility-tree.txt"), "w") as f:
                f.write("\n".join(tree))
        except Exception as e:
            self.note("no tree: %s" % e)

    # ----- the programs ---------------------------------------------------
    def start_app(self):
        return self.start("app", [self.bin["Solvane"]])

    def start_monitor(self):
        return self.start("monitor", [self.bin["SolvaneMonitor"]])

    # ----- the end ----------------------------------------------------------
    def user_processes(self):
        return processes_of(self.uid)

    def program_of(self, pid):
        try:
            return os.path.basename(os.readlink("/proc/%d/exe" % pid))
        except OSError:
            return ""

    def end_user_processes(self):
        # The user is the journey's own: whatever still runs as it was
        # started by this journey's session (the programs' children).
        end_processes_of(self.uid)

    def close(self, failed):
        if failed:
            try:
                self.shot("at failure")
                self.dump()
            except Exception:
                pass
        if getattr(self, "agent", None):
            try:
                self.agent.stdin.close()
            except Exception:
                pass
        for name in reversed(list(self.procs)):
            self.stop(name)
        # After the stops: the traces then hold what the programs flushed.
        if failed:
            for src, name in ((self.path("/var/log/solvane/DaemonTrace.log"), "DaemonTrace.log"),
                              (os.path.join(self.home, ".local/share/Solvane/Logs/AppInterfaceTrace.log")
                               if self.user else "", "AppInterfaceTrace.log")):
                if src and os.path.exists(src):
                    shutil.copy(src, os.path.join(self.shots, name))
        if self.user:
            self.end_user_processes()
            subprocess.run(["userdel", self.user], capture_output=True)
        self.release_watch()
        if not failed and os.environ.get("SOLVANE_JOURNEY_KEEP") != "1":
            shutil.rmtree(self.root, ignore_errors=True)
        self.log.close()
