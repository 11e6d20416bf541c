#!/usr/bin/env python3
"""Runs the menu integration page in the real program under a private Xvfb display.

    menu_test.py --host <program built with menu_web/> --close-tool <close_window>

The page checks that menu actions sent through the host reach its menu model
as "lumenbrook:menu-action" and run what a click in its menu bar runs, then
writes menu-report.json and ready.json. The driver then presses the close
button once: the test passes when the page saw the quit request, the menu
model's exit flow ended the program with code 0, and every check is ok.
"""
import os
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_host_test import (  # noqa: E402
    driver_options, finish, host_environment, private_display, read_checks, run_program, wait_for_file)


def pass_menu_activations(work, host):
    """Hands the ids the page asks for to the program, as a native menu would."""
    request = os.path.join(work, "menu-activate.txt")
    if not wait_for_file(request, host, 60):
        return
    # save_file renames a whole file into place, so it is complete once seen.
    with open(request, encoding="utf-8") as ids:
        host.stdin.write(ids.read().encode())
    host.stdin.flush()


def run(options, work, display):
    env = host_environment(work, display)

    def drive(host, failures):
        threading.Thread(target=pass_menu_activations, args=(work, host), daemon=True).start()
        if not wait_for_file(os.path.join(work, "ready.json"), host, 60):
            failures.append("the page never wrote ready.json")
            return
        # Whether the tool still finds the window depends on how soon the
        # program ends; what counts is checked below.
        close = subprocess.run([options.close_tool, "LumenBrook", "1", "500"], env=env,
                               capture_output=True, text=True, timeout=60)
        print((close.stdout + close.stderr).strip())

    failures = run_program([options.host], work, env, drive, 30, stdin=subprocess.PIPE)
    if not os.path.exists(os.path.join(work, "quit-seen.json")):
        failures.append("the page never saw lumenbrook:quit-requested")
    read_checks(os.path.join(work, "menu-report.json"), failures)
    return failures


def main():
    options = driver_options("close-tool")

    work = tempfile.mkdtemp(prefix="lumenbrook-menu-")
    with private_display() as (_, display):
        failures = run(options, work, display)

    return finish(failures, work, options.keep)


if __name__ == "__main__":
    sys.exit(main())
