#!/usr/bin/env python3
"""What the installation and the package hold for the system's safety and
Debian's policy: folders readable by all even under a 077 umask, the
daemon's unit hardened with every option the daemon lives with, the
copyright and changelog in the package's documents, the programs stripped
with their debug data in a package of their own, and dependencies that
Debian 12 can satisfy.

Usage: PackageHardeningTest.py BUILD_FOLDER [Installation|Package]"""

import gzip
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

BUILD = None
UNIT = "usr/lib/systemd/system/solvane-daemon.service"
DOCS = "usr/share/doc/solvane"
PROGRAMS = ["usr/sbin/SolvaneDaemon", "usr/bin/Solvane", "usr/bin/SolvaneMonitor", "usr/lib/solvane/rsync-shim",
            "usr/lib/solvane/installApp"]

# The unit's hardening, option by option, as the [Service] section must
# give it.
HARDENING = {
    "PrivateTmp": "yes",
    "ProtectKernelTunables": "yes",
    "ProtectKernelModules": "yes",
    "ProtectKernelLogs": "yes",
    "ProtectControlGroups": "yes",
    "ProtectClock": "yes",
    "ProtectHostname": "yes",
    "RestrictRealtime": "yes",
    "RestrictSUIDSGID": "yes",
    "LockPersonality": "yes",
    "SystemCallArchitectures": "native",
    "RestrictAddressFamilies": "AF_UNIX AF_INET AF_INET6 AF_NETLINK",
    "MemoryMax": "4G",
    "TasksMax": "2048",
}


def run(arguments, **kwargs):
    done = subprocess.run(arguments, capture_output=True, text=True, timeout=900, **kwargs)
    if done.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (" ".join(arguments), done.returncode, done.stdout,
                                                       done.stderr))
    return done.stdout


def with_umask_077():
    os.umask(0o077)


