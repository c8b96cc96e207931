#!/usr/bin/env python3
"""Walks the program for as long as asked: the exploration test's walks (keltrin_exploration_tests)
one after the other, each reader and orientation in turn, each with the next seed, until the time
is up; then a summary of all of them: steps, screens reached, rules checked, and each broken rule
with the command that replays its walk.

    explore.py BINARY SECONDS SEED SETUPS [WALK_SECONDS]

SETUPS is "all" or a comma-separated list of readers (demo, login, lock, deferred, questionnaire,
auto, tour, setup), each optionally with its orientation (demo_portrait). A walk lasts WALK_SECONDS (300 by
default) or what is left of the time. Exit status 0 when every rule held in every walk.
"""
import os
import re
import subprocess
import sys
import time

READERS = ["demo", "login", "lock", "deferred", "questionnaire", "auto", "tour", "setup"]
SUMMARY = re.compile(r"^explore summary (\S+) seed (\d+): (\d+) steps, (\d+) screens reached \((.*)\); checks made: (.*)$")


def walks(setups):
    names = READERS if setups == "all" else [name.strip() for name in setups.split(",") if name.strip()]
    for name in names:
        if "_" in name:
            yield name
        else:
            yield name + "_landscape"
            yield name + "_portrait"


def main():
    binary, seconds, seed, setups = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    walk_seconds = int(sys.argv[5]) if len(sys.argv) > 5 else 300
    order = list(walks(setups))
    if not order:
        print("explore: no set-ups named", file=sys.stderr)
        return 2
    started = time.monotonic()
    steps, screens, checks, failures, runs = 0, set(), {}, [], 0
    while True:
        left = seconds - (time.monotonic() - started)
        if left <= 5 and runs > 0:
            break
        walk = order[runs % len(order)]
        walk_seed = seed + runs
        runs += 1
        environment = dict(os.environ, QT_QPA_PLATFORM=os.environ.get("QT_QPA_PLATFORM", "offscreen"),
                           KELTRIN_EXPLORE_SEED=str(walk_seed), KELTRIN_EXPLORE_KEEP_GOING="1",
                           KELTRIN_EXPLORE_SECONDS=str(max(10, int(min(walk_seconds, left)))))
        command = [binary, f"--gtest_filter=Readers/ExploreTest.Walk/{walk}"]
        print(f"explore: walk {runs}: {walk} seed {walk_seed}", flush=True)
        process = subprocess.run(command, env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 text=True, errors="replace")
        output = process.stdout
        summary = None
        for line in output.splitlines():
            found = SUMMARY.match(line)
            if found:
                summary = found
        if summary:
            steps += int(summary.group(3))
            screens.update(name for name in summary.group(5).split(", ") if name)
            for check in summary.group(6).split(", "):
                if ":" in check:
                    rule, count = check.rsplit(":", 1)
                    checks[rule.strip()] = checks.get(rule.strip(), 0) + int(count)
        if process.returncode != 0:
            broken = [line[len("explore finding: "):] for line in output.splitlines() if line.startswith("explore finding: ")]
            reason = "; ".join(broken) if broken else f"exit status {process.returncode} (a crash or a sanitizer's report: the last steps below)"
            failures.append((walk, walk_seed, reason))
            tail = [line for line in output.splitlines() if line.startswith("[explore ")][-15:]
            print(f"explore: {walk} seed {walk_seed} FAILED: {reason}", flush=True)
            print("\n".join(tail), flush=True)
            print(f"  replay: KELTRIN_EXPLORE_KEEP_GOING=1 KELTRIN_EXPLORE_SEED={walk_seed} KELTRIN_EXPLORE_SECONDS={walk_seconds} {' '.join(command)}", flush=True)
    print()
    print(f"explore: {runs} walks, {steps} steps, {len(screens)} screens reached: {', '.join(sorted(screens))}")
    print("explore: rules checked: " + ", ".join(f"{rule} {count}" for rule, count in sorted(checks.items())))
    if failures:
        print(f"explore: {len(failures)} walk(s) broke a rule:")
        for walk, walk_seed, reason in failures:
            print(f"  {walk} seed {walk_seed}: {reason}")
        return 1
    print("explore: every rule held")
    return 0


if __name__ == "__main__":
    sys.exit(main())
