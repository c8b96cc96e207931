#!/usr/bin/env python3
"""Lists every include in keltrin2/ that runs from a lower folder to a higher one.

The application's folders stand in layers, lowest first; a source may include its own layer and
those below it, never one above. A folder that is not named here is an area with screens, which
stands above the page base and below start-up. Test code (tests/, testing/, test_support/, fuzz/)
may reach anything and is not checked.

Exit status 0 when no include runs upward, 1 otherwise (each one is printed).
"""
import pathlib
import re
import sys

LAYERS = [
    ["model", "common"],  # shared records; small page-independent utilities
    # data access; demo mode is the choice of the demo database, which every query follows
    ["database", "streams", "demo_mode"],
    ["helpers", "services", "sounds", "wiegand", "keyboard_wedge"],
    ["localization", "navigation", "ui_kit"],
    ["base"],  # the page base
    None,  # the areas and their screens: every folder not named in a layer
    ["startup"],  # wires the areas together
]
TEST_FOLDERS = {"tests", "testing", "test_support", "fuzz"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"(keltrin2/([^/"]+)/[^"]+)"', re.M)


def layer_of(folder):
    area_layer = LAYERS.index(None)
    for index, folders in enumerate(LAYERS):
        if folders and folder in folders:
            return index
    return area_layer


def upward_includes(app):
    found = []
    for path in sorted(app.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        parts = path.relative_to(app).parts
        if len(parts) < 2 or TEST_FOLDERS.intersection(parts):
            continue
        source = parts[0]
        text = path.read_text(errors="replace")
        for match in INCLUDE.finditer(text):
            header, target = match.group(1), match.group(2)
            if target != source and target not in TEST_FOLDERS and layer_of(target) > layer_of(source):
                line = text.count("\n", 0, match.start()) + 1
                found.append(f"{path.relative_to(app.parent)}:{line}: {source} includes {header}")
    return found


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    found = upward_includes(root / "keltrin2")
    for entry in found:
        print(entry)
    if found:
        print(f"{len(found)} include(s) run upward; the layers, lowest first: "
              + " | ".join(", ".join(f) if f else "(areas)" for f in LAYERS))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
