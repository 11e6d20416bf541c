// Measures the command transport against the asset scheme from the same
// page, and writes "bench-report.json" (in the program's current folder)
// before it quits. The driver puts a 64 MiB file "big.bin" there; the store
// carries a 64 MiB incompressible asset "blob.bin" and a tiny "tiny.txt".
const host = window.__HOST__;
const invoke = (command, args = {}, options = {}) => host.core.invoke(command, args, options);
const MIB = 1024 * 1024;
const SMALL_CALLS = 2000;
const BULK_REPEATS = 5;

async function perCall(count, call) {
  for (let i = 0; i < 50; i += 1) await call();  // warm up
  const start = performance.now();
  for (let i = 0; i < count; i += 1) await call();
  return (performance.now() - start) / count;
}

// The best of `repeats` runs, in MB/s (10^6 bytes per second).
async function throughput(repeats, bytes, run) {
  let best = Infinity;
  for (let i = 0; i < repeats; i += 1) {
    const start = performance.now();
    const got = await run();
    const ms = performance.now() - start;
    if (got !== bytes) throw new Error(`moved ${got} bytes, expected ${bytes}`);
    best = Math.min(best, ms);
  }
  return { ms: best, mbPerSecond: bytes / 1e6 / (best / 1000) };
}

async function main() {
  const results = {};
  results.invokeMs = await perCall(SMALL_CALLS, () => invoke("get_app_version"));
  results.fetchTinyMs = await perCall(SMALL_CALLS, async () => (await fetch("tiny.txt", { cache: "no-store" })).arrayBuffer());

  const size = 64 * MIB;
  results.readFileRaw = await throughput(BULK_REPEATS, size, async () =>
    (await invoke("read_file_raw", { path: "big.bin" })).byteLength);

  const body = new Uint8Array(size);
  for (let offset = 0; offset < size; offset += 65536) crypto.getRandomValues(body.subarray(offset, offset + 65536));
  results.saveFile = await throughput(BULK_REPEATS, size, async () => {
    await invoke("save_file", body, { headers: { "X-LumenBrook-Path": "saved.bin" } });
    return size;
  });

  results.fetchAsset = await throughput(BULK_REPEATS, size, async () => (await (await fetch("blob.bin", { cache: "no-store" })).arrayBuffer()).byteLength);

  await invoke("save_file", new TextEncoder().encode(JSON.stringify(results)), {
    headers: { "X-LumenBrook-Path": "bench-report.json" },
  });
  await invoke("lumenbrook_exit_app");
}

main().catch(async (error) => {
  await invoke("save_file", new TextEncoder().encode(JSON.stringify({ error: String(error) })), {
    headers: { "X-LumenBrook-Path": "bench-report.json" },
  });
  await invoke("lumenbrook_exit_app");
});
