#!/usr/bin/env python3
"""The README's way of trying the Bluetooth LE reader tool, run as written: the simulated reader,
then keltrin-show-screen out of demo mode in a fresh folder that it keeps, through the drawer and
the settings to the tool, where "Find Reader" lists the reader and a pick connects it; a second
run on the same folder finds it among the recent devices.

    check_ble_try.py BIN_DIR
"""
import os
import re
import subprocess
import sys
import tempfile

bin_dir = sys.argv[1]
to_the_tool = ["--tap", "drawerButton", "--tap", "drawerEntry_settings", "--tap", "section_general",
               "--tap", "row_ble_reader_tool"]


def fail(message):
    print("FAILED:", message)
    sys.exit(1)


reader = subprocess.Popen([os.path.join(bin_dir, "keltrin-sim-ble-reader"), "--port", "0", "--not-bonded"],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
try:
    first = reader.stdout.readline()
    found = re.search(r"on (127\.0\.0\.1:\d+)", first)
    if not found:
        fail("the simulated reader did not start: " + first)
    address = found.group(1)
    environment = dict(os.environ, KELTRIN_BLE_SIMULATOR=address, QT_QPA_PLATFORM="offscreen")
    with tempfile.TemporaryDirectory() as scratch:
        folder = os.path.join(scratch, "keltrin-ble-try")

        def run(taps, picture):
            command = [os.path.join(bin_dir, "keltrin-show-screen"), "--folder", folder, "--no-demo",
                       "--pref", "CorvitagBLE=Yes", "--route", "/mode/entry_exit"] + taps + \
                      ["--grab", os.path.join(scratch, picture), "--after", str(3 + 1.2 * len(taps) / 2 + 4)]
            done = subprocess.run(command, env=environment, capture_output=True, text=True, timeout=240)
            if done.returncode != 0:
                fail(" ".join(command) + " ended with " + str(done.returncode) + "\n" + done.stderr[-3000:])
            missing = [line for line in done.stderr.splitlines() if line.startswith("Nothing to tap named")]
            if missing:
                fail("\n".join(missing))

        # A fresh folder: the tool is reached and the reader picked from the list.
        run(to_the_tool + ["--tap", "blePickerReader_0"], "picked.png")
        with open(os.path.join(folder, "prefs.json"), encoding="utf-8") as prefs:
            kept = prefs.read()
        if "previously_connected_devices" not in kept or "C0:FF:EE:00:00:01" not in kept:
            fail("the picked reader is not among the recent devices: " + kept[:2000])
        # Started again on the same folder: the recent devices offer it.
        run(to_the_tool + ["--tap", "blePickerCancel", "--tap", "bleRecentDevices", "--tap", "bleRecentDevice_0"],
            "again.png")
    print("ok")
finally:
    reader.stdin.close()
    reader.terminate()
    reader.wait(timeout=10)
