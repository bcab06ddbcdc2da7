#!/usr/bin/env python3
"""Keeps translations/tandrel_en.ts in step with the tr() texts of the sources.

    scripts/update-translations.py            extract every tr() text into the .ts
    scripts/update-translations.py --check    fail if a text has no finished translation

Updating runs lupdate on the committed file: texts that left the code are
dropped, new ones come in unfinished. Texts written in English already (those of
the command-line tools) get themselves as translation; the others are listed
for a translator, who fills them in (Qt Linguist or any editor) and removes
type="unfinished". Checking runs the same extraction on a temporary copy, so
the committed file is left alone, and lists what is missing.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Folders that hold no program sources.
NOT_SOURCES = {"tests", "bench", "docs", "resources", "scripts", "translations"}


def find_lupdate():
    for candidate in (os.environ.get("LUPDATE"), shutil.which("lupdate"), "/usr/lib/qt5/bin/lupdate"):
        if candidate and os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    sys.exit("lupdate not found (Debian package qttools5-dev-tools); set LUPDATE to its path")


def source_folders(root):
    folders = []
    for name in sorted(os.listdir(root)):
        path = os.path.join(root, name)
        if name.startswith(".") or name.startswith("build") or name in NOT_SOURCES or not os.path.isdir(path):
            continue
        folders.append(path)
    return folders


def extract(lupdate, root, ts_file):
    command = [lupdate, "-silent", "-I", root, "-no-obsolete", "-locations", "none",
               "-target-language", "en", *source_folders(root), "-ts", ts_file]
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        sys.exit("lupdate failed:\n" + result.stdout)


def fill_english_sources(ts_file):
    """Texts without a non-ASCII character are English already."""
    with open(ts_file, encoding="utf-8") as f:
        text = f.read()
    # lupdate may also have guessed a translation from a similar text and left it unfinished.
    pattern = re.compile(r'(<source>([\x00-\x3b\x3d-\x7f]*)</source>(\s*<comment>[^<]*</comment>)?\s*<translation)'
                         r' type="unfinished">[^<]*</translation>')
    text = pattern.sub(lambda m: m.group(1) + ">" + m.group(2) + "</translation>", text)
    with open(ts_file, "w", encoding="utf-8") as f:
        f.write(text)


def unfinished(ts_file):
    """(context, source) of every text without a finished, non-empty translation."""
    missing = []
    for context in ElementTree.parse(ts_file).getroot().iter("context"):
        name = context.findtext("name", "")
        for message in context.iter("message"):
            translation = message.find("translation")
            kind = translation.get("type") if translation is not None else "missing"
            if kind in ("obsolete", "vanished"):
                continue
            forms = translation.findall("numerusform") if translation is not None else []
            texts = [form.text for form in forms] if forms else [translation.text if translation is not None else None]
            if kind is not None or not all(t and t.strip() for t in texts):
                missing.append((name, message.findtext("source", "")))
    return missing


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="only check, change nothing")
    parser.add_argument("--ts", default=os.path.join(ROOT, "translations", "tandrel_en.ts"))
    parser.add_argument("--sources", default=ROOT, help="top folder of the sources")
    arguments = parser.parse_args()
    lupdate = find_lupdate()

    if arguments.check:
        with tempfile.TemporaryDirectory() as folder:
            copy = os.path.join(folder, os.path.basename(arguments.ts))
            if os.path.exists(arguments.ts):
                shutil.copyfile(arguments.ts, copy)
            extract(lupdate, arguments.sources, copy)
            missing = unfinished(copy)
    else:
        extract(lupdate, arguments.sources, arguments.ts)
        fill_english_sources(arguments.ts)
        missing = unfinished(arguments.ts)

    for context, source in missing:
        print(f"untranslated: {context}: {source}")
    if missing:
        print(f"{len(missing)} text(s) without a finished English translation in {arguments.ts}"
              + ("; run scripts/update-translations.py and translate them" if arguments.check else ""))
        return 1 if arguments.check else 0
    print(f"every text has an English translation in {arguments.ts}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
