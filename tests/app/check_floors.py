#!/usr/bin/env python3
"""The desktop program's folders are floors: a file includes only from its own folder or from
folders below it, in the order app/CMakeLists.txt lists them (operations/ stands apart, below
them all: it builds without Qt). Files directly in app/ (the application object, main) stand on
top. Prints every include that reaches up and exits 1 when there is one."""
import pathlib
import re
import sys

app = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "app")
listed = re.search(r"set\(LUMACREST_APP_FLOORS ([^)]*)\)", (app / "CMakeLists.txt").read_text())
if not listed:
    sys.exit("check_floors: no LUMACREST_APP_FLOORS in app/CMakeLists.txt")
order = ["operations", *listed.group(1).split()]
TOP = len(order)


def floor(folder):
    return TOP if folder is None else order.index(folder) if folder in order else None


include = re.compile(r'^\s*#\s*include\s+"app/(?:([\w]+)/)?[\w.]+"', re.M)
wrong = []
for path in sorted(app.rglob("*")):
    if path.suffix not in (".h", ".cpp") or "resources" in path.parts:
        continue
    inside = path.relative_to(app).parts
    own = floor(inside[0] if len(inside) > 1 else None)
    if own is None:
        wrong.append(f"{path}: folder {inside[0]} is not a floor of app/CMakeLists.txt")
        continue
    for match in include.finditer(path.read_text()):
        target = floor(match.group(1))
        if target is None or target > own:
            wrong.append(f"{path}: {match.group(0).strip()} reaches up")
for line in wrong:
    print(line)
sys.exit(1 if wrong else 0)
