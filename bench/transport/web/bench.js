// Measures the command transport from the page, each figure beside its
// reference taken in the same run, and writes "bench-report.json" (in the
// program's current folder). The driver puts "big.bin" (64 MiB) and
// "big16.bin" (16 MiB) there; the store carries a tiny "tiny.txt".
//
// The page writes "ready.json" once it is up and "bench-report.json" once it
// is done, each time staying idle for IDLE_MS with no call in flight (the
// driver reads the processes' memory then); beside each save it writes
// "dd-request-N.json" and waits for the driver's "dd-done-N.json".
const host = window.__HOST__;
const invoke = (command, args = {}, options = {}) => host.core.invoke(command, args, options);
const MIB = 1024 * 1024;
const RUNS = 7;
const SMALL_CALLS = 400;
const IDLE_MS = 4000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const encoder = new TextEncoder();
const saveText = (path, text) => invoke("save_file", encoder.encode(text), { headers: { "X-LumenBrook-Path": path } });

// Milliseconds of one run of `run` (call to value in hand); `check` refuses a
// wrong value.
async function timed(run, check) {
  const start = performance.now();
  const value = await run();
  const ms = performance.now() - start;
  check(value);
  return ms;
}

function expect(condition, what) {
  if (!condition) throw new Error(what);
}

async function askForDd(run) {
  await saveText(`dd-request-${run}.json`, "{}");
  for (;;) {
    try {
      await invoke("read_file_raw", { path: `dd-done-${run}.json` });
      return;
    } catch (notYet) {
      await sleep(20);
    }
  }
}

async function main() {
  const runs = {
    invokeMs: [], fetchTinyMs: [], freshFillMs: [], readFileRawMs: [], saveFileMs: [],
    readFileBytesMs: [], readFileBase64Ms: [],
  };
  const body = new Uint8Array(64 * MIB);
  for (let offset = 0; offset < body.length; offset += 65536) crypto.getRandomValues(body.subarray(offset, offset + 65536));
  const fetchTiny = async () => (await fetch("tiny.txt", { cache: "no-store" })).arrayBuffer();
  for (let i = 0; i < 50; i += 1) {
    await invoke("get_app_version");
    await fetchTiny();
  }

  // Each run takes every figure and its reference once, side by side.
  for (let run = 0; run < RUNS; run += 1) {
    let start = performance.now();
    for (let i = 0; i < SMALL_CALLS; i += 1) await invoke("get_app_version");
    runs.invokeMs.push((performance.now() - start) / SMALL_CALLS);
    start = performance.now();
    for (let i = 0; i < SMALL_CALLS; i += 1) await fetchTiny();
    runs.fetchTinyMs.push((performance.now() - start) / SMALL_CALLS);

    runs.freshFillMs.push(await timed(async () => new Uint8Array(64 * MIB).fill(0x5a),
      (filled) => expect(filled[64 * MIB - 1] === 0x5a, "the fill did not reach the end")));
    runs.readFileRawMs.push(await timed(() => invoke("read_file_raw", { path: "big.bin" }),
      (answer) => expect(answer instanceof ArrayBuffer && answer.byteLength === 64 * MIB, "read_file_raw: wrong answer")));
    // The driver runs its dd into the same folder beside each save, once
    // before it and once after it in turn, so that the save's reference
    // meets the same load on the machine and neither always comes first.
    const save = async () => runs.saveFileMs.push(await timed(
      () => invoke("save_file", body, { headers: { "X-LumenBrook-Path": "saved.bin" } }),
      (answer) => expect(answer === null, "save_file: wrong answer")));
    if (run % 2 === 1) await save();
    await askForDd(run);
    if (run % 2 === 0) await save();
    runs.readFileBytesMs.push(await timed(() => invoke("read_file_bytes", { path: "big16.bin" }),
      (answer) => expect(Array.isArray(answer) && answer.length === 16 * MIB, "read_file_bytes: wrong answer")));
    runs.readFileBase64Ms.push(await timed(() => invoke("read_file_base64", { path: "big16.bin" }),
      (answer) => expect(typeof answer === "string" && answer.length === Math.ceil(16 * MIB / 3) * 4,
                         "read_file_base64: wrong answer")));
  }
  await saveText("bench-report.json", JSON.stringify(runs));
  await sleep(IDLE_MS);
  await invoke("lumenbrook_exit_app");
}

(async () => {
  await saveText("ready.json", "{}");
  await sleep(IDLE_MS);
  await main();
})().catch(async (error) => {
  await saveText("bench-report.json", JSON.stringify({ error: String(error) }));
  await invoke("lumenbrook_exit_app");
});
