#!/usr/bin/env python3
"""The command transport against the asset scheme, side by side in one run.

    run_transport_bench.py --host <bench host> --fill <fresh_fill>

Starts the benchmark host under a private Xvfb display in a fresh folder
holding big.bin (64 MiB), reads the host's resident memory once the page is
up, waits for the page's report and prints the figures with their targets:
once with calls on the call socket, once on user messages
(LUMENBROOK_CALL_ROAD=messages), side by side.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "integration"))
from run_host_test import start_xvfb  # noqa: E402


def rss_kib(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children", encoding="ascii") as listing:
            return [int(child) for child in listing.read().split()]
    except OSError:
        return []


ROADS = ("socket", "messages")


def run_host(options, road):
    """One run of the host with calls on `road`: its report and resident memory."""
    work = tempfile.mkdtemp(prefix="lumenbrook-transport-bench-")
    with open(os.path.join(work, "big.bin"), "wb") as out:
        out.write(os.urandom(64 << 20))
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, NO_AT_BRIDGE="1", XDG_DATA_HOME=os.path.join(work, "data"),
               XDG_CACHE_HOME=os.path.join(work, "cache"))
    if road == "messages":
        env["LUMENBROOK_CALL_ROAD"] = "messages"
    try:
        host = subprocess.Popen([os.path.abspath(options.host)], cwd=work, env=env)
        # Resident memory after start-up: once the page has loaded and begun
        # its first measurements.
        time.sleep(3)
        host_rss = rss_kib(host.pid)
        web_rss = sum(rss_kib(child) for child in children(host.pid))
        code = host.wait(timeout=600)
    finally:
        xvfb.terminate()
        xvfb.wait()
    with open(os.path.join(work, "bench-report.json"), encoding="utf-8") as report_file:
        report = json.load(report_file)
    shutil.rmtree(work, ignore_errors=True)
    if "error" in report or code != 0:
        raise RuntimeError(f"benchmark failed on the {road} road (exit {code}): {report}")
    return report, host_rss, web_rss


def rows_of(report, fill_rate, host_rss, web_rss):
    small = report["invokeMs"] / report["fetchTinyMs"]
    raw, save, asset = report["readFileRaw"], report["saveFile"], report["fetchAsset"]
    return [
        ("get_app_version round trip", f"{report['invokeMs']:.3f} ms"),
        ("fetch tiny.txt over lumenbrook://", f"{report['fetchTinyMs']:.3f} ms"),
        ("  ratio (target <= 0.5)", f"{small:.2f}"),
        ("read_file_raw 64 MiB", f"{raw['mbPerSecond']:.0f} MB/s ({raw['ms']:.0f} ms)"),
        ("save_file 64 MiB", f"{save['mbPerSecond']:.0f} MB/s ({save['ms']:.0f} ms)"),
        ("fetch blob.bin 64 MiB over lumenbrook://", f"{asset['mbPerSecond']:.0f} MB/s ({asset['ms']:.0f} ms)"),
        ("  read_file_raw / fetch (target >= 4)", f"{raw['mbPerSecond'] / asset['mbPerSecond']:.1f}"),
        ("  save_file / fetch (target >= 4)", f"{save['mbPerSecond'] / asset['mbPerSecond']:.1f}"),
        ("fresh-memory fill, 64 MiB", f"{fill_rate:.0f} MB/s"),
        ("  read_file_raw / fill (target >= 40%)", f"{100 * raw['mbPerSecond'] / fill_rate:.0f}%"),
        ("  save_file / fill (target >= 40%)", f"{100 * save['mbPerSecond'] / fill_rate:.0f}%"),
        ("host RSS after start-up", f"{host_rss / 1024:.1f} MiB (web processes {web_rss / 1024:.1f} MiB)"),
    ]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--fill", required=True)
    options = parser.parse_args()

    fill_rate = float(subprocess.run([options.fill], capture_output=True, text=True, check=True).stdout)
    # Calls travel over the call socket; the road of user messages that it
    # replaced runs right after it, for comparison.
    columns = []
    for road in ROADS:
        try:
            report, host_rss, web_rss = run_host(options, road)
        except RuntimeError as failure:
            print(failure)
            return 1
        columns.append(rows_of(report, fill_rate, host_rss, web_rss))
    names = [name for name, _ in columns[0]]
    width = max(len(name) for name in names)
    value_width = max(len(value) for column in columns for _, value in column)
    print(f"{'':<{width}}  " + "  ".join(f"{road:<{value_width}}" for road in ROADS))
    for index, name in enumerate(names):
        print(f"{name:<{width}}  " + "  ".join(f"{column[index][1]:<{value_width}}" for column in columns))
    return 0


if __name__ == "__main__":
    sys.exit(main())
