#!/usr/bin/env python3
"""Ends the program in every way it can end, with a settings change pending.

    quit_test.py --host <program built with quit_web/> --close-tool <close_window>

In each case the page (quit_web/quit_page.js) sets "quitCase" in the settings
store, whose auto-save lies far in the future, so the change reaches
settings.json only through the program's orderly end. A case passes when the
program ends with the status the case expects and settings.json holds the
change; in the cases where the page leaves and comes back, also when every
check of the page's report.json is ok and the page saw the quit request.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_host_test import (  # noqa: E402
    descendants, driver_options, host_environment, private_display, read_checks, run_program, wait_for_file)


def wait_for_log(work, text, seconds):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        with open(os.path.join(work, "host.log"), encoding="utf-8", errors="replace") as log:
            if text in log.read():
                return True
        time.sleep(0.1)
    return False


def send_signal(number):
    def act(host, work, xvfb, env):
        os.kill(host.pid, number)
    return act


def end_display(host, work, xvfb, env):
    xvfb.terminate()
    xvfb.wait()


def kill_web_process(close_tool):
    def act(host, work, xvfb, env):
        found = [pid for pid, name in descendants(host.pid) if name.startswith("WebKitWebProces")]
        if not found:
            raise RuntimeError("no web process below the program")
        for pid in found:
            os.kill(pid, signal.SIGKILL)
        if not wait_for_log(work, "stopped", 30):
            raise RuntimeError("the program did not notice that its page stopped")
        close = subprocess.run([close_tool, "LumenBrook", "1", "500"], env=env,
                               capture_output=True, text=True, timeout=60)
        if close.returncode != 3:
            raise RuntimeError("the close button did not close the window: " + (close.stdout + close.stderr).strip())
    return act


def close_until_gone(close_tool):
    """Presses the close button until the window goes away: the page has left
    the application (or is leaving it), so a press soon closes the window."""
    def act(host, work, xvfb, env):
        close = subprocess.run([close_tool, "LumenBrook", "10", "500"], env=env,
                               capture_output=True, text=True, timeout=60)
        if close.returncode != 3:
            raise RuntimeError("the close button did not close the window: " + (close.stdout + close.stderr).strip())
    return act


def quit_through_page(close_tool):
    """Presses the close button once, for the page to quit on its request;
    whether the tool still finds the window then depends on how soon the
    program ends."""
    def act(host, work, xvfb, env):
        subprocess.run([close_tool, "LumenBrook", "1", "500"], env=env, capture_output=True, text=True, timeout=60)
    return act


def page_checks(work):
    """The failures of the page's own report, and a quit request it never saw."""
    failures = []
    read_checks(os.path.join(work, "report.json"), failures)
    if not os.path.exists(os.path.join(work, "quit-seen.json")):
        failures.append("the page never saw lumenbrook:quit-requested")
    return failures


def run_case(options, name, act, expected_code, log_check, work_check=None):
    """Answers the case's failures."""
    work = tempfile.mkdtemp(prefix="lumenbrook-quit-")
    with open(os.path.join(work, "harness.json"), "w", encoding="utf-8") as out:
        json.dump({"case": name}, out)
    with private_display() as (xvfb, display):
        env = host_environment(work, display)

        def drive(host, failures):
            if act is not None:
                if not wait_for_file(os.path.join(work, "ready.json"), host, 60):
                    raise RuntimeError("the page never wrote ready.json")
                act(host, work, xvfb, env)

        failures = run_program([options.host], work, env, drive, 60, expected_code)

    try:
        with open(os.path.join(work, "data", "app.lumenbrook", "settings.json"), encoding="utf-8") as settings:
            saved = json.load(settings).get("quitCase")
    except (OSError, ValueError) as error:
        saved = f"unreadable: {error}"
    if saved != name:
        failures.append(f"settings.json holds quitCase {saved!r}, not {name!r}")
    with open(os.path.join(work, "host.log"), encoding="utf-8", errors="replace") as log_file:
        log = log_file.read()
    if log_check is not None and not log_check(log):
        failures.append("the program's output is not what the case expects")
    if work_check is not None:
        failures += work_check(work)

    print(("ok   " if not failures else "FAIL ") + name)
    if failures:
        print("--- the program's output ---\n" + log)
        print("\n".join(f"FAILED: {name}: {failure}" for failure in failures))
        print("work folder kept: " + work)
    elif not options.keep:
        shutil.rmtree(work, ignore_errors=True)
    return failures


def our_lines(log):
    return [line for line in log.splitlines() if line.startswith("LumenBrook:")]


def main():
    options = driver_options("close-tool")
    close_tool = options.close_tool

    def one_line_naming(text):
        return lambda log: len(our_lines(log)) == 1 and text in our_lines(log)[0]

    # (case, what the driver does once the page is ready, exit status, output check)
    cases = [
        # The race of two exit requests went either way; three runs catch it.
        *[("double-exit", None, 0, None)] * 3,
        ("SIGTERM", send_signal(signal.SIGTERM), 128 + signal.SIGTERM, None),
        ("SIGINT", send_signal(signal.SIGINT), 128 + signal.SIGINT, None),
        ("SIGHUP", send_signal(signal.SIGHUP), 128 + signal.SIGHUP, None),
        ("display-gone", end_display, 1, one_line_naming("connection to the display was lost")),
        ("web-process-killed", kill_web_process(close_tool), 0, one_line_naming("stopped")),
        # The page left the application: no page can take the quit request.
        ("left-for-blank", close_until_gone(close_tool), 0, None),
        # The page came back through the history, restored or loaded again.
        ("restored", quit_through_page(close_tool), 0, None, page_checks),
        # A page of the application again, after one off its scheme.
        ("back-from-blob", quit_through_page(close_tool), 0, None, page_checks),
    ]
    failures = []
    for name, act, code, log_check, *work_check in cases:
        failures += run_case(options, name, act, code, log_check, *work_check)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
