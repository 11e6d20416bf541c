#!/usr/bin/env python3
"""The command transport measured from the page, beside its references.

    run_transport_bench.py --host <bench host>

Starts the benchmark host under a private Xvfb display in a fresh folder
holding big.bin (64 MiB) and big16.bin (16 MiB). The page takes every figure
and its reference once per run, for several runs; this script adds the save
reference (`dd conv=fdatasync` of the same size into the same folder, run
when the page asks for it, right before each of its saves) and the
processes' resident memory while no call is in flight (once the page is up,
and once its runs are done). It prints the median, minimum and maximum of
every figure, and the ratios of the medians against their targets.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "integration"))
from run_host_test import start_xvfb  # noqa: E402

MIB = 1 << 20


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status", encoding="ascii") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def descendants(pid):
    found = []
    try:
        with open(f"/proc/{pid}/task/{pid}/children", encoding="ascii") as listing:
            for child in listing.read().split():
                found.append(int(child))
                found.extend(descendants(int(child)))
    except OSError:
        pass
    return found


def memory(pid):
    """Resident memory of the host and of its child processes, in MiB."""
    return rss_kib(pid) / 1024, sum(rss_kib(child) for child in descendants(pid)) / 1024


def wait_for(path, host, timeout, meanwhile=lambda: None):
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if host.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError(f"{os.path.basename(path)} did not appear (host exit {host.poll()})")
        meanwhile()
        time.sleep(0.01)


def dd_seconds(folder):
    """One dd of 64 MiB into `folder` with its data flushed: dd's own time,
    without its process start."""
    done = subprocess.run(["dd", "if=/dev/zero", f"of={os.path.join(folder, 'dd.bin')}", "bs=1M", "count=64",
                           "conv=fdatasync"], capture_output=True, text=True, check=True)
    return float(re.search(r"copied, ([0-9.]+) s", done.stderr).group(1))


def run(options):
    work = tempfile.mkdtemp(prefix="lumenbrook-transport-bench-", dir=options.folder)
    try:
        for name, size in (("big.bin", 64 * MIB), ("big16.bin", 16 * MIB)):
            with open(os.path.join(work, name), "wb") as out:
                out.write(os.urandom(size))
        dd = []

        def serve_dd():
            request = os.path.join(work, f"dd-request-{len(dd)}.json")
            if os.path.exists(request):
                dd.append(dd_seconds(work))
                done = os.path.join(work, f"dd-done-{len(dd) - 1}.json")
                with open(done + ".part", "w", encoding="ascii") as out:
                    out.write("{}")
                os.rename(done + ".part", done)

        xvfb, display = start_xvfb()
        env = dict(os.environ, DISPLAY=display, NO_AT_BRIDGE="1", XDG_DATA_HOME=os.path.join(work, "data"),
                   XDG_CACHE_HOME=os.path.join(work, "cache"))
        try:
            host = subprocess.Popen([os.path.abspath(options.host)], cwd=work, env=env)
            try:
                # The page idles for four seconds after each of its two files.
                wait_for(os.path.join(work, "ready.json"), host, 60)
                time.sleep(2)
                at_start = memory(host.pid)
                wait_for(os.path.join(work, "bench-report.json"), host, 900, serve_dd)
                time.sleep(2)
                after_runs = memory(host.pid)
                code = host.wait(timeout=60)
            finally:
                if host.poll() is None:
                    host.kill()
                    host.wait()
        finally:
            xvfb.terminate()
            xvfb.wait()
        with open(os.path.join(work, "bench-report.json"), encoding="utf-8") as report_file:
            report = json.load(report_file)
        if "error" in report or code != 0:
            raise RuntimeError(f"the benchmark page failed (exit {code}): {report}")
        report["ddMs"] = [1000 * seconds for seconds in dd]
        report["memory"] = {"atStart": at_start, "afterRuns": after_runs}
        return report
    finally:
        shutil.rmtree(work, ignore_errors=True)


def spread(values, unit="ms"):
    return f"{statistics.median(values):.3f} {unit} (min {min(values):.3f}, max {max(values):.3f})"


def rates(ms_values, size):
    return [size / 1e6 / (ms / 1000) for ms in ms_values]


def rate_ratio(report, figure, reference, size):
    """The ratio of the median rates of two figures of the report, as text."""
    return f"{statistics.median(rates(report[figure], size)) / statistics.median(rates(report[reference], size)):.2f}"


def rate_spread(ms_values, size):
    values = rates(ms_values, size)
    return f"{statistics.median(values):.0f} MB/s (min {min(values):.0f}, max {max(values):.0f})"


def print_report(report):
    runs = len(report["invokeMs"])
    median = statistics.median
    rows = [
        ("get_app_version round trip", spread(report["invokeMs"])),
        ("fetch of tiny.txt over lumenbrook://", spread(report["fetchTinyMs"])),
        ("  ratio of medians (target <= 0.3)", f"{median(report['invokeMs']) / median(report['fetchTinyMs']):.2f}"),
        ("page's fill of a fresh 64 MiB buffer", rate_spread(report["freshFillMs"], 64 * MIB)),
        ("read_file_raw 64 MiB", rate_spread(report["readFileRawMs"], 64 * MIB)),
        ("  ratio of medians (target >= 0.8)", rate_ratio(report, "readFileRawMs", "freshFillMs", 64 * MIB)),
        ("dd conv=fdatasync 64 MiB, same folder", rate_spread(report["ddMs"], 64 * MIB)),
        ("save_file 64 MiB", rate_spread(report["saveFileMs"], 64 * MIB)),
        ("  ratio of medians (target >= 0.8)", rate_ratio(report, "saveFileMs", "ddMs", 64 * MIB)),
        ("read_file_bytes 16 MiB (target >= 100 MB/s)", rate_spread(report["readFileBytesMs"], 16 * MIB)),
        ("page's own array of numbers from 16 MiB in hand", rate_spread(report["numbersInHandMs"], 16 * MIB)),
        ("  ratio of medians", rate_ratio(report, "readFileBytesMs", "numbersInHandMs", 16 * MIB)),
        ("read_file_base64 16 MiB (target >= 300 MB/s)", rate_spread(report["readFileBase64Ms"], 16 * MIB)),
        ("page's own toBase64 of 16 MiB in hand", rate_spread(report["base64InHandMs"], 16 * MIB)),
        ("  ratio of medians", rate_ratio(report, "readFileBase64Ms", "base64InHandMs", 16 * MIB)),
        ("resident memory, idle after start-up",
         "host {:.1f} MiB, web and other child processes {:.1f} MiB".format(*report["memory"]["atStart"])),
        ("resident memory, idle after the runs",
         "host {:.1f} MiB, web and other child processes {:.1f} MiB".format(*report["memory"]["afterRuns"])),
    ]
    print(f"{runs} runs in the page, {len(report['ddMs'])} of dd; median (min, max)")
    width = max(len(name) for name, _ in rows)
    for name, value in rows:
        print(f"{name:<{width}}  {value}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--folder", default=None, help="where the files and saves go (default: the temporary folder)")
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
