#!/usr/bin/env python3
"""The launcher of the test groups (cmake/run_test_group.sh), run on fake test programs: small
shell scripts that print what a test binary prints, exit as it would and count their runs.

A run whose leak check ended with the checker's tracer crashing after every case had passed is
made once more, and only once; a run whose cases failed or whose check reported leaks never is.
The group's result is the status of its (last) run. The output is copied as the program wrote it,
a NUL byte and what follows it included, and a notice of the launcher's stands on a line of its
own even after output that did not end its last line. A group that hangs until ctest stops it at
its timeout has its lines in ctest's log and leaves no file behind.

    check_test_launcher.py LAUNCHER CTEST
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile
import textwrap

launcher, ctest = os.path.abspath(sys.argv[1]), sys.argv[2]
failures = []

PASSED = ["[==========] 2 tests from 1 test suite ran. (12 ms total)", "[  PASSED  ] 2 tests."]
ONE_FAILED = ["[==========] 2 tests from 1 test suite ran. (12 ms total)", "[  PASSED  ] 1 test.",
              "[  FAILED  ] 1 test, listed below:", "[  FAILED  ] Suite.Second", "", " 1 FAILED TEST"]
TRACER_CRASHED = ["Tracer caught signal 11: addr=0x7f0000001000 pc=0x7f0000002000 sp=0x7f0000003000",
                  "==4242==LeakSanitizer has encountered a fatal error."]
LEAKS = ["", "=================================================================",
         "==4242==ERROR: LeakSanitizer: detected memory leaks", "",
         "Direct leak of 64 byte(s) in 1 object(s) allocated from:", "    #0 0x4a0b1c in malloc",
         "SUMMARY: AddressSanitizer: 64 byte(s) leaked in 1 allocation(s)."]
CASES = ["[----------] 2 tests from Suite", "[ RUN      ] Suite.First", "[       OK ] Suite.First (5 ms)",
         "[ RUN      ] Suite.Second"]
SECOND_FAILED = ["suite_test.cpp:12: Failure", "[  FAILED  ] Suite.Second (6 ms)"]
SECOND_OK = ["[       OK ] Suite.Second (6 ms)"]
# Printed without a new line after it.
NO_END = "the last words, without an end of line"
# A line that holds a NUL byte, as a test that prints a binary buffer writes one.
WITH_NUL = "the text before a NUL\0and the text after it"


def fake_program(folder, name, runs):
    """A program whose n-th run prints runs[n][0] (standard output and error interleaved) and
    exits with runs[n][1]; runs past the last repeat it. It counts its runs in NAME.runs."""
    path = os.path.join(folder, name)
    script = ["#!/bin/sh", 'count=$(cat "$0.runs" 2>/dev/null || echo 0)', "count=$((count + 1))",
              'echo "$count" > "$0.runs"', 'case "$count" in']
    for index, (lines, status) in enumerate(runs):
        pattern = "*" if index == len(runs) - 1 else str(index + 1)
        script.append("  %s)" % pattern)
        for number, line in enumerate(lines):
            # Every other line on standard error, as the sanitizers and Qt write theirs; a NUL
            # byte as printf writes it from its format.
            parts = line.split("\0")
            script.append("    printf '%s%s' %s%s" % ("%s\\000" * (len(parts) - 1) + "%s",
                                                    "" if line == NO_END else "\\n",
                                                    " ".join(shlex.quote(part) for part in parts),
                                                    " >&2" if number % 2 else ""))
        script.append("    exit %d ;;" % status)
    script.append("esac")
    with open(path, "w", encoding="utf-8") as out:
        out.write("\n".join(script) + "\n")
    os.chmod(path, 0o755)
    return path


def check(name, condition, detail=""):
    if not condition:
        failures.append(name + (": " + detail if detail else ""))


# name, the runs the fake makes (output, status), how many runs the launcher makes, its status.
GROUPS = [
    ("every case passed", [(CASES + SECOND_OK + PASSED, 0)], 1, 0),
    ("a case failed", [(CASES + SECOND_FAILED + ONE_FAILED, 1)], 1, 1),
    ("a case failed and the tracer crashed", [(CASES + SECOND_FAILED + ONE_FAILED + TRACER_CRASHED, 1)], 1, 1),
    ("leaks were reported and the tracer crashed", [(CASES + SECOND_OK + PASSED + LEAKS + TRACER_CRASHED, 1)], 1, 1),
    ("the tracer crashed before every case had run", [(CASES[:2] + TRACER_CRASHED, 1)], 1, 1),
    ("the tracer crashed after every case passed",
     [(CASES + SECOND_OK + PASSED + TRACER_CRASHED, 1), (CASES + SECOND_OK + PASSED, 0)], 2, 0),
    ("the tracer crashed in both runs",
     [(CASES + SECOND_OK + PASSED + TRACER_CRASHED, 1), (CASES + SECOND_OK + PASSED + TRACER_CRASHED, 2),
      (CASES + SECOND_OK + PASSED, 0)], 2, 2),
    ("the program crashed", [(CASES, 139)], 1, 139),
    ("the program ended its output without a new line", [(CASES + SECOND_OK + PASSED + [NO_END], 3)], 1, 3),
    ("the tracer crashed after output without a new line",
     [(CASES + SECOND_OK + PASSED + TRACER_CRASHED + [NO_END], 1), (CASES + SECOND_OK + PASSED, 0)], 2, 0),
    ("a line holds a NUL byte", [(CASES[:2] + [WITH_NUL] + CASES[2:] + SECOND_OK + PASSED, 0)], 1, 0),
]

with tempfile.TemporaryDirectory() as scratch:
    for index, (name, runs, expected_runs, expected_status) in enumerate(GROUPS):
        program = fake_program(scratch, "group%d" % index, runs)
        # One stream, as ctest reads it.
        try:
            done = subprocess.run([launcher, program, "--gtest_filter=Suite.*"], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=60)
        except subprocess.TimeoutExpired:
            check(name, False, "the launcher did not end within a minute")
            continue
        with open(program + ".runs", encoding="utf-8") as counted:
            made = int(counted.read())
        check(name, made == expected_runs, "run %d times, not %d" % (made, expected_runs))
        check(name, done.returncode == expected_status,
              "the launcher ended with %d, not %d" % (done.returncode, expected_status))
        # Every run's output, in order, as the program wrote it.
        output = done.stdout.decode()
        last = -1
        expected_lines = [line for lines, _ in runs[:expected_runs] for line in lines]
        for line in expected_lines:
            at = output.find(line, last + 1)
            if at <= last:
                check(name, False, "the output lacks %r in its place:\n%s" % (line, output))
                break
            last = at
        check(name, output.endswith(NO_END) == (runs[-1][0][-1] == NO_END),
              "the last line is not as the program left it: %r" % output[-40:])
        for notice in re.finditer("run_test_group: ", output):
            check(name, notice.start() == 0 or output[notice.start() - 1] == "\n",
                  "a notice shares a line with the program's output: %r" % output[notice.start() - 40:])

    # A group that hangs: ctest stops it at its timeout. Its lines are in the log, and neither a
    # file nor a process of the run is left.
    hanging = os.path.join(scratch, "hanging")
    with open(hanging, "w", encoding="utf-8") as out:
        out.write(textwrap.dedent("""\
            #!/bin/sh
            printf '%s\\n' '[ RUN      ] Suite.Hangs'
            printf '%s\\n' 'waiting for an answer that never comes' >&2
            echo $$ > "$0.pid"
            exec sleep 300
            """))
    os.chmod(hanging, 0o755)
    project = os.path.join(scratch, "project")
    temporary = os.path.join(scratch, "tmp")
    os.makedirs(project)
    os.makedirs(temporary)
    with open(os.path.join(project, "CTestTestfile.cmake"), "w", encoding="utf-8") as out:
        out.write('add_test(hangs "%s" "%s")\nset_tests_properties(hangs PROPERTIES TIMEOUT 4)\n' % (launcher, hanging))
    before = set(os.listdir(project))
    done = subprocess.run([ctest, "--test-dir", project, "--output-on-failure"], capture_output=True, timeout=120,
                          env=dict(os.environ, TMPDIR=temporary))
    log = done.stdout.decode() + done.stderr.decode()
    name = "a group that hangs"
    check(name, "Timeout" in log, "ctest did not stop it:\n" + log)
    check(name, "[ RUN      ] Suite.Hangs" in log and "waiting for an answer that never comes" in log,
          "its lines are not in the log:\n" + log)
    check(name, os.listdir(temporary) == [], "files left behind: %s" % os.listdir(temporary))
    left = sorted(set(os.listdir(project)) - before - {"Testing"})
    check(name, left == [], "files left behind: %s" % left)
    try:
        with open(hanging + ".pid", encoding="utf-8") as pid_file:
            pid = int(pid_file.read())
        with open("/proc/%d/stat" % pid, encoding="utf-8") as stat:
            running = stat.read().split(") ")[-1][0] not in "ZX"
    except FileNotFoundError:
        pid, running = None, False
    if running:
        failures.append(name + ": its program still runs")
        os.kill(pid, 9)

for failure in failures:
    print("FAILED:", failure)
if failures:
    sys.exit(1)
print("ok")
