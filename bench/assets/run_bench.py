#!/usr/bin/env python3
"""Benchmark of the embedded asset store, run on purpose (never by ctest).

Generates a synthetic web folder of the shipped store's size (about 2,400
files, 117 MB: script and style text plus incompressible binaries), builds it
into a program of its own, and reports:
  - packing time at the core counts asked for (all cores by default), each
    the median, minimum and maximum of --runs cold packings;
  - bytes the store adds to the executable against its compressed bytes;
  - resident memory of an idle process with that store against one with an
    empty store;
  - load_asset throughput against libbrotli on the same streams, alternating
    in the same run: a one-call decode into a new buffer of the file's size
    (the reference: what any reader that keeps the bytes pays), and the
    streaming decode of `brotli -d -c > /dev/null` into a reused buffer whose
    bytes are dropped (without starting a process per decode).

Usage: bench/assets/run_bench.py [--build-dir DIR] [--cores 1,8] [--runs N]
"""
import argparse
import os
import random
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
TEXT_FILES = 2000
BINARY_FILES = 400
TEXT_BYTES = 104 * 1000 * 1000
BINARY_BYTES = 13 * 1000 * 1000
KIB = 1024


def sizes(count, total, rng):
    """Log-normal file sizes scaled to the total: many small files, a few large ones."""
    raw = [rng.lognormvariate(0, 1.6) for _ in range(count)]
    scale = total / sum(raw)
    return [max(16, int(r * scale)) for r in raw]


def text_pool(rng):
    words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(3, 11)))
             for _ in range(600)]
    keywords = ["const", "let", "function", "return", "if", "else", "for", "of", "new", "this",
                "export", "import", "from", "await", "async", "class", "extends", "null", "true"]
    shapes = [
        "{k} {a} = {b}.{c}({d}, {n});",
        "{k} ({a}.{b} === {n}) {{ {c}({d}); }}",
        "function {a}({b}, {c}) {{ return {b} * {n} + {c}.{d}; }}",
        "  .{a}-{b} {{ margin: {n}px; color: #{h}; }}",
        "\"{a}\": \"{b} {c} {d}\",",
        "// {a} {b} {c} {d} {k} {a}",
        "export class {A} extends {B} {{ {c}() {{ this.{d} = {n}; }} }}",
    ]
    lines = []
    for _ in range(3000):
        w = rng.sample(words, 4)
        lines.append(rng.choice(shapes).format(
            k=rng.choice(keywords), a=w[0], b=w[1], c=w[2], d=w[3], A=w[0].title(), B=w[1].title(),
            n=rng.randint(0, 99999), h="%06x" % rng.getrandbits(24)))
    return lines


def generate_web_folder(folder, seed=7):
    marker = folder / ".complete"
    if marker.exists():
        return
    rng = random.Random(seed)
    lines = text_pool(rng)
    folder.mkdir(parents=True, exist_ok=True)
    text_ext = [".js", ".js", ".js", ".mjs", ".css", ".json", ".html", ".md", ".map"]
    bin_ext = [".png", ".woff2", ".wasm", ".jpg", ".bin"]
    for i, size in enumerate(sizes(TEXT_FILES, TEXT_BYTES, rng)):
        sub = "vendor/lib%02d/src" % (i % 40) if i % 4 else "core/part%02d" % (i % 25)
        path = folder / sub / ("file%04d%s" % (i, rng.choice(text_ext)))
        path.parent.mkdir(parents=True, exist_ok=True)
        out, length = [], 0
        while length < size:
            chunk = rng.choices(lines, k=64)
            out.extend(chunk)
            length += sum(len(c) + 1 for c in chunk)
        path.write_bytes(("\n".join(out)[:size]).encode())
    for i, size in enumerate(sizes(BINARY_FILES, BINARY_BYTES, rng)):
        path = folder / "resources" / ("r%02d" % (i % 12)) / ("blob%04d%s" % (i, rng.choice(bin_ext)))
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(rng.randbytes(size))
    (folder / "index.html").write_text("<!doctype html><html><body>bench</body></html>\n")
    marker.touch()


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, text=True, capture_output=True, **kw).stdout


