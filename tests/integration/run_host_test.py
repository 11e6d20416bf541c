#!/usr/bin/env python3
"""Runs the integration host in a real window under a private Xvfb display.

    run_host_test.py --host <program> --close-tool <close_window> --drag-tool <drag_files>

A small web server on the loopback interface serves a page of another
origin. The program starts in a fresh folder holding a.png, b.png and the folder
photos, with the arguments a.png -x photos missing.png b.png. Once the page
has written ready.json, the close button is pressed twice, and two drags
come from outside: one that leaves again and one that drops two files. When the page has shown a pop-up menu
(popup-shown.json), its first row is chosen with the keyboard. The page writes
report-1.json and report-2.json and quits; the test passes when the program
exits with code 0 and every check of both reports is ok.
"""
import argparse
import contextlib
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ARGUMENTS = ["a.png", "-x", "photos", "missing.png", "b.png"]

# A page of another origin for the top frame: it reports what it saw by going
# back to the application's page.
FOREIGN_PAGE = """<!DOCTYPE html><meta charset="utf-8"><script>
  const seen = { host: typeof window.__HOST__, webkit: typeof window.webkit };
  location.href = "lumenbrook://localhost/index.html?phase=foreign&seen=" + encodeURIComponent(JSON.stringify(seen));
</script>"""


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1200x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
    return xvfb, ":" + number.decode().strip()


def descendants(pid):
    """The process ids below `pid`, with their names."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as stat:
                fields = stat.read()
        except OSError:
            continue
        name = fields[fields.index("(") + 1:fields.rindex(")")]
        parent = int(fields[fields.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append((int(entry), name))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child[0])
    return found


@contextlib.contextmanager
def private_display():
    """A private Xvfb display for the block: answers the server and the
    display's name, and ends the server after the block unless it has ended."""
    xvfb, display = start_xvfb()
    try:
        yield xvfb, display
    finally:
        if xvfb.poll() is None:
            xvfb.terminate()
        xvfb.wait()


def host_environment(work, display, unset=(), **extra):
    """The program's environment: the private display, and data, settings and
    cache folders of its own inside `work`; then `extra` set and `unset` removed."""
    env = dict(os.environ, DISPLAY=display, NO_AT_BRIDGE="1",
               XDG_DATA_HOME=os.path.join(work, "data"), XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_CACHE_HOME=os.path.join(work, "cache"), **extra)
    for name in ("WAYLAND_DISPLAY", *unset):
        env.pop(name, None)
    return env


def run_program(command, work, env, drive, seconds, expected_code=0, stdin=None, cwd=None):
    """Runs `command` in `cwd` (else `work`) with its output in work/host.log, lets
    drive(host, failures) act on it, then waits `seconds` for it to end with
    `expected_code`; with expected_code None the program is ended here, as it
    is not meant to end by itself. Answers the failures: those drive added,
    the RuntimeError it raised, a wrong exit code, or an end that never came
    (the program is then killed)."""
    failures = []
    with open(os.path.join(work, "host.log"), "wb") as log:
        host = subprocess.Popen(command, cwd=cwd or work, env=env, stdin=stdin, stdout=log, stderr=subprocess.STDOUT)
        try:
            drive(host, failures)
            if expected_code is None and host.poll() is None:
                host.terminate()
            try:
                code = host.wait(timeout=seconds)
            except subprocess.TimeoutExpired:
                raise RuntimeError("the program did not end") from None
            if expected_code is not None and code != expected_code:
                failures.append(f"the program exited with {code}, not {expected_code}")
        except (RuntimeError, subprocess.TimeoutExpired) as error:
            failures.append(str(error))
            host.kill()
            host.wait()
    return failures


class ForeignPage(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = FOREIGN_PAGE.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def start_foreign_server():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ForeignPage)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def wait_for_file(path, process, seconds):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        if os.path.exists(path):
            return True
        if process.poll() is not None:
            return False
        time.sleep(0.1)
    return False


def read_checks(path, failures, label=""):
    """Prints the checks of the page's report at `path`, each name after
    `label`, and adds to `failures` every check that is not ok, or the report
    when it is missing."""
    if not os.path.exists(path):
        failures.append("no " + os.path.basename(path))
        return
    with open(path, encoding="utf-8") as report_file:
        checks = json.load(report_file)["checks"]
    for check in checks:
        name = label + check["name"]
        print(("ok   " if check["ok"] else "FAIL ") + name + ("" if check["ok"] else f"\n     {check['detail']}"))
        if not check["ok"]:
            failures.append(name)


