#!/usr/bin/env python3
"""Images on the clipboard and in the core set's images, measured from the page.

    run_clipboard_bench.py --host <bench host>

Starts the benchmark host under a private Xvfb display in a fresh folder. The
page times each call (call to answer in hand) for several runs; around each
call this script resets the host's peak resident memory (clear_refs, which
needs to own the process or be root) and notes its resident memory, and
after it notes the peak: the host's added peak memory of that call. It
prints the median, minimum and maximum of every figure.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "integration"))
from run_host_test import start_xvfb  # noqa: E402

MIB = 1 << 20


def status_kib(pid, field):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} for process {pid}")


def touch(path):
    with open(path + ".part", "w", encoding="ascii") as out:
        out.write("{}")
    os.rename(path + ".part", path)


class MemoryMarks:
    """Answers the page's mark and measure requests for the host `pid`."""

    def __init__(self, work, pid):
        self.work, self.pid = work, pid
        self.base = {}
        self.added = {}

    def serve(self):
        n = len(self.added)
        if n not in self.base and os.path.exists(os.path.join(self.work, f"mark-{n}.json")):
            with open(f"/proc/{self.pid}/clear_refs", "w", encoding="ascii") as clear:
                clear.write("5")
            self.base[n] = status_kib(self.pid, "VmRSS")
            touch(os.path.join(self.work, f"marked-{n}.json"))
        elif n in self.base and os.path.exists(os.path.join(self.work, f"measure-{n}.json")):
            self.added[n] = (status_kib(self.pid, "VmHWM") - self.base[n]) / 1024
            touch(os.path.join(self.work, f"measured-{n}.json"))


def run(options):
    work = tempfile.mkdtemp(prefix="lumenbrook-clipboard-bench-", dir=options.folder)
    try:
        xvfb, display = start_xvfb()
        env = dict(os.environ, DISPLAY=display, NO_AT_BRIDGE="1", XDG_DATA_HOME=os.path.join(work, "data"),
                   XDG_CACHE_HOME=os.path.join(work, "cache"))
        try:
            host = subprocess.Popen([os.path.abspath(options.host)], cwd=work, env=env)
            marks = MemoryMarks(work, host.pid)
            try:
                report_path = os.path.join(work, "bench-report.json")
                deadline = time.monotonic() + 1800
                while not os.path.exists(report_path):
                    if host.poll() is not None or time.monotonic() > deadline:
                        raise RuntimeError(f"the benchmark page did not finish (host exit {host.poll()})")
                    marks.serve()
                    time.sleep(0.002)
                code = host.wait(timeout=60)
            finally:
                if host.poll() is None:
                    host.kill()
                    host.wait()
        finally:
            xvfb.terminate()
            xvfb.wait()
        with open(report_path, encoding="utf-8") as report_file:
            report = json.load(report_file)
        if "error" in report or code != 0:
            raise RuntimeError(f"the benchmark page failed (exit {code}): {report}")
        for figure in report["figures"]:
            for one in figure["runs"]:
                one["addedMiB"] = marks.added[one["mark"]]
        return report
    finally:
        shutil.rmtree(work, ignore_errors=True)


def spread(values, digits):
    return f"{statistics.median(values):.{digits}f} ({min(values):.{digits}f}, {max(values):.{digits}f})"


def print_report(report):
    print("| image | figure | runs | time, ms: median (min, max) | host's added peak memory, MiB: median (min, max) "
          "| pixels, MiB |")
    print("|---|---|---|---|---|---|")
    for figure in report["figures"]:
        pixels = figure["width"] * figure["height"] * 4 / MIB
        times = [one["ms"] for one in figure["runs"]]
        added = [one["addedMiB"] for one in figure["runs"]]
        print(f"| {figure['size']} | {figure['name']} | {len(times)} | {spread(times, 0)} | {spread(added, 1)} "
              f"| {pixels:.1f} |")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--folder", default=None, help="the work folder's parent (default: the temporary folder)")
    parser.add_argument("--json", default=None, help="also write every run's figures to this file")
    options = parser.parse_args()
    try:
        report = run(options)
    except RuntimeError as failure:
        print(failure)
        return 1
    if options.json:
        with open(options.json, "w", encoding="utf-8") as out:
            json.dump(report, out, indent=1)
    print_report(report)
    return 0


if __name__ == "__main__":
    sys.exit(main())