def folder_stats(folder):
    files = [p for p in folder.rglob("*") if p.is_file()]
    return files, sum(p.stat().st_size for p in files)


def spread(values):
    """Median, minimum and maximum."""
    return statistics.median(values), min(values), max(values)


def describe(values, unit, digits=1):
    median, low, high = spread(values)
    return "%.*f %s (min %.*f, max %.*f)" % (digits, median, unit, digits, low, digits, high)


def pack_times(packer, web, core_counts, runs):
    """Per core count: wall and CPU seconds of each cold packing, compressed bytes, entries."""
    results = []
    for jobs in core_counts:
        walls, cpus = [], []
        for _ in range(runs):
            with tempfile.TemporaryDirectory() as out:
                before = resource.getrusage(resource.RUSAGE_CHILDREN)
                start = time.monotonic()
                stats = run([str(packer), "--jobs", str(jobs), "--stats", str(web), out, "bench"]).split()
                walls.append(time.monotonic() - start)
                after = resource.getrusage(resource.RUSAGE_CHILDREN)
                cpus.append((after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime))
                fields = dict(zip(stats[::2], stats[1::2]))
                print("  packing with %d core(s): %.1f s (CPU %.1f s, load average %.1f)"
                      % (jobs, walls[-1], cpus[-1], os.getloadavg()[0]), flush=True)
        results.append((jobs, walls, cpus, int(fields["compressed_bytes"]), int(fields["entries"])))
    return results


def warm_pack_times(packer, web, cache, runs):
    """Wall seconds of packings that find every stream in the build's cache."""
    walls = []
    for _ in range(runs):
        with tempfile.TemporaryDirectory() as out:
            start = time.monotonic()
            run([str(packer), "--cache", str(cache), str(web), out, "bench"])
            walls.append(time.monotonic() - start)
    return walls


def idle_rss(program, runs=7):
    values = []
    for _ in range(runs):
        fields = run([str(program), "idle"]).split()
        values.append(int(fields[fields.index("rss_kib") + 1]))
    return values


