#!/usr/bin/env python3
"""Fails when two folders of the program include each other, or when the
engine includes anything of the front ends.

Only the two pairs that the window's design ties may include each other:
alignment/app (the view list operations are MainWindow's) and canvas/viewer
(the scroll area restores the canvas's cursor)."""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCE_FOLDERS = ["engine", "tools", "app", "alignment", "canvas", "viewer", "dialogs"]
WINDOW = {"app", "alignment", "canvas", "viewer", "dialogs"}
ALLOWED_PAIRS = {frozenset({"alignment", "app"}), frozenset({"canvas", "viewer"})}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_arrows(root):
    arrows = {}
    for top in SOURCE_FOLDERS:
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            here = path.parent.relative_to(root).as_posix()
            for target in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
                resolved = (root / target) if (root / target).exists() else (path.parent / target)
                if not resolved.exists():
                    continue
                there = resolved.resolve().parent.relative_to(root).as_posix()
                if there != here:
                    arrows.setdefault((here, there), []).append(f"{path.relative_to(root)} -> {target}")
    return arrows


def problems(arrows):
    found = []
    for (here, there), lines in sorted(arrows.items()):
        if here.startswith("engine") and not there.startswith("engine"):
            found.append(f"the engine includes a front end: {lines[0]}")
        if here in WINDOW and there == "tools":
            found.append(f"the window includes the command lines: {lines[0]}")
        if (there, here) in arrows and here < there and frozenset({here, there}) not in ALLOWED_PAIRS:
            found.append(f"{here} and {there} include each other: {lines[0]}; {arrows[(there, here)][0]}")
    return found


def self_test():
    """The check must fail on a tree where two folders include each other."""
    import tempfile
    with tempfile.TemporaryDirectory() as folder:
        tree = pathlib.Path(folder)
        for name, text in {
            "canvas/A.h": '#include "dialogs/B.h"\n',
            "dialogs/B.h": '#include "canvas/A.h"\n',
            "engine/C.h": '#include "app/D.h"\n',
            "app/D.h": '#include "tools/E.h"\n',
            "tools/E.h": "",
        }.items():
            (tree / name).parent.mkdir(parents=True, exist_ok=True)
            (tree / name).write_text(text)
        found = problems(folder_arrows(tree))
    expected = ["canvas and dialogs include each other", "the engine includes a front end",
                "the window includes the command lines"]
    missing = [text for text in expected if not any(text in line for line in found)]
    for text in missing:
        print(f"not caught: {text}")
    return 1 if missing else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = pathlib.Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else ROOT
    arrows = folder_arrows(root)
    found = problems(arrows)
    for line in found:
        print(line)
    pairs = {frozenset(pair) for pair in arrows if tuple(reversed(pair)) in arrows}
    print(f"{len(arrows)} include arrows between folders, {len(pairs)} two-way pairs")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
