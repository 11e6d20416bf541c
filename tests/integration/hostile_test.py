#!/usr/bin/env python3
"""Runs the hostile test's program under a private Xvfb display.

    hostile_test.py --host <program built with hostile_web/ and hostile_web_process.cpp>

The page (hostile_web/hostile_page.js) attacks the host from the page and from
its web process and writes report-1.json and report-2.json. Then, with 64 line
readers of the second document open, this driver ends the web process and
checks that the host closes their files and keeps running. It passes when
every check of both reports is ok and the readers' files are closed.
"""
import json
import os
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_host_test import (  # noqa: E402
    check_reports, descendants, driver_options, finish, host_environment, private_display, run_program, wait_for_file)


def open_count(pid, path):
    """How many descriptors of process `pid` name the file `path`."""
    count = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") == path:
                count += 1
        except OSError:
            pass
    return count


def wait_until(predicate, seconds):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


def main():
    options = driver_options()

    work = tempfile.mkdtemp(prefix="lumenbrook-hostile-")
    fonts = os.path.join(work, "data", "fonts")
    os.makedirs(fonts)
    # No application here may open an address: the shell plug-in's opener
    # finds no handler.
    os.makedirs(os.path.join(work, "no-apps"))
    lines_file = os.path.join(fonts, "lines.txt")
    with open(lines_file, "w", encoding="utf-8") as out:
        out.writelines(f"line {i}\n" for i in range(3000))
    big_file = os.path.join(work, "big.bin")
    with open(big_file, "wb") as out:
        out.write(b"\x5a" * (1 << 20))
    text_file = os.path.join(fonts, "text.txt")
    with open(text_file, "w", encoding="utf-8") as out:
        out.write("a" * 30000)
    big_text_file = os.path.join(fonts, "big.txt")
    with open(big_text_file, "w", encoding="utf-8") as out:
        out.write("a" * (9 << 20))
    hundred_files = []
    for name in ("hundred-1.bin", "hundred-2.bin"):
        hundred_files.append(os.path.join(work, name))
        with open(hundred_files[-1], "wb") as out:
            out.truncate(100 * 1000 * 1000)
    with open(os.path.join(work, "harness.json"), "w", encoding="utf-8") as out:
        json.dump({"linesFile": lines_file, "bigFile": big_file, "textFile": text_file, "bigTextFile": big_text_file,
                   "hundredFiles": hundred_files}, out)

    def drive(host, failures):
        if not wait_for_file(os.path.join(work, "report-2.json"), host, 120):
            failures.append("the page never wrote report-2.json")
        elif not wait_until(lambda: open_count(host.pid, lines_file) == 64, 10):
            failures.append(f"{open_count(host.pid, lines_file)} line readers open, not 64")
        else:
            web = [pid for pid, name in descendants(host.pid) if name.startswith("WebKitWebProces")]
            if not web:
                failures.append("no web process found")
            for pid in web:
                os.kill(pid, signal.SIGKILL)
            if not wait_until(lambda: open_count(host.pid, lines_file) == 0, 10):
                failures.append(f"{open_count(host.pid, lines_file)} line readers still open after the web process ended")
            elif host.poll() is not None:
                failures.append(f"the program ended with {host.returncode} after its web process")
            else:
                print("ok   the host closes a page's line readers when its web process ends, and runs on")

    with private_display() as (_, display):
        env = host_environment(work, display, XDG_DATA_DIRS=os.path.join(work, "no-apps"))
        failures = run_program([options.host], work, env, drive, 30, expected_code=None)
    check_reports(work, (1, 2), failures)

    return finish(failures, work, options.keep)


if __name__ == "__main__":
    sys.exit(main())