def throughput(bench, web, key, rounds):
    """MB/s of load_asset, of a decode into a new buffer and of a streaming
    decode on one entry, one value each per round, alternating within a round."""
    raw = (web / key.lstrip("/")).stat().st_size
    with tempfile.TemporaryDirectory() as tmp:
        stream = Path(tmp) / "entry.br"
        run([str(bench), "dump", key, str(stream)])
        packed = stream.stat().st_size
        iterations = max(3, int(200e6 / max(raw, 1)))
        loads, fresh, streaming = [], [], []
        mbps = lambda fields, name: raw / float(fields[fields.index(name) + 1]) / 1e6
        for _ in range(rounds):
            fields = run([str(bench), "load", key, str(iterations)]).split()
            loads.append(mbps(fields, "seconds_per_load"))
            fields = run([str(bench), "decode", str(stream), str(raw), str(iterations)]).split()
            fresh.append(mbps(fields, "seconds_per_new_buffer_decode"))
            streaming.append(mbps(fields, "seconds_per_streaming_decode"))
    return raw, packed, loads, fresh, streaming


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", type=Path, default=REPO / "build-bench-assets")
    parser.add_argument("--cores", type=str, help="comma-separated core counts to pack with (default: all cores)")
    parser.add_argument("--runs", type=int, default=5, help="runs of every measure (at least 5)")
    parser.add_argument("--no-packing", action="store_true", help="skip the packing times (reuses the built store)")
    parser.add_argument("--jobs", type=int, default=3, help="parallel jobs for building the bench programs")
    args = parser.parse_args()
    build = args.build_dir.resolve()
    web = build / "synthetic_web"
    cores = os.cpu_count() or 1

    print("generating the synthetic web folder in %s" % web, flush=True)
    generate_web_folder(web)
    files, raw_total = folder_stats(web)
    print("  %d files, %.1f MB" % (len(files), raw_total / 1e6), flush=True)

    print("configuring and building", flush=True)
    run(["cmake", "-S", str(REPO), "-B", str(build), "-DLUMENBROOK_BUILD_TESTS=OFF", "-DLUMENBROOK_BUILD_BENCH=ON",
         "-DLUMENBROOK_BENCH_ASSETS_WEB_DIR=%s" % web])
    run(["cmake", "--build", str(build), "-j", str(args.jobs), "--target", "lumenbrook_pack_assets"])
    packer = build / "host" / "lumenbrook_pack_assets"

    runs = max(5, args.runs)
    counts = [int(c) for c in args.cores.split(",")] if args.cores else [cores]
    packing = [] if args.no_packing else pack_times(packer, web, counts, runs)

    run(["cmake", "--build", str(build), "-j", str(args.jobs), "--target", "asset_bench_full", "asset_bench_empty"])
    full, empty = build / "bench" / "assets" / "asset_bench_full", build / "bench" / "assets" / "asset_bench_empty"
    compressed = (build / "bench" / "assets" / "asset_bench_store_full.dir" / "packed" / "assets.bin").stat().st_size
    growth = full.stat().st_size - empty.stat().st_size
    allowance = compressed + compressed // 100 + 64 * KIB

    rss_full, rss_empty = idle_rss(full), idle_rss(empty)
    warm = warm_pack_times(packer, web, build / "bench" / "assets" / "asset_bench_store_full.dir" / "packed" / "cache",
                           runs)

    texts = sorted((p for p in files if p.suffix in (".js", ".mjs")), key=lambda p: p.stat().st_size)
    binaries = sorted((p for p in files if p.suffix in (".png", ".woff2", ".wasm")), key=lambda p: p.stat().st_size)
    picks = [("largest script", texts[-1]), ("median script", texts[len(texts) // 2]),
             ("largest binary", binaries[-1])]
    rows = []
    for label, path in picks:
        key = "/" + path.relative_to(web).as_posix()
        rows.append((label,) + throughput(full, web, key, rounds=runs))

    print()
    print("Synthetic folder: %d files, %.1f MB, %.1f MB compressed; %d cores, load average %.1f at the end"
          % (len(files), raw_total / 1e6, compressed / 1e6, cores, os.getloadavg()[0]))
    if packing:
        print("Packing (quality 11, window fitted to each file, cold), %d runs each:" % runs)
        base = statistics.median(packing[0][1])
    for jobs, walls, cpus, _, _ in packing:
        print("  %2d core(s): %s wall, %s CPU  (speed-up of medians x%.2f)"
              % (jobs, describe(walls, "s"), describe(cpus, "s"), base / statistics.median(walls)))
    print("Packing through the build's stream cache (all streams cached), %d runs: %s wall"
          % (runs, describe(warm, "s", 2)))
    print("Executable: with store %d bytes, with empty store %d bytes, growth %d bytes" %
          (full.stat().st_size, empty.stat().st_size, growth))
    print("  compressed bytes %d; allowance (compressed + 1%% + 64 KiB) %d; growth - compressed = %d bytes: %s"
          % (compressed, allowance, growth - compressed, "OK" if growth <= allowance else "OVER"))
    difference = statistics.median(rss_full) - statistics.median(rss_empty)
    print("Idle RSS (7 runs): with store %s, with empty store %s, difference of medians %d KiB (limit 8192): %s"
          % (describe(rss_full, "KiB", 0), describe(rss_empty, "KiB", 0), difference,
             "OK" if difference <= 8192 else "OVER"))
    print("Decompression, %d rounds: load_asset; libbrotli into a new buffer (reference); libbrotli streaming,"
          " bytes dropped:" % runs)
    for label, raw, packed, ours, fresh, streaming in rows:
        ratio = statistics.median(ours) / statistics.median(fresh)
        print("  %-15s %9d -> %9d bytes:\n    load_asset %s\n    new buffer %s: ratio of medians %.2f %s\n"
              "    streaming  %s"
              % (label, raw, packed, describe(ours, "MB/s"), describe(fresh, "MB/s"), ratio,
                 "OK" if ratio >= 0.9 else "UNDER", describe(streaming, "MB/s")))


if __name__ == "__main__":
    sys.exit(main())