def cache_value(name):
    with open(os.path.join(BUILD, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.rstrip("\n").split("=", 1)[1]
    return None


def project_version():
    with open(os.path.join(BUILD, "CPackConfig.cmake"), encoding="utf-8") as f:
        found = re.search(r'set\(CPACK_PACKAGE_VERSION "([^"]+)"\)', f.read())
    return found.group(1) if found else None


def unit_sections(text):
    """{section: {key: [values...]}} of a unit file."""
    sections, current = {}, None
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith(("#", ";")):
            continue
        if line.startswith("[") and line.endswith("]"):
            current = sections.setdefault(line[1:-1], {})
        elif "=" in line and current is not None:
            key, value = line.split("=", 1)
            current.setdefault(key.strip(), []).append(value.strip())
    return sections


class UnitChecks:
    """Checks of an installed tree (self.tree) both classes share."""

    def check_unit(self):
        with open(os.path.join(self.tree, UNIT), encoding="utf-8") as f:
            service = unit_sections(f.read()).get("Service", {})
        for key, value in HARDENING.items():
            with self.subTest(option=key):
                self.assertEqual(service.get(key), [value])
        limit = service.get("LimitNOFILE", [])
        self.assertEqual(len(limit), 1)
        self.assertGreaterEqual(int(limit[0]), 4096)
        self.assertEqual(service.get("ExecStart"), ["/usr/sbin/SolvaneDaemon"])
        if shutil.which("systemd-analyze"):
            # systemd's own reading of the unit, offline: every option known
            # and the exposure (in tenths) at most 8.0, from the 9.6 of the
            # unhardened unit.
            done = subprocess.run(["systemd-analyze", "security", "--offline=true", "--threshold=80",
                                   os.path.join(self.tree, UNIT)], capture_output=True, text=True, timeout=120)
            self.assertEqual(done.returncode, 0, done.stdout[-2000:] + done.stderr[-2000:])
            self.assertNotIn("Unknown key", done.stderr)

    def check_docs(self):
        with open(os.path.join(self.tree, DOCS, "copyright"), encoding="utf-8") as f:
            copyright_text = f.read()
        self.assertTrue(copyright_text.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertRegex(copyright_text, r"\nFiles: \*\nCopyright: .+\nLicense: .+")
        # A native version (no Debian revision): "changelog.gz".
        with gzip.open(os.path.join(self.tree, DOCS, "changelog.gz"), "rt", encoding="utf-8") as f:
            first = f.readline()
        self.assertTrue(first.startswith("solvane (%s) " % project_version()), first)
        self.assertFalse(os.path.exists(os.path.join(self.tree, DOCS, "changelog.Debian.gz")))

    def check_modes(self, modes):
        """modes: {relative path: mode} of every folder and file."""
        for rel, mode in sorted(modes.items()):
            with self.subTest(path=rel):
                if stat.S_ISDIR(mode):
                    self.assertEqual(stat.S_IMODE(mode), 0o755)
                elif stat.S_ISREG(mode):
                    self.assertIn(stat.S_IMODE(mode), (0o644, 0o755))


class Installation(unittest.TestCase, UnitChecks):
    """cmake --install into a staging root with the installer's umask 077."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="solvane-hardening-")
        cls.tree = os.path.join(cls.tmp, "staged")
        run(["cmake", "--install", BUILD, "--prefix", "/usr"], env=dict(os.environ, DESTDIR=cls.tree),
            preexec_fn=with_umask_077)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_folders_and_files_are_readable_by_all_under_a_077_umask(self):
        modes = {}
        for top, folders, files in os.walk(self.tree):
            for name in folders + files:
                path = os.path.join(top, name)
                if not os.path.islink(path):
                    modes[os.path.relpath(path, self.tree)] = os.lstat(path).st_mode
        self.assertIn("usr/lib/solvane", modes)
        self.check_modes(modes)

    def test_the_unit_carries_every_hardening_option(self):
        self.check_unit()

    def test_the_copyright_and_the_changelog_are_installed(self):
        self.check_docs()

    def test_the_signing_key_is_installed_only_when_the_build_names_one(self):
        key = os.path.join(self.tree, "usr/lib/solvane/update-signing.pem")
        if cache_value("SOLVANE_UPDATE_SIGNING_KEY"):
            with open(key, encoding="utf-8") as f:
                self.assertIn("-----BEGIN PUBLIC KEY-----", f.read())
            self.assertEqual(stat.S_IMODE(os.stat(key).st_mode), 0o644)
        else:
            self.assertFalse(os.path.exists(key))


class Package(unittest.TestCase, UnitChecks):
    """cpack with the packager's umask 077: the package and its debug package."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="solvane-hardening-package-")
        out = os.path.join(cls.tmp, "out")
        run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out], preexec_fn=with_umask_077)
        names = os.listdir(out)
        debs = [n for n in names if n.endswith(".deb")]
        ddebs = [n for n in names if n.endswith(".ddeb")]
        if len(debs) != 1 or len(ddebs) != 1:
            raise AssertionError("cpack made %s" % names)
        cls.deb, cls.ddeb = os.path.join(out, debs[0]), os.path.join(out, ddebs[0])
        cls.tree = os.path.join(cls.tmp, "tree")
        cls.debug_tree = os.path.join(cls.tmp, "debug")
        run(["dpkg-deb", "-x", cls.deb, cls.tree])
        run(["dpkg-deb", "-x", cls.ddeb, cls.debug_tree])
        cls.fields = dict(line.split(": ", 1) for line in run(["dpkg-deb", "-f", cls.deb]).splitlines()
                          if ": " in line and not line.startswith(" "))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_the_package_modes_hold_under_a_077_umask(self):
        modes = {}
        for line in run(["dpkg-deb", "-c", self.deb]).splitlines():
            fields = line.split()
            kind = {"d": stat.S_IFDIR, "-": stat.S_IFREG, "l": stat.S_IFLNK}[fields[0][0]]
            bits = 0
            for i, c in enumerate(fields[0][1:10]):
                if c != "-":
                    bits |= 1 << (8 - i)
            rel = fields[5][2:] if fields[5].startswith("./") else fields[5]
            if rel.strip("/"):
                modes[rel.rstrip("/")] = kind | bits
        self.assertIn("usr/lib/solvane", modes)
        self.check_modes(modes)

    def test_the_unit_and_the_documents_are_in_the_package(self):
        self.check_unit()
        self.check_docs()

    def test_the_programs_are_stripped_and_their_debug_data_is_in_the_debug_package(self):
        self.assertRegex(os.path.basename(self.ddeb), r"^solvane-dbgsym_[0-9.]+_[a-z0-9]+\.ddeb$")
        debug_files = []
        for top, _, files in os.walk(os.path.join(self.debug_tree, "usr/lib/debug")):
            debug_files += [os.path.join(top, n) for n in files if n.endswith(".debug")]
        for rel in PROGRAMS:
            with self.subTest(program=rel):
                sections = run(["readelf", "-S", "-W", os.path.join(self.tree, rel)])
                self.assertNotIn(".debug_info", sections)
                self.assertNotIn(".symtab", sections)
                notes = run(["readelf", "-n", os.path.join(self.tree, rel)])
                build_id = re.search(r"Build ID: ([0-9a-f]+)", notes).group(1)
                debug = os.path.join(self.debug_tree, "usr/lib/debug/.build-id", build_id[:2],
                                     build_id[2:] + ".debug")
                self.assertIn(debug, debug_files)
                self.assertIn(".debug_info", run(["readelf", "-S", "-W", debug]))

    def test_every_dependency_is_one_debian_12_can_satisfy(self):
        depends = [d.strip() for d in self.fields["Depends"].split(",")]
        names = [re.match(r"^([a-z0-9.+-]+)", d).group(1) for d in depends]
        self.assertEqual(len(names), len(set(names)), depends)
        for needed in ["rsync", "stunnel4", "init-system-helpers", "libc6", "libqt6widgets6", "libsqlcipher0"]:
            self.assertIn(needed, names)
        for dependency in depends:
            with self.subTest(dependency=dependency):
                # "name" or "name (op version)", one alternative each.
                self.assertRegex(dependency, r"^[a-z0-9.+-]+( \((>=|<=|=|>>|<<) [0-9][A-Za-z0-9.+~:-]*\))?$")
                if shutil.which("dpkg-query"):
                    name = re.match(r"^([a-z0-9.+-]+)", dependency).group(1)
                    installed = subprocess.run(["dpkg-query", "-W", "-f=${Version}", name], capture_output=True,
                                               text=True).stdout
                    version = re.search(r"\((>=|<=|=|>>|<<) ([^)]+)\)", dependency)
                    if installed and version:
                        relation = {">=": "ge", "<=": "le", "=": "eq", ">>": "gt", "<<": "lt"}[version.group(1)]
                        self.assertEqual(subprocess.run(["dpkg", "--compare-versions", installed, relation,
                                                         version.group(2)]).returncode, 0,
                                         "%s is installed at %s" % (name, installed))
        # An essential package is named only with a version (Debian's
        # policy 3.5): the scripts need deb-systemd-helper's "purge", 1.18.
        self.assertIn("init-system-helpers (>= 1.18)", depends)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main()
