#!/usr/bin/env python3
"""Kills the program (SIGKILL) while the page saves a large file, then starts
it again and saves into the same folder.

    save_kill_test.py --host <program built with save_web/>

The destination must be its old whole file or the new whole one, and no new
file of the killed save may be left in the folder: neither right after the
kill (once the killed program's web process is gone too) nor after the next
save there.
"""
import json
import os
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_host_test import (  # noqa: E402
    descendants, driver_options, host_environment, private_display, run_program, wait_for_file)

LARGE = 256 << 20
OLD = b"o" * (1 << 20)


def open_files_in(pid, folder):
    """The files inside `folder` that process `pid` holds open, by the names
    that /proc gives them (an unnamed file reads "FOLDER/#INODE (deleted)")."""
    found = []
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if target.startswith(folder + "/"):
                found.append(target)
    except OSError:
        pass
    return found


def whole(path, size, byte):
    """Whether the file holds exactly `size` bytes, each `byte`."""
    if os.path.getsize(path) != size:
        return False
    with open(path, "rb") as file:
        while chunk := file.read(1 << 20):
            if chunk.count(byte) != len(chunk):
                return False
    return True


def leftovers(folder):
    return sorted(name for name in os.listdir(folder) if "lumenbrook-save" in name)


def run(options, work, harness, drive, expected_code):
    with open(os.path.join(work, "harness.json"), "w", encoding="utf-8") as out:
        json.dump(harness, out)
    with private_display() as (xvfb, display):
        env = host_environment(work, display)
        return run_program([options.host], work, env, drive, 60, expected_code)


def main():
    options = driver_options()
    work = tempfile.mkdtemp(prefix="lumenbrook-save-kill-")
    folder = os.path.join(work, "folder")
    os.mkdir(folder)
    destination = os.path.join(folder, "doc.bin")
    with open(destination, "wb") as out:
        out.write(OLD)
    failures = []

    def kill_while_saving(host, failures):
        if not wait_for_file(os.path.join(work, "ready.json"), host, 60):
            raise RuntimeError("the page never wrote ready.json")
        until = time.monotonic() + 60
        seen = []
        while time.monotonic() < until and not seen:
            seen = [name for name in open_files_in(host.pid, folder) if name != destination]
            if not seen:
                time.sleep(0.002)
        if not seen:
            raise RuntimeError("the program never opened the save's new file")
        web = [pid for pid, name in descendants(host.pid) if name.startswith("WebKitWebProces")]
        os.kill(host.pid, signal.SIGKILL)
        print("killed while it held " + ", ".join(seen))
        host.wait()
        # The killed program's web process may still be writing; it ends
        # once it sees the program gone.
        for pid in web:
            until = time.monotonic() + 60
            while time.monotonic() < until and os.path.exists(f"/proc/{pid}"):
                time.sleep(0.05)
            if os.path.exists(f"/proc/{pid}"):
                failures.append(f"the web process {pid} of the killed program did not end")

    failures += run(options, work, {"case": "large", "path": destination, "size": LARGE}, kill_while_saving,
                    -signal.SIGKILL)
    if os.path.exists(os.path.join(work, "saved.json")):
        failures.append("the save ended before the kill; the test proves nothing")
    if not (whole(destination, len(OLD), ord("o")) or whole(destination, LARGE, ord("n"))):
        failures.append(f"after the kill the destination is neither whole file ({os.path.getsize(destination)} bytes)")
    if leftovers(folder):
        failures.append("after the kill the folder holds " + ", ".join(leftovers(folder)))

    failures += run(options, work, {"case": "again", "path": os.path.join(folder, "other.bin")},
                    lambda host, failures: None, 0)
    if not os.path.exists(os.path.join(work, "done.json")):
        failures.append("the second run never saved")
    if leftovers(folder):
        failures.append("after the next save the folder holds " + ", ".join(leftovers(folder)))
    if not (whole(destination, len(OLD), ord("o")) or whole(destination, LARGE, ord("n"))):
        failures.append("after the next save the destination is neither whole file")

    print(("ok   " if not failures else "FAIL ") + "save killed")
    if failures:
        with open(os.path.join(work, "host.log"), encoding="utf-8", errors="replace") as log:
            print("--- the program's output ---\n" + log.read())
        print("\n".join("FAILED: " + failure for failure in failures))
        print("work folder kept: " + work)
    elif not options.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
