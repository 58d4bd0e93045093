#!/usr/bin/env python3
"""Counts the test cases in a folder of GoogleTest XML reports.

Usage: gtest-summary.py LABEL FOLDER [--ci]

Prints one line "LABEL: N cases passed, N failed, N skipped (N programs
reported)", then every skipped case with the reason the test gave. With --ci
a skip whose reason says the test's environment is incomplete (no display, a
peer program or package missing, no ../shared folder, files that were not
generated) is an environment fault: such skips are listed apart and the exit
status is 1. Skips for reasons that hold on any machine (a processor without
an extension, a behaviour only one platform has) stay skips.

Exit status: 0, or 1 with --ci when an environment fault was seen, or 2 when
the folder holds no report at all.
"""
import os
import re
import sys
import xml.etree.ElementTree as ET

# Reasons that name a missing part of the test machine. Matched
# case-insensitively against the skip message.
ENVIRONMENT = re.compile(
    r"not installed|is missing|could not start|did not start|missing |not available|unavailable|no xvfb|no x display|no display|"
    r"display is not set|display unset|needs an x server|not built|not found|no fixtures|no case file|"
    r"not generated|no reference|no logo reference|no test fonts|python3|no gl window|"
    r"no opengl context|\.\./shared|shared folder|vectors? (folder|directory)",
    re.IGNORECASE)
# Reasons that hold on a complete machine, even when they also match above.
LEGITIMATE = re.compile(
    r"processor without|this processor has no|accept queue|velmo_wine_xinput|only where|"
    r"addresssanitizer build|test hooks not compiled|host clipboard does not keep|did not receive sent input|"
    r"input context|ipv6 loopback|loopback address other than|only in the test prefix|"
    r"composition only|ml-kem|"
    # The vector sets under ../shared/vectors/ are optional: a machine's
    # ../shared may come without them (its README says tests skip then).
    r"acvp vectors|wycheproof vectors",
    re.IGNORECASE)


def cases(folder):
    """Yields (program, name, state, message) for every test case reported."""
    for root, _, files in os.walk(folder):
        for f in sorted(files):
            if not f.endswith(".xml"):
                continue
            program = f[:-4]
            try:
                tree = ET.parse(os.path.join(root, f))
            except ET.ParseError as e:
                yield program, "(report)", "failed", "unreadable XML report: %s" % e
                continue
            for tc in tree.iter("testcase"):
                name = "%s.%s" % (tc.get("classname", "?"), tc.get("name", "?"))
                if tc.get("status") == "notrun" or tc.get("result") == "suppressed":
                    continue  # DISABLED_ cases
                failure = tc.find("failure")
                if failure is None:
                    failure = tc.find("error")
                skipped = tc.find("skipped")
                if failure is not None:
                    first = (failure.get("message") or "").splitlines()
                    yield program, name, "failed", first[0] if first else ""
                elif skipped is not None or tc.get("result") == "skipped":
                    message = ""
                    if skipped is not None:
                        message = skipped.get("message") or (skipped.text or "")
                    # gtest puts "file:line\nreason" into the message.
                    lines = [l.strip() for l in message.splitlines() if l.strip()]
                    reason = lines[-1] if lines else "(no reason given)"
                    yield program, name, "skipped", reason
                else:
                    yield program, name, "passed", ""


def main():
    args = [a for a in sys.argv[1:] if a != "--ci"]
    ci = "--ci" in sys.argv[1:]
    if len(args) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    label, folder = args
    counts = {"passed": 0, "failed": 0, "skipped": 0}
    programs = set()
    skips = []
    faults = []
    if os.path.isdir(folder):
        for program, name, state, message in cases(folder):
            programs.add(program)
            counts[state] += 1
            if state == "skipped":
                fault = ci and ENVIRONMENT.search(message) and not LEGITIMATE.search(message)
                (faults if fault else skips).append((program, name, message))
    print("%s: %d cases passed, %d failed, %d skipped (%d programs reported)" %
          (label, counts["passed"], counts["failed"], counts["skipped"], len(programs)))
    for program, name, message in skips:
        print("  skipped %s (%s): %s" % (name, program, message))
    for program, name, message in faults:
        print("  ENVIRONMENT FAULT %s (%s): %s" % (name, program, message))
    if not programs:
        return 2
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
