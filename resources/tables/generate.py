#!/usr/bin/env python3
"""Writes the three programs' settings-key tables from keys.tsv."""
import os
import sys
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAMS = ["daemon", "app", "monitor"]


def main():
    tables = {p: {} for p in PROGRAMS}
    with open(os.path.join(HERE, "keys.tsv"), encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            cols = line.split("\t")
            if len(cols) != 4:
                sys.exit(f"keys.tsv:{lineno}: expected 4 tab-separated columns, got {len(cols)}")
            key, daemon, app, monitor = cols
            for prog, value in zip(PROGRAMS, (daemon, app, monitor)):
                if value == "=":
                    value = daemon
                if value == "-":
                    continue
                if key in tables[prog]:
                    sys.exit(f"keys.tsv:{lineno}: duplicate key {key}")
                tables[prog][key] = value
    for prog in PROGRAMS:
        out = [
            '<?xml version="1.0" encoding="UTF-8"?>',
            '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">',
            '<plist version="1.0">',
            "<dict>",
        ]
        for key in sorted(tables[prog]):
            out.append(f"\t<key>{escape(key)}</key>")
            out.append(f"\t<string>{escape(tables[prog][key])}</string>")
        out += ["</dict>", "</plist>", ""]
        path = os.path.join(HERE, "..", prog, "Localizable.plist")
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(out))


if __name__ == "__main__":
    main()
