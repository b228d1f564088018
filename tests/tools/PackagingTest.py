#!/usr/bin/env python3
"""The installation: "cmake --install" into a staging root puts every file in
its place and enables the daemon's unit; "cpack" makes a Debian package of
the same files whose maintainer scripts enable, start and stop the unit
where systemd runs and touch nothing where it does not.

Usage: PackagingTest.py BUILD_FOLDER"""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

BUILD = None
UNIT = "solvane-daemon.service"

# What an installation holds below its root, with the prefix /usr.
PROGRAMS = ["usr/sbin/SolvaneDaemon", "usr/bin/Solvane", "usr/bin/SolvaneMonitor",
            "usr/lib/solvane/installApp", "usr/lib/solvane/launchApp",
            "usr/lib/solvane/SolvaneUninstaller", "usr/lib/solvane/rsync-shim"]
FILES = ["usr/lib/systemd/system/" + UNIT, "usr/share/applications/solvane.desktop",
         "usr/share/applications/SolvaneMonitor.desktop", "etc/xdg/autostart/SolvaneMonitor.desktop",
         "usr/share/icons/hicolor/64x64/apps/solvane-monitor.png"]
ENABLE_LINK = "etc/systemd/system/multi-user.target.wants/" + UNIT


def run(arguments, **kwargs):
    done = subprocess.run(arguments, capture_output=True, text=True, timeout=600, **kwargs)
    if done.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (" ".join(arguments), done.returncode, done.stdout,
                                                       done.stderr))
    return done.stdout


def desktop_entry(path):
    entry = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                key, value = line.rstrip("\n").split("=", 1)
                entry[key] = value
    return entry


