#!/usr/bin/env python3
"""A newcomer's first run of the program.

    startup_test.py options --host <lumenbrook>
    startup_test.py run-script --host <program built with the stand-in page> --repo <source tree>
        --close-tool <close_window>

options: --help and --version answer without a display and open no window;
without a display every start ends with the fault that names the display it
tried.

run-script: scripts/run, started from a folder of pictures with file names
relative to it and GTK's --display option, installs only what building and
running need and starts the program in that folder: the stand-in page lists
the names as typed, at its top, Ctrl+P opens its print dialog, the window
carries the application identifier as its window class, and its close
button ends the program.
Building is left to a stand-in cmake and installing to stand-ins of
dpkg-query and apt-get that only record their arguments; the program is the
one given.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_host_test import finish, private_display, run_program, wait_for_file  # noqa: E402

FAULT = "LumenBrook: error while building LumenBrook: "
USAGE_START = "Usage: lumenbrook [OPTION...] [FILE...]\n"


def no_display_env(work, **extra):
    env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
    # An empty runtime folder: no Wayland compositor can be found by its default name either.
    env.update(NO_AT_BRIDGE="1", XDG_RUNTIME_DIR=work, **extra)
    return env


def free_display():
    """A display number far above those that the tests' own Xvfb servers take."""
    number = 900
    while os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
        number += 1
    return f":{number}"


def check_options(host):
    work = tempfile.mkdtemp(prefix="lumenbrook-options-")
    os.chmod(work, 0o700)
    unused = free_display()
    # (arguments, extra environment, exit code, standard output, standard error)
    cases = [
        (["--version"], {}, 0, "LumenBrook 0.9.7\n", ""),
        (["a.png", "--version", "--help"], {}, 0, "LumenBrook 0.9.7\n", ""),
        (["-x", "--help", "--version"], {}, 0, USAGE_START, ""),
        ([], {}, -6, "", FAULT + "cannot open the display: neither DISPLAY nor WAYLAND_DISPLAY is set\n"),
        (["--", "--help"], {}, -6, "", FAULT + "cannot open the display: neither DISPLAY nor WAYLAND_DISPLAY is set\n"),
        ([], {"DISPLAY": unused}, -6, "", FAULT + f"cannot open the display {unused} (DISPLAY)\n"),
        ([], {"DISPLAY": unused, "WAYLAND_DISPLAY": "lumenbrook-none"}, -6, "",
         FAULT + f"cannot open the display lumenbrook-none (WAYLAND_DISPLAY) or {unused} (DISPLAY)\n"),
        (["--display", unused, "a.png"], {"DISPLAY": ":0"}, -6, "",
         FAULT + f"cannot open the display {unused} (given with --display)\n"),
    ]
    failures = []
    for arguments, extra, code, out, err in cases:
        run = subprocess.run([host, *arguments], cwd=work, env=no_display_env(work, **extra),
                             capture_output=True, text=True, timeout=60)
        shown = f"{arguments} {extra}"
        if run.returncode != code or not run.stdout.startswith(out) or (out == "" and run.stdout) \
                or run.stderr != err:
            failures.append(f"{shown}: exit {run.returncode}, standard output {run.stdout!r}, "
                            f"standard error {run.stderr!r}")
        else:
            print(f"ok   {shown}: exit {code}, {(run.stdout or run.stderr).splitlines()[0]}")
    shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("\n".join("FAILED: " + failure for failure in failures))
        return 1
    return 0


def write_stub(folder, name, body):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as out:
        out.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, 0o755)


def make_checkout(work, repo, host):
    """A checkout that holds the real scripts and, as its built program, the
    given one; beside it the stand-ins of the build and package tools."""
    checkout = os.path.join(work, "checkout")
    os.makedirs(os.path.join(checkout, "scripts"))
    os.makedirs(os.path.join(checkout, "build"))
    for script in ("run", "install-deps"):
        shutil.copy(os.path.join(repo, "scripts", script), os.path.join(checkout, "scripts", script))
    os.symlink(host, os.path.join(checkout, "build", "lumenbrook"))
    tools = os.path.join(work, "tools")
    os.mkdir(tools)
    log = os.path.join(work, "tools.log")
    for name in ("cmake", "apt-get"):
        write_stub(tools, name, f'echo "{name} $*" >> "{log}"')
    write_stub(tools, "dpkg-query", "exit 1")
    write_stub(tools, "sudo", 'exec "$@"')
    return checkout, tools, log


