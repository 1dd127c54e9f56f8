#!/usr/bin/env python3
"""Runs one test program built against GoogleTest and the same sources built
against the runner's GoogleTest front, and compares the verdict of every
test (passed, failed, skipped) and whether the run failed.

Both write a JUnit document through GoogleTest's own flag,
--gtest_output=xml:PATH, which is what CI scripts pass.

Usage: compare_verdicts.py GTEST_PROGRAM FRONT_PROGRAM [ARGUMENT ...]
       compare_verdicts.py --missing SAMPLES_DIR
"""
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree


def verdicts(xml_path):
    """{'Suite.Name': verdict} from a JUnit document."""
    result = {}
    for case in ElementTree.parse(xml_path).getroot().iter("testcase"):
        class_name = case.get("classname", "")
        name = case.get("name", "")
        full = f"{class_name}.{name}" if class_name else name
        if case.find("failure") is not None or case.find("error") is not None:
            verdict = "failed"
        elif case.find("skipped") is not None or case.get("status") == "notrun":
            verdict = "skipped"
        else:
            verdict = "passed"
        result[full] = verdict
    return result


def run(program, arguments, xml_path):
    completed = subprocess.run([program, f"--gtest_output=xml:{xml_path}", *arguments],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    return completed.returncode, completed.stdout.decode("utf-8", "replace")


def main(argv):
    if len(argv) >= 2 and argv[1] == "--missing":
        reason = (f"GoogleTest's samples are not in {argv[2]}: "
                  "install Debian's googletest package")
        if os.environ.get("KALU_REQUIRE_TOOLS") == "1":
            print(f"error: {reason}", file=sys.stderr)
            return 1
        print(f"SKIPPED: {reason}", file=sys.stderr)
        return 77
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    gtest_program, front_program, arguments = argv[1], argv[2], argv[3:]
    with tempfile.TemporaryDirectory() as work:
        gtest_status, gtest_output = run(gtest_program, arguments, os.path.join(work, "gtest.xml"))
        front_status, front_output = run(front_program, arguments, os.path.join(work, "front.xml"))
        problems = []
        expected = {}
        actual = {}
        for label, path, output in [("GoogleTest", "gtest.xml", gtest_output),
                                    ("front", "front.xml", front_output)]:
            if not os.path.exists(os.path.join(work, path)):
                problems.append(f"the {label} build wrote no report; its output:\n{output}")
        if not problems:
            expected = verdicts(os.path.join(work, "gtest.xml"))
            actual = verdicts(os.path.join(work, "front.xml"))
            if not expected:
                problems.append("the GoogleTest build reported no test")
            for name in sorted(expected.keys() | actual.keys()):
                want = expected.get(name, "absent")
                got = actual.get(name, "absent")
                if want != got:
                    problems.append(f"{name}: {want} under GoogleTest, {got} under the front")
        if (gtest_status == 0) != (front_status == 0):
            problems.append(f"exit status {gtest_status} under GoogleTest, {front_status} under the front")
    print(f"{len(expected)} tests; exit status {gtest_status} under GoogleTest, "
          f"{front_status} under the front")
    for name in sorted(expected):
        print(f"  {name}: {expected[name]}")
    if problems:
        print("verdicts differ:", *problems, sep="\n  ")
        print("-- front output --", front_output, sep="\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