class Installation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="solvane-install-")
        cls.staged = os.path.join(cls.tmp, "staged")
        run(["cmake", "--install", BUILD, "--prefix", "/usr"], env=dict(os.environ, DESTDIR=cls.staged))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_every_file_is_in_its_place(self):
        for rel in PROGRAMS:
            with self.subTest(program=rel):
                mode = os.stat(os.path.join(self.staged, rel)).st_mode
                self.assertTrue(stat.S_ISREG(mode))
                self.assertEqual(stat.S_IMODE(mode), 0o755)
        for rel in FILES:
            with self.subTest(file=rel):
                mode = os.stat(os.path.join(self.staged, rel)).st_mode
                self.assertTrue(stat.S_ISREG(mode))
                self.assertEqual(stat.S_IMODE(mode), 0o644)

    def test_the_unit_names_the_installed_daemon_and_is_enabled(self):
        with open(os.path.join(self.staged, "usr/lib/systemd/system", UNIT), encoding="utf-8") as f:
            unit = f.read()
        self.assertIn("\nExecStart=/usr/sbin/SolvaneDaemon\n", unit)
        self.assertNotIn("@", unit)
        self.assertIn("\nWantedBy=multi-user.target\n", unit)
        link = os.path.join(self.staged, ENABLE_LINK)
        self.assertTrue(os.path.islink(link))
        # As "systemctl enable" makes it: the unit's path on the target
        # system, not in the staging folder.
        self.assertEqual(os.readlink(link), "/usr/lib/systemd/system/" + UNIT)

    def test_the_desktop_entries_start_the_installed_programs(self):
        app = desktop_entry(os.path.join(self.staged, "usr/share/applications/solvane.desktop"))
        self.assertEqual(app["Exec"], "Solvane")
        autostart = desktop_entry(os.path.join(self.staged, "etc/xdg/autostart/SolvaneMonitor.desktop"))
        self.assertEqual(autostart["Exec"], "SolvaneMonitor")
        self.assertEqual(autostart["Type"], "Application")
        if shutil.which("desktop-file-validate"):
            for rel in FILES[1:4]:
                run(["desktop-file-validate", os.path.join(self.staged, rel)])

    def test_an_installed_helper_records_its_request(self):
        root = os.path.join(self.tmp, "helper-root")
        os.makedirs(os.path.join(root, "var/log/solvane"))
        run([os.path.join(self.staged, "usr/lib/solvane/launchApp"), "/usr/lib/solvane", "Solvane"],
            env=dict(os.environ, SOLVANE_ROOT=root))
        with open(os.path.join(root, "var/log/solvane/helper-runs.log"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "launchApp\t/usr/lib/solvane\tSolvane\n")


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="solvane-package-")
        out = os.path.join(cls.tmp, "out")
        run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out])
        debs = [n for n in os.listdir(out) if n.endswith(".deb")]
        if len(debs) != 1:
            raise AssertionError("cpack made %s" % debs)
        cls.deb = os.path.join(out, debs[0])
        cls.control = os.path.join(cls.tmp, "control")
        run(["dpkg-deb", "-e", cls.deb, cls.control])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_the_package_holds_the_installation_without_the_enable_link(self):
        self.assertRegex(os.path.basename(self.deb), r"^solvane_[0-9.]+_[a-z0-9]+\.deb$")
        listing = {}
        for line in run(["dpkg-deb", "-c", self.deb]).splitlines():
            fields = line.split()
            listing[fields[5][2:] if fields[5].startswith("./") else fields[5]] = (fields[0], fields[1])
        for rel in PROGRAMS:
            with self.subTest(program=rel):
                self.assertEqual(listing.get(rel), ("-rwxr-xr-x", "root/root"))
        for rel in FILES:
            with self.subTest(file=rel):
                self.assertEqual(listing.get(rel), ("-rw-r--r--", "root/root"))
        # Enabled by the maintainer scripts, not shipped (Debian's policy).
        self.assertFalse([p for p in listing if p.startswith("etc/systemd")])
        self.assertFalse([p for p in listing if "CMake" in p or "include/" in p])

    def test_the_control_names_the_package_its_dependencies_and_scripts(self):
        info = run(["dpkg-deb", "-I", self.deb])
        self.assertIn(" Package: solvane\n", info)
        fields = dict(line.strip().split(": ", 1) for line in run(["dpkg-deb", "-f", self.deb]).splitlines()
                      if ": " in line and not line.startswith(" "))
        depends = fields.get("Depends", "")
        for needed in ["rsync", "stunnel4", "init-system-helpers", "libc6", "libqt6widgets6", "libsqlcipher"]:
            self.assertIn(needed, depends)
        for script in ["postinst", "prerm", "postrm"]:
            with self.subTest(script=script):
                mode = os.stat(os.path.join(self.control, script)).st_mode
                self.assertEqual(stat.S_IMODE(mode), 0o755)
                run(["sh", "-n", os.path.join(self.control, script)])
        with open(os.path.join(self.control, "conffiles"), encoding="utf-8") as f:
            self.assertEqual(f.read().split(), ["/etc/xdg/autostart/SolvaneMonitor.desktop"])

    def scripts_calls(self, steps, systemd, helpers=True):
        """Runs the package's maintainer scripts (name, arguments...) in turn
        with only recording stand-ins of deb-systemd-helper,
        deb-systemd-invoke and systemctl on PATH; with systemd, in a mount
        namespace where /run/systemd/system exists. Each step's calls."""
        work = tempfile.mkdtemp(dir=self.tmp)
        bin_dir = os.path.join(work, "bin")
        os.mkdir(bin_dir)
        log = os.path.join(work, "calls")
        names = ["systemctl"] + (["deb-systemd-helper", "deb-systemd-invoke"] if helpers else [])
        for name in names:
            path = os.path.join(bin_dir, name)
            with open(path, "w", encoding="utf-8") as f:
                f.write('#!/bin/sh\necho "${0##*/} $*" >> "%s"\nexit 0\n' % log)
            os.chmod(path, 0o755)
        results = []
        for step in steps:
            open(log, "w").close()
            command = ["/bin/sh", os.path.join(self.control, step[0])] + list(step[1:])
            env = {"PATH": bin_dir}
            if systemd:
                command = ["unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                           'mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/system && exec "$@"', "-"] + command
                env["PATH"] = bin_dir + ":/usr/bin:/bin"
            done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=60)
            self.assertEqual(done.returncode, 0, "%s: %s%s" % (step, done.stdout, done.stderr))
            with open(log, encoding="utf-8") as f:
                results.append(f.read().splitlines())
        return results

    def test_where_systemd_runs_install_starts_upgrade_restarts_and_removal_stops(self):
        if os.geteuid() != 0 or subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode != 0:
            self.skipTest("needs a mount namespace of its own (root)")
        install, upgrade, remove_pre, remove_post, purge = self.scripts_calls(
            [("postinst", "configure", ""), ("postinst", "configure", "0.9.0"), ("prerm", "remove"),
             ("postrm", "remove"), ("postrm", "purge")], systemd=True)
        enable = ["deb-systemd-helper unmask " + UNIT, "deb-systemd-helper --quiet was-enabled " + UNIT,
                  "deb-systemd-helper enable " + UNIT, "systemctl --system daemon-reload"]
        self.assertEqual(install, enable + ["deb-systemd-invoke start " + UNIT])
        self.assertEqual(upgrade, enable + ["deb-systemd-invoke restart " + UNIT])
        self.assertEqual(remove_pre, ["deb-systemd-invoke stop " + UNIT])
        self.assertEqual(remove_post, ["systemctl --system daemon-reload", "deb-systemd-helper mask " + UNIT])
        self.assertEqual(purge, ["deb-systemd-helper purge " + UNIT, "deb-systemd-helper unmask " + UNIT])

    def test_without_systemd_the_scripts_only_record_the_unit(self):
        if os.path.isdir("/run/systemd/system"):
            self.skipTest("systemd runs here")
        install, remove_pre, remove_post = self.scripts_calls(
            [("postinst", "configure", ""), ("prerm", "remove"), ("postrm", "remove")], systemd=False)
        self.assertEqual(install, ["deb-systemd-helper unmask " + UNIT,
                                   "deb-systemd-helper --quiet was-enabled " + UNIT,
                                   "deb-systemd-helper enable " + UNIT])
        self.assertEqual(remove_pre, [])
        self.assertEqual(remove_post, ["deb-systemd-helper mask " + UNIT])
        # Not even the helpers: nothing is called, and nothing fails.
        self.assertEqual(self.scripts_calls([("postinst", "configure", ""), ("prerm", "remove"),
                                             ("postrm", "purge")], systemd=False, helpers=False),
                         [[], [], []])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main()
