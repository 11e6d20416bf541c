#!/usr/bin/env python3
"""The command transport measured from the page, beside its references.

    run_transport_bench.py --host <bench host> --fresh-read <floor> --atomic-save <floor>
    run_transport_bench.py --write-body FILE

Starts the benchmark host under a private Xvfb display in a fresh folder
holding big.bin (64 MiB, the same bytes as the page's packed fetched64.bin)
and big16.bin (16 MiB). The page takes every figure and its reference once
per run, for several runs; this script runs the machine's floors when the
page asks for them, beside the figures they bound (`fresh-read` of big.bin
into new memory, with and without huge pages, beside each read;
`atomic-save` of big.bin into the same folder beside each save), and reads
the processes' resident memory while no call is in flight (once the page is
up, and once its runs are done). It prints the median, minimum and maximum
of every figure, and the ratios of the medians against their targets.

`--write-body FILE` writes the 64 MiB body into FILE (the build packs it into
the page's folder), unless FILE already holds it.
"""
import argparse
import hashlib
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


def body_bytes():
    """The 64 MiB body of the saves: one pseudo-random MiB, 64 times over,
    which packs into about 1 MiB."""
    return hashlib.shake_256(b"lumenbrook transport bench").digest(MIB) * 64


def write_body(path):
    body = body_bytes()
    try:
        with open(path, "rb") as existing:
            if existing.read() == body:
                return
    except OSError:
        pass
    with open(path + ".part", "wb") as out:
        out.write(body)
    os.replace(path + ".part", path)


def floor_ms(command, size):
    """One run of a floor program (told to make one run); its own rate
    (10^6 B/s, without its process start) as the milliseconds of `size`
    bytes."""
    done = subprocess.run(command, capture_output=True, text=True, check=True)
    return size / 1e6 / float(done.stdout.split()[0]) * 1000


def run(options):
    load_at_start = os.getloadavg()
    work = tempfile.mkdtemp(prefix="lumenbrook-transport-bench-", dir=options.folder)
    try:
        big = os.path.join(work, "big.bin")
        with open(big, "wb") as out:
            out.write(body_bytes())
        with open(os.path.join(work, "big16.bin"), "wb") as out:
            out.write(os.urandom(16 * MIB))
        # By the name of the figure in the report; the save's floor runs
        # beside each of the two saves, each under a name of its own.
        atomic_save = [os.path.abspath(options.atomic_save), big, os.path.join(work, "floor-saved.bin"), "1"]
        floors = {
            "freshReadHugeMs": [os.path.abspath(options.fresh_read), big, "1", "huge"],
            "freshReadMs": [os.path.abspath(options.fresh_read), big, "1"],
            "atomicSaveMs": atomic_save,
            "atomicSaveBesideFetchedMs": atomic_save,
        }
        floor_runs = {}
        served = [0]

        def serve_floors():
            request = os.path.join(work, f"floor-request-{served[0]}.json")
            if not os.path.exists(request):
                return
            with open(request, encoding="utf-8") as asked:
                names = json.load(asked)["floors"]
            for name in names:
                floor_runs.setdefault(name, []).append(floor_ms(floors[name], os.path.getsize(big)))
            done = os.path.join(work, f"floor-done-{served[0]}.json")
            with open(done + ".part", "w", encoding="ascii") as out:
                out.write("{}")
            os.rename(done + ".part", done)
            served[0] += 1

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
                wait_for(os.path.join(work, "bench-report.json"), host, 900, serve_floors)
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
        report.update(floor_runs)
        report["load"] = {"start": load_at_start, "end": os.getloadavg()}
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
    big, small = 64 * MIB, 16 * MIB
    rows = [
        ("get_app_version round trip", spread(report["invokeMs"])),
        ("fetch of tiny.txt over lumenbrook://", spread(report["fetchTinyMs"])),
        ("  ratio of medians (target <= 0.3)", f"{median(report['invokeMs']) / median(report['fetchTinyMs']):.2f}"),
        ("read_file_raw 64 MiB", rate_spread(report["readFileRawMs"], big)),
        ("page's fill of a fresh 64 MiB buffer", rate_spread(report["freshFillMs"], big)),
        ("  ratio of medians (target >= 0.8)", rate_ratio(report, "readFileRawMs", "freshFillMs", big)),
        ("floor: fresh-read, huge pages", rate_spread(report["freshReadHugeMs"], big)),
        ("  ratio of medians", rate_ratio(report, "readFileRawMs", "freshReadHugeMs", big)),
        ("floor: fresh-read, small pages", rate_spread(report["freshReadMs"], big)),
        ("  ratio of medians", rate_ratio(report, "readFileRawMs", "freshReadMs", big)),
        ("save_file 64 MiB, body made by the page", rate_spread(report["saveFileMs"], big)),
        ("floor: atomic-save, same bytes and folder", rate_spread(report["atomicSaveMs"], big)),
        ("  ratio of medians (target >= 0.8)", rate_ratio(report, "saveFileMs", "atomicSaveMs", big)),
        ("save_file 64 MiB, body of fetch().arrayBuffer()", rate_spread(report["saveFetchedMs"], big)),
        ("floor: atomic-save, beside it", rate_spread(report["atomicSaveBesideFetchedMs"], big)),
        ("  ratio of medians (target >= 0.8)", rate_ratio(report, "saveFetchedMs", "atomicSaveBesideFetchedMs", big)),
        ("  (the fetch of fetched64.bin itself)", rate_spread(report["fetchBigMs"], big)),
        ("read_file_bytes 16 MiB", rate_spread(report["readFileBytesMs"], small)),
        ("page's own array of numbers from 16 MiB in hand", rate_spread(report["numbersInHandMs"], small)),
        ("  ratio of medians (target >= 0.8)", rate_ratio(report, "readFileBytesMs", "numbersInHandMs", small)),
        ("read_file_base64 16 MiB", rate_spread(report["readFileBase64Ms"], small)),
        ("page's own toBase64 of 16 MiB in hand", rate_spread(report["base64InHandMs"], small)),
        ("  ratio of medians (target >= 0.8)", rate_ratio(report, "readFileBase64Ms", "base64InHandMs", small)),
        ("resident memory, idle after start-up",
         "host {:.1f} MiB, web and other child processes {:.1f} MiB".format(*report["memory"]["atStart"])),
        ("resident memory, idle after the runs",
         "host {:.1f} MiB, web and other child processes {:.1f} MiB".format(*report["memory"]["afterRuns"])),
    ]
    loads = " to ".join(" ".join(f"{value:.1f}" for value in report["load"][when]) for when in ("start", "end"))
    print(f"{runs} runs; median (min, max); load averages (1, 5, 15 min) {loads}")
    width = max(len(name) for name, _ in rows)
    for name, value in rows:
        print(f"{name:<{width}}  {value}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host")
    parser.add_argument("--fresh-read", help="the fresh-read floor program (bench/transport/floors)")
    parser.add_argument("--atomic-save", help="the atomic-save floor program (bench/transport/floors)")
    parser.add_argument("--write-body", metavar="FILE", help="write the 64 MiB body into FILE and stop")
    parser.add_argument("--folder", default=None, help="where the files and saves go (default: the temporary folder)")
    parser.add_argument("--json", default=None, help="also write every run's figures to this file")
    options = parser.parse_args()
    if options.write_body:
        write_body(options.write_body)
        return 0
    if not (options.host and options.fresh_read and options.atomic_save):
        parser.error("--host, --fresh-read and --atomic-save are needed")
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
