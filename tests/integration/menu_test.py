#!/usr/bin/env python3
"""Runs the menu integration page in the real program under a private Xvfb display.

    menu_test.py --host <program built with menu_web/> --close-tool <close_window>

The page checks that menu actions sent through the host reach its menu model
as "lumenbrook:menu-action" and run what a click in its menu bar runs, then
writes menu-report.json and ready.json. The driver then presses the close
button once: the test passes when the page saw the quit request, the menu
model's exit flow ended the program with code 0, and every check is ok.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_host_test import finish, start_xvfb, wait_for_file  # noqa: E402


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
    env = dict(os.environ, DISPLAY=display, NO_AT_BRIDGE="1",
               XDG_DATA_HOME=os.path.join(work, "data"), XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_CACHE_HOME=os.path.join(work, "cache"))
    env.pop("WAYLAND_DISPLAY", None)
    failures = []
    with open(os.path.join(work, "host.log"), "wb") as log:
        host = subprocess.Popen([options.host], cwd=work, env=env, stdin=subprocess.PIPE, stdout=log,
                                stderr=subprocess.STDOUT)
        threading.Thread(target=pass_menu_activations, args=(work, host), daemon=True).start()
        try:
            if not wait_for_file(os.path.join(work, "ready.json"), host, 60):
                failures.append("the page never wrote ready.json")
            else:
                # Whether the tool still finds the window depends on how soon
                # the program ends; what counts is checked below.
                close = subprocess.run([options.close_tool, "LumenBrook", "1", "500"], env=env,
                                       capture_output=True, text=True, timeout=60)
                print((close.stdout + close.stderr).strip())
            code = host.wait(timeout=30)
            if code != 0:
                failures.append(f"the program exited with {code}, not 0")
        except subprocess.TimeoutExpired:
            host.kill()
            host.wait()
            failures.append("the program did not end after the quit request")

    if not os.path.exists(os.path.join(work, "quit-seen.json")):
        failures.append("the page never saw lumenbrook:quit-requested")
    report_path = os.path.join(work, "menu-report.json")
    if not os.path.exists(report_path):
        failures.append("no menu-report.json")
    else:
        with open(report_path, encoding="utf-8") as report_file:
            for check in json.load(report_file)["checks"]:
                mark = "ok  " if check["ok"] else "FAIL"
                print(f"{mark} {check['name']}" + ("" if check["ok"] else f"\n     {check['detail']}"))
                if not check["ok"]:
                    failures.append(check["name"])
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--close-tool", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    options = parser.parse_args()
    options.host = os.path.abspath(options.host)
    options.close_tool = os.path.abspath(options.close_tool)

    work = tempfile.mkdtemp(prefix="lumenbrook-menu-")
    xvfb, display = start_xvfb()
    try:
        failures = run(options, work, display)
    finally:
        xvfb.terminate()
        xvfb.wait()

    return finish(failures, work, options.keep)


if __name__ == "__main__":
    sys.exit(main())
