#!/usr/bin/env python3
"""Answers the program's native dialogs with the keyboard under Xvfb.

    dialog_test.py --host <program built with dialog_web/>

The page (dialog_web/dialog_page.js) opens the dialogs and writes where it is;
this driver picks Pictures/red.png in the open dialog by typing its path,
then, with a message box and a save dialog open at once, types a save path
and presses OK; last it closes the box of the page's alert. It passes when every check of the page's report is ok, the
program exits with 0, and "settings.json" remembers both folders.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_host_test import (  # noqa: E402
    driver_options, finish, host_environment, private_display, read_checks, run_program, wait_for_file)

# A 1 x 1 PNG.
RED_PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010802000000907753de"
    "0000000c49444154789c63f8cfc0000003010100c9fe92ef0000000049454e44ae426082")


class Keyboard:
    def __init__(self, env):
        self.env = env

    def run(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=30)

    def window(self, title, seconds=30):
        """The visible window with exactly this title, waiting for it."""
        until = time.monotonic() + seconds
        while time.monotonic() < until:
            found = self.run("search", "--onlyvisible", "--name", f"^{title}$").stdout.split()
            if found:
                return found[0]
            time.sleep(0.1)
        raise RuntimeError(f"no window {title!r} appeared")

    def focus(self, window):
        for _ in range(50):
            if self.run("windowfocus", "--sync", window).returncode == 0:
                time.sleep(0.2)
                return
            time.sleep(0.1)
        raise RuntimeError(f"window {window} took no focus")

    def type_path(self, window, path, select_first):
        self.focus(window)
        self.run("key", "--clearmodifiers", select_first)
        time.sleep(0.3)
        self.run("type", "--delay", "15", path)
        time.sleep(0.3)
        self.run("key", "Return")


def drive(work, keyboard, host, failures):
    pictures = os.path.join(work, "Pictures")

    def reached(name):
        if not wait_for_file(os.path.join(work, name), host, 60):
            raise RuntimeError(f"the page never wrote {name}")

    reached("open-shown.json")
    keyboard.type_path(keyboard.window("Open Image"), os.path.join(pictures, "red.png"), "ctrl+l")

    reached("two-shown.json")
    save, box = keyboard.window("Save"), keyboard.window("First box")
    open_now = keyboard.run("search", "--onlyvisible", "--name", "^(Save|First box)$").stdout.split()
    if not {save, box} <= set(open_now):
        failures.append("the save dialog and the message box were not open at once")
    keyboard.type_path(save, os.path.join(work, "saved", "out.png"), "ctrl+a")
    reached("save-answered.json")
    keyboard.focus(box)
    keyboard.run("key", "Return")

    reached("alert-shown.json")
    keyboard.focus(keyboard.window("LumenBrook dialog test page"))
    keyboard.run("key", "Return")


def main():
    options = driver_options()

    work = tempfile.mkdtemp(prefix="lumenbrook-dialogs-")
    for folder in ("Pictures", "saved", "home"):
        os.mkdir(os.path.join(work, folder))
    with open(os.path.join(work, "Pictures", "red.png"), "wb") as out:
        out.write(RED_PNG)
    with open(os.path.join(work, "harness.json"), "w", encoding="utf-8") as out:
        json.dump({"pictures": os.path.join(work, "Pictures"), "savePath": os.path.join(work, "saved", "out.png")}, out)

    with private_display() as (_, display):
        env = host_environment(work, display, unset=("XDG_PICTURES_DIR",), GTK_USE_PORTAL="0",
                               HOME=os.path.join(work, "home"))
        failures = run_program([options.host], work, env,
                               lambda host, failures: drive(work, Keyboard(env), host, failures), 60)
    read_checks(os.path.join(work, "report.json"), failures)

    settings_path = os.path.join(work, "data", "app.lumenbrook", "settings.json")
    expected = {"lastOpenDirectory": os.path.join(work, "Pictures"), "lastSaveDirectory": os.path.join(work, "saved")}
    try:
        with open(settings_path, encoding="utf-8") as settings_file:
            remembered = json.load(settings_file).get("filesystem")
    except (OSError, ValueError) as error:
        remembered = f"unreadable: {error}"
    if remembered != expected:
        failures.append(f"settings.json remembers {remembered}, not {expected}")

    return finish(failures, work, options.keep)


if __name__ == "__main__":
    sys.exit(main())
