#!/usr/bin/env python3
"""Checks that the runner's units include only what stands below them.

The runner's sources live in one folder per unit under src/. Data flows one
way through them, so each unit may include its own headers, the public
headers (kalu_test/...), the platform home and the units listed for it
below. A few record headers are shared more widely: the options record
(cli/run_options.hpp) and the outcome records (execution/outcome.hpp).

Usage: layering.py SRC_DIR. Prints every include that breaks the rules and
exits 1 if there is one.
"""
import pathlib
import re
import sys

RECORDS = {"cli/run_options.hpp", "execution/outcome.hpp"}

# unit -> the other units it may include (besides itself, platform and the
# public headers). "entry" sits at the top and may use every unit.
ALLOWED = {
    "platform": set(),
    "cli": set(),
    "execution": set(),
    "events": {"execution"},
    "scheduling": {"execution", "events"},
    "reports": {"events"},
    "entry": {"cli", "execution", "events", "scheduling", "reports"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def violations(src: pathlib.Path):
    for path in sorted(src.rglob("*")):
        if path.suffix not in {".hpp", ".cpp"}:
            continue
        unit = path.relative_to(src).parts[0]
        if unit not in ALLOWED:
            yield f"{path.relative_to(src)}: unit '{unit}' is not in the layering table"
            continue
        for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
            target = included.split("/")[0]
            if "/" not in included or target in {unit, "platform", "kalu_test"}:
                continue
            if included in RECORDS and unit != "platform":
                continue
            if target not in ALLOWED[unit]:
                yield f"{path.relative_to(src)}: includes \"{included}\" ({unit} -> {target})"


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    found = list(violations(pathlib.Path(sys.argv[1])))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
