#!/usr/bin/env python3
"""The folder-order checks of scripts/: each passes on the real tree and fails
on a copy of it with one include that breaks the order."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPTS = os.path.join(TOP, "scripts")


def run(script, *arguments):
    done = subprocess.run([sys.executable, os.path.join(SCRIPTS, script), "--quiet", *arguments],
                          capture_output=True, text=True, timeout=120)
    return done.returncode, done.stdout + done.stderr


class LayersCheckTest(unittest.TestCase):
    # (script, tree argument, source folder, file to add, its include, mark)
    BREAKS = [
        ("daemon-layers", [], "daemon", "foundation/Upward.cpp", '"core/AccountDatabaseLink.h"', "UPWARD"),
        ("daemon-layers", [], "daemon", "browse/Across.cpp", '"remote/AccountDetails.h"', "ACROSS"),
        ("layers", ["common"], "common", "utility/Upward.cpp", '"model/Categories.h"', "UPWARD"),
        ("layers", ["common"], "common", "model/Upward.h", '"vorn/DataHandlers.h"', "UPWARD"),
        ("layers", ["common"], "common", "db/Across.cpp", '"net/HttpTypes.h"', "ACROSS"),
        ("layers", ["app"], "app", "trash/Across.cpp", '"restore/RestorePage.h"', "ACROSS"),
        # A bare name counts for the one folder holding it, as the build finds it.
        ("layers", ["app"], "app", "restore/Across.cpp", '"BackupViewController.h"', "ACROSS"),
        ("layers", ["app"], "app", "shared/Upward.cpp", '"LocalBackupPage.h"', "UPWARD"),
        # The rooms split off the helpers and off the tabs' shared kit keep their places.
        ("layers", ["common"], "common", "utility/Runner.cpp", '"processes/SolvaneProcessLib.h"', "UPWARD"),
        ("layers", ["common"], "common", "logs/Across.cpp", '"usersettings/SettingsFiles.h"', "ACROSS"),
        ("layers", ["common"], "common", "processes/Upward.cpp", '"xattr/SVXattrWrapper.h"', "UPWARD"),
        ("layers", ["app"], "app", "shared/Browser.cpp", '"RemoteViewController.h"', "UPWARD"),
        ("layers", ["app"], "app", "restoretree/Upward.cpp", '"RestorePage.h"', "UPWARD"),
        ("layers", ["app"], "app", "signin/Across.cpp", '"AppRestoreRun.h"', "ACROSS"),
        # older/ reaches operations/ only through its link.
        ("daemon-layers", [], "daemon", "older/PastTheLink.cpp", '"operations/RestoreAsUser.h"', "LINK"),
        # Its link is an interface of its own: not even the link's files include operations/.
        ("daemon-layers", [], "daemon", "older/OlderOperationsLink.h", '"operations/RestoreAsUser.h"', "LINK"),
        ("daemon-layers", [], "daemon", "older/OlderOperationsLink.cpp", '"operations/ClassicTunnel.h"', "LINK"),
    ]

    # The helpers' rooms: the lookup, the loggers, the user record and the
    # registries each include only the rooms below them. (file to add, its include)
    HELPER_ROOM_BREAKS = [
        ("settingskeys/Upward.cpp", '"logging/HVLogger.h"'),
        ("logging/Upward.cpp", '"user/User.h"'),
        ("user/Upward.cpp", '"registries/SVSupportFileManager.h"'),
        ("registries/Upward.cpp", '"utility/HVUtility.h"'),
        ("utility/Upward.cpp", '"usersettings/SettingsFiles.h"'),
    ]

    def test_real_trees_keep_their_order(self):
        for script, tree in [("daemon-layers", []), ("layers", ["common"]), ("layers", ["app"]),
                             ("layers", [])]:
            with self.subTest(script=script, tree=tree):
                code, output = run(script, *tree)
                self.assertEqual(code, 0, output)

    def test_an_include_against_the_order_fails(self):
        for script, tree, source, added, include, mark in self.BREAKS:
            with self.subTest(added=added, include=include), tempfile.TemporaryDirectory() as scratch:
                root = os.path.join(scratch, source)
                shutil.copytree(os.path.join(TOP, "src", source), root)
                with open(os.path.join(root, added), "w", encoding="utf-8") as handle:
                    handle.write(f"#include {include}\n")
                code, output = run(script, "--root", root, *tree)
                self.assertEqual(code, 1, output)
                self.assertIn(mark, output)
                self.assertIn(f"{added}:1: #include {include}", output)

    def test_each_helper_room_is_placed_and_refuses_the_rooms_above(self):
        for added, include in self.HELPER_ROOM_BREAKS:
            with self.subTest(added=added, include=include), tempfile.TemporaryDirectory() as scratch:
                root = os.path.join(scratch, "common")
                shutil.copytree(os.path.join(TOP, "src", "common"), root)
                with open(os.path.join(root, added), "w", encoding="utf-8") as handle:
                    handle.write(f"#include {include}\n")
                code, output = run("layers", "--root", root, "common")
                self.assertEqual(code, 1, output)
                self.assertIn("UPWARD", output)
                self.assertIn(f"{added}:1: #include {include}", output)
                # The added line is the tree's one fault: every room is in the order.
                self.assertIn("layers: 1 fault(s)", output)

    def test_a_folder_outside_the_order_fails(self):
        for script, tree, source in [("daemon-layers", [], "daemon"), ("layers", ["common"], "common"),
                                     ("layers", ["app"], "app")]:
            with self.subTest(source=source), tempfile.TemporaryDirectory() as scratch:
                root = os.path.join(scratch, source)
                shutil.copytree(os.path.join(TOP, "src", source), root)
                os.mkdir(os.path.join(root, "stray"))
                code, output = run(script, "--root", root, *tree)
                self.assertEqual(code, 1, output)
                self.assertIn("UNPLACED folder stray/", output)

    def test_usage_errors(self):
        self.assertEqual(run("layers", "--root", TOP)[0], 2)
        self.assertEqual(run("layers", "--root", "/nonexistent", "app")[0], 2)


if __name__ == "__main__":
    unittest.main()
