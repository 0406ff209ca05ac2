#!/usr/bin/env python3
"""Writes a recorded fuzz run into docs/fuzzing.md.

A run of some targets replaces those targets' rows and keeps the others,
each row naming the run that gave it, so one long run can be finished
target by target. A run no row names any more leaves the list of runs.

Usage: fuzz_record.py DOC RUN_TEXT ROW...
  RUN_TEXT  one line saying when, where and how the run went
  ROW       target|inputs|rate|coverage|corpus|findings|result
"""
import re
import sys

HEADER = """# Fuzzing

Written by `tools/fuzz.sh --record`. Each row is one target's figures from
the run it names below; a run of some targets replaces their rows only.

Coverage is libFuzzer's count of the code edges reached, leaving out what
`fuzz/coverage_ignore.txt` names at the run's commit (the board stand-in under
`platform/`; after cc708da also the test peers and rigs); the corpus is the
inputs kept, seeds included; findings are the crash, leak and time-out inputs
the run left in `build/fuzz/artifacts/`.

| target | inputs | inputs a second | coverage | corpus (inputs/bytes) | findings | result | run |
|---|---|---|---|---|---|---|---|
"""

ROW = re.compile(r"^\| `([^`]+)` \|(.*)\|\s*$")
RUN = re.compile(r"^(\d+)\. (.*)$")


def read_doc(path):
    """The rows (target -> list of cells) and runs (number -> text) of a doc."""
    rows, runs, in_runs = {}, {}, False
    try:
        lines = open(path, encoding="utf-8").read().splitlines()
    except FileNotFoundError:
        return rows, runs
    for line in lines:
        if line.startswith("## Runs"):
            in_runs = True
            continue
        row = ROW.match(line)
        if row and not in_runs:
            cells = [c.strip() for c in row.group(2).split("|")]
            # A table written before rows named their run has no run cell.
            if len(cells) == 6:
                cells.append("-")
            rows[row.group(1)] = cells[:7]
            continue
        run = RUN.match(line)
        if run and in_runs:
            runs[int(run.group(1))] = run.group(2)
    return rows, runs


def merged(rows, runs, run_text, new_rows):
    """Rows and runs once a run of new_rows is added; runs renumbered from 1."""
    number = max(runs, default=0) + 1
    runs = dict(runs)
    runs[number] = run_text
    rows = dict(rows)
    for line in new_rows:
        cells = line.split("|")
        if len(cells) != 7:
            raise ValueError(f"a row needs 7 fields: {line!r}")
        target, figures = cells[0], [c or "-" for c in cells[1:]]
        rows[target] = figures + [str(number)]
    named = sorted({int(r[6]) for r in rows.values() if r[6].isdigit()})
    renumber = {old: new for new, old in enumerate(named, start=1)}
    for cells in rows.values():
        if cells[6].isdigit():
            cells[6] = str(renumber[int(cells[6])])
    return rows, {renumber[n]: runs[n] for n in named}


def write_doc(path, rows, runs):
    with open(path, "w", encoding="utf-8") as out:
        out.write(HEADER)
        for target, cells in rows.items():
            out.write(f"| `{target}` | " + " | ".join(cells) + " |\n")
        out.write("\n## Runs\n\n")
        for number in sorted(runs):
            out.write(f"{number}. {runs[number]}\n")


def main(argv):
    if len(argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    path, run_text, new_rows = argv[1], argv[2], argv[3:]
    rows, runs = read_doc(path)
    rows, runs = merged(rows, runs, run_text, new_rows)
    write_doc(path, rows, runs)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