def installed_packages(log):
    with open(log, encoding="utf-8") as lines:
        installs = [line.split()[1:] for line in lines if line.startswith("apt-get") and " install " in line]
    return {word for words in installs for word in words if not word.startswith("-") and word != "install"}


TEST_ONLY = {"cups", "printer-driver-cups-pdf", "xvfb", "libgtest-dev", "desktop-file-utils", "appstream"}


def check_run_script(host, repo, close_tool):
    work = tempfile.mkdtemp(prefix="lumenbrook-run-script-")
    checkout, tools, log = make_checkout(work, repo, host)
    pictures = os.path.join(work, "pictures")
    os.makedirs(os.path.join(pictures, "nested"))
    for name in ("sunset.png", "nested/circle.jpg"):
        with open(os.path.join(pictures, name), "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n")
    report_path = os.path.join(pictures, "standin-report.json")

    with private_display() as (_, display):
        env = no_display_env(work, PATH=tools + os.pathsep + os.environ["PATH"],
                             XDG_DATA_HOME=os.path.join(work, "data"), XDG_CONFIG_HOME=os.path.join(work, "config"),
                             XDG_CACHE_HOME=os.path.join(work, "cache"))
        arguments = ["--display", display, "sunset.png", "-x", "nested/circle.jpg", "missing.png"]

        def drive(program, failures):
            if not wait_for_file(report_path, program, 60):
                return
            window_env = dict(env, DISPLAY=display)
            found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--class", "--classname",
                                    "^app\\.lumenbrook$"], env=window_env, capture_output=True, text=True,
                                   timeout=30)
            if not found.stdout.split():
                failures.append("no shown window has the window class app.lumenbrook")
            subprocess.run([close_tool, "LumenBrook", "1"], env=window_env, capture_output=True, timeout=60)

        failures = run_program([os.path.join(checkout, "scripts", "run"), *arguments], work, env, drive, 60,
                               cwd=pictures)

    if not os.path.exists(report_path):
        failures.append("the stand-in page wrote no report in the caller's folder")
    else:
        with open(report_path, encoding="utf-8") as report_file:
            report = json.load(report_file)
        print("the page shows: " + json.dumps(report))
        if report["openFiles"] != ["sunset.png", "nested/circle.jpg"]:
            failures.append(f"the page lists {report['openFiles']} as the files to open")
        if report["sections"][:1] != ["startup"]:
            failures.append(f"the page's sections come in the order {report['sections']}")
        if report["openFilesTop"] is None or report["openFilesTop"] >= report["windowHeight"]:
            failures.append("the files to open are not in the window's first screen")
        if report["afterCtrlP"] != "the print dialog":
            failures.append(f"after Ctrl+P the page shows {report['afterCtrlP']!r}")

    packages = installed_packages(log)
    if "libwebkit2gtk-4.1-dev" not in packages or packages & TEST_ONLY:
        failures.append(f"scripts/run installs {sorted(packages)}")
    os.remove(log)
    subprocess.run([os.path.join(checkout, "scripts", "install-deps"), "--test"], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    if not TEST_ONLY <= installed_packages(log):
        failures.append(f"install-deps --test installs {sorted(installed_packages(log))}")
    return finish(failures, work, False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["options", "run-script"])
    parser.add_argument("--host", required=True)
    parser.add_argument("--repo")
    parser.add_argument("--close-tool")
    options = parser.parse_args()
    host = os.path.abspath(options.host)
    if options.mode == "options":
        return check_options(host)
    return check_run_script(host, os.path.abspath(options.repo), os.path.abspath(options.close_tool))


if __name__ == "__main__":
    sys.exit(main())
