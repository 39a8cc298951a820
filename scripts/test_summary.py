#!/usr/bin/env python3
"""Says what a test suite left out, from the JUnit file ctest wrote for it.

    scripts/test_summary.py SUITE JUNIT_FILE

ctest counts a skipped case apart from the passed ones, but its closing line
("100% tests passed") says nothing of them. This prints how many real-file
cases (those that read ../shared/testdata/las beside the clone; each says so
in a line that starts with "real-file case: ") ran and how many were skipped,
with the reasons, then every other skipped case with its reason.
"""
import collections
import sys
import xml.etree.ElementTree as ElementTree

MARK = "real-file case: "


def skip_reason(out):
    """The reason a skipped case gives: its line saying the real files are
    absent, GoogleTest's message after "Skipped", or a script's "SKIP:"."""
    lines = out.splitlines()
    for line in lines:
        if line.startswith(MARK) and line.endswith(" is absent"):
            return line[len(MARK):]
    for k, line in enumerate(lines):
        if line.endswith(": Skipped") and k + 1 < len(lines) and lines[k + 1].strip():
            return lines[k + 1].strip()
        if line.startswith("SKIP: "):
            return line[len("SKIP: "):]
    return "no reason given"


def reasons(counter):
    if len(counter) == 1:
        return next(iter(counter))
    return "; ".join(f"{n} {reason}" for reason, n in counter.most_common())


def main():
    suite, junit = sys.argv[1], sys.argv[2]
    real_ran = 0
    real_skipped = collections.Counter()
    other_skipped = []
    for case in ElementTree.parse(junit).getroot().iter("testcase"):
        out = case.findtext("system-out") or ""
        real = any(line.startswith(MARK) for line in out.splitlines())
        skipped = case.get("status") == "notrun"
        if real and not skipped:
            real_ran += 1
        elif real:
            real_skipped[skip_reason(out)] += 1
        elif skipped:
            other_skipped.append((case.get("name"), skip_reason(out)))
    line = f"{suite}: real-file cases: {real_ran} ran, {sum(real_skipped.values())} skipped"
    if real_skipped:
        line += ": " + reasons(real_skipped)
    print(line)
    if other_skipped:
        print(f"{suite}: other cases skipped: {len(other_skipped)}")
        for name, reason in other_skipped:
            print(f"  {name}: {reason}")


if __name__ == "__main__":
    main()
