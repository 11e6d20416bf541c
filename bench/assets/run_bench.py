#!/usr/bin/env python3
"""Benchmark of the embedded asset store, run on purpose (never by ctest).

Generates a synthetic web folder of the shipped store's size (about 2,400
files, 117 MB: script and style text plus incompressible binaries), builds it
into a program of its own, and reports:
  - packing time at 1, 2, 4, ... cores and at all of them;
  - bytes the store adds to the executable against its compressed bytes;
  - resident memory of an idle process with that store against one with an
    empty store;
  - load_asset throughput against `brotli -d` on the same entries, side by
    side in the same run.

Usage: bench/assets/run_bench.py [--build-dir DIR] [--quick | --cores 1,2,4,8]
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


def pack_times(packer, web, core_counts):
    results = []
    for jobs in core_counts:
        with tempfile.TemporaryDirectory() as out:
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.monotonic()
            stats = run([str(packer), "--jobs", str(jobs), "--stats", str(web), out, "bench"]).split()
            elapsed = time.monotonic() - start
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
            fields = dict(zip(stats[::2], stats[1::2]))
            results.append((jobs, elapsed, cpu, int(fields["compressed_bytes"]), int(fields["entries"])))
            print("  packing with %d core(s): %.1f s (CPU %.1f s, load average %.1f)"
                  % (jobs, elapsed, cpu, os.getloadavg()[0]), flush=True)
    return results


def median_rss(program, runs=7):
    values = []
    for _ in range(runs):
        fields = run([str(program), "idle"]).split()
        values.append(int(fields[fields.index("rss_kib") + 1]))
    return statistics.median(values)


def throughput(bench, brotli, web, key, rounds):
    """MB/s of load_asset and of `brotli -d` on one entry, alternating runs."""
    raw = (web / key.lstrip("/")).stat().st_size
    with tempfile.TemporaryDirectory() as tmp:
        stream = Path(tmp) / "entry.br"
        run([str(bench), "dump", key, str(stream)])
        iterations = max(3, int(200e6 / max(raw, 1)))
        loads, decodes = [], []
        with open(os.devnull, "wb") as null:
            for _ in range(rounds):
                fields = run([str(bench), "load", key, str(iterations)]).split()
                loads.append(float(fields[fields.index("seconds_per_load") + 1]))
                start = time.monotonic()
                for _ in range(min(iterations, 50)):
                    subprocess.run([brotli, "-d", "-c", str(stream)], stdout=null, check=True)
                decodes.append((time.monotonic() - start) / min(iterations, 50))
    mbps = lambda seconds: raw / seconds / 1e6
    return raw, stream_size(bench, key), mbps(min(loads)), mbps(min(decodes))


def stream_size(bench, key):
    with tempfile.TemporaryDirectory() as tmp:
        stream = Path(tmp) / "entry.br"
        run([str(bench), "dump", key, str(stream)])
        return stream.stat().st_size


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", type=Path, default=REPO / "build-bench-assets")
    parser.add_argument("--quick", action="store_true", help="pack at all cores only")
    parser.add_argument("--cores", type=str, help="comma-separated core counts to pack with (default 1,2,4,all)")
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

    if args.cores:
        counts = [int(c) for c in args.cores.split(",")]
    else:
        counts = [cores] if args.quick else sorted({1, 2, 4, cores} & set(range(1, cores + 1)))
    packing = pack_times(packer, web, counts)

    run(["cmake", "--build", str(build), "-j", str(args.jobs), "--target", "asset_bench_full", "asset_bench_empty"])
    full, empty = build / "bench" / "assets" / "asset_bench_full", build / "bench" / "assets" / "asset_bench_empty"
    compressed = (build / "bench" / "assets" / "asset_bench_store_full.dir" / "packed" / "assets.bin").stat().st_size
    growth = full.stat().st_size - empty.stat().st_size
    allowance = compressed + compressed // 100 + 64 * KIB

    rss_full, rss_empty = median_rss(full), median_rss(empty)

    texts = sorted((p for p in files if p.suffix in (".js", ".mjs")), key=lambda p: p.stat().st_size)
    binaries = sorted((p for p in files if p.suffix in (".png", ".woff2", ".wasm")), key=lambda p: p.stat().st_size)
    picks = [("largest script", texts[-1]), ("median script", texts[len(texts) // 2]),
             ("largest binary", binaries[-1])]
    rows = []
    for label, path in picks:
        key = "/" + path.relative_to(web).as_posix()
        raw, packed, ours, theirs = throughput(full, "brotli", web, key, rounds=5)
        rows.append((label, key, raw, packed, ours, theirs))

    print()
    print("Synthetic folder: %d files, %.1f MB, %.1f MB compressed (%d entries); %d cores, load average %.1f at the end"
          % (len(files), raw_total / 1e6, compressed / 1e6, packing[-1][4], cores, os.getloadavg()[0]))
    print("Packing (quality 11, window fitted to each file, cold):")
    base = packing[0][1]
    for jobs, seconds, cpu, _, _ in packing:
        print("  %2d core(s): %6.1f s wall, %6.1f s CPU  (speed-up x%.2f, CPU/wall %.1f)"
              % (jobs, seconds, cpu, base / seconds, cpu / seconds))
    print("Executable: with store %d bytes, with empty store %d bytes, growth %d bytes" %
          (full.stat().st_size, empty.stat().st_size, growth))
    print("  compressed bytes %d; allowance (compressed + 1%% + 64 KiB) %d; growth - compressed = %d bytes: %s"
          % (compressed, allowance, growth - compressed, "OK" if growth <= allowance else "OVER"))
    print("Idle RSS: with store %d KiB, with empty store %d KiB, difference %d KiB (limit 8192): %s"
          % (rss_full, rss_empty, rss_full - rss_empty, "OK" if rss_full - rss_empty <= 8192 else "OVER"))
    print("Decompression (best of 5 rounds; brotli -d -c entry > /dev/null, one process per decode):")
    for label, key, raw, packed, ours, theirs in rows:
        print("  %-15s %9d -> %9d bytes: load_asset %7.1f MB/s, brotli -d %7.1f MB/s, ratio %.2f %s"
              % (label, raw, packed, ours, theirs, ours / theirs, "OK" if ours >= 0.9 * theirs else "UNDER"))


if __name__ == "__main__":
    sys.exit(main())