def check_reports(work, phases, failures):
    """Prints the checks of the page's reports report-<phase>.json in `work`
    and adds to `failures` every check that is not ok, every report missing,
    and the page's own failure (report-error.json)."""
    for phase in phases:
        read_checks(os.path.join(work, f"report-{phase}.json"), failures, f"phase {phase}: ")
    error_report = os.path.join(work, "report-error.json")
    if os.path.exists(error_report):
        with open(error_report, encoding="utf-8") as report_file:
            failures.append("the harness failed: " + report_file.read())


def finish(failures, work, keep):
    """Prints the program's output and the failures, keeping the work folder,
    or removes the folder when everything passed; answers the exit code."""
    if failures:
        with open(os.path.join(work, "host.log"), encoding="utf-8", errors="replace") as log_file:
            print("--- the program's output ---\n" + log_file.read())
        print("\n".join("FAILED: " + failure for failure in failures))
        print("work folder kept: " + work)
        return 1
    if not keep:
        shutil.rmtree(work, ignore_errors=True)
    return 0


def driver_options(*tools):
    """The options of a driver: the program (--host), the helper programs
    named by `tools` (as "close-tool"), all made absolute, and --keep."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    for tool in tools:
        parser.add_argument("--" + tool, required=True)
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    options = parser.parse_args()
    for name in ("host", *tools):
        name = name.replace("-", "_")
        setattr(options, name, os.path.abspath(getattr(options, name)))
    return options


def check_missing_extension(host):
    """A program without its web extension stops at start with a clear fault."""
    work = tempfile.mkdtemp(prefix="lumenbrook-no-extension-")
    lonely = os.path.join(work, "lumenbrook")
    shutil.copy(host, lonely)
    try:
        with private_display() as (_, display):
            run = subprocess.run([lonely], env=dict(os.environ, DISPLAY=display, NO_AT_BRIDGE="1"),
                                 capture_output=True, text=True, timeout=60)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    expected = "LumenBrook: error while building LumenBrook: the web extension liblumenbrook-web-extension.so was not found in "
    if run.returncode != -6 or not run.stderr.startswith(expected):
        print(f"FAILED: exit {run.returncode}, standard error: {run.stderr!r}")
        return 1
    print("ok   a missing web extension is a start-up fault: " + run.stderr.strip())
    return 0


def choose_popup_row(work, host, env):
    """Chooses the first row of the page's pop-up menu with the keyboard, once
    the page says that the menu is shown."""
    if wait_for_file(os.path.join(work, "popup-shown.json"), host, 60):
        subprocess.run(["xdotool", "key", "--delay", "100", "Down", "Return"], env=env, capture_output=True, timeout=30)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--close-tool")
    parser.add_argument("--drag-tool")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--missing-extension", action="store_true",
                        help="only check that the program refuses to start without its web extension")
    options = parser.parse_args()
    if options.missing_extension:
        return check_missing_extension(os.path.abspath(options.host))
    options.host = os.path.abspath(options.host)
    options.close_tool = os.path.abspath(options.close_tool)
    options.drag_tool = os.path.abspath(options.drag_tool)

    work = tempfile.mkdtemp(prefix="lumenbrook-integration-")
    for name in ("a.png", "b.png"):
        with open(os.path.join(work, name), "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n")
    os.mkdir(os.path.join(work, "photos"))
    dropped = [os.path.join(work, "a.png"), os.path.join(work, "my photo é.png")]
    web = start_foreign_server()
    with open(os.path.join(work, "harness.json"), "w", encoding="utf-8") as out:
        json.dump({"workDir": work, "foreignUrl": f"http://127.0.0.1:{web.server_port}/foreign.html",
                   "dropped": dropped}, out)

    def drive(host, failures):
        threading.Thread(target=choose_popup_row, args=(work, host, env), daemon=True).start()
        if not wait_for_file(os.path.join(work, "ready.json"), host, 60):
            failures.append("the page never wrote ready.json")
            return
        close = subprocess.run([options.close_tool, "LumenBrook", "2", "400"], env=env,
                               capture_output=True, text=True, timeout=60)
        if close.returncode != 0:
            failures.append("close button: " + (close.stdout + close.stderr).strip())
        for drag in (["leave"], ["drop", *dropped]):
            dragged = subprocess.run([options.drag_tool, "LumenBrook", *drag], env=env,
                                     capture_output=True, text=True, timeout=60)
            if dragged.returncode != 0:
                failures.append("drag: " + (dragged.stdout + dragged.stderr).strip())

    try:
        with private_display() as (_, display):
            env = host_environment(work, display)
            failures = run_program([options.host, *ARGUMENTS], work, env, drive, 90)
    finally:
        web.shutdown()
    check_reports(work, (1, 2), failures)

    return finish(failures, work, options.keep)


if __name__ == "__main__":
    sys.exit(main())
