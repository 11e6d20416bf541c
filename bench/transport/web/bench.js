// Measures the command transport from the page, each figure beside its
// reference taken in the same run, and writes "bench-report.json" (in the
// program's current folder). The driver puts "big.bin" (64 MiB) and
// "big16.bin" (16 MiB) there; the store carries a tiny "tiny.txt" and
// "fetched64.bin", the same 64 MiB as big.bin.
//
// The page writes "ready.json" once it is up and "bench-report.json" once it
// is done, each time staying idle for IDLE_MS with no call in flight (the
// driver reads the processes' memory then). For the machine's floors it
// writes "floor-request-N.json", naming the figures that the driver is to
// measure, and waits for the driver's "floor-done-N.json".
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

let floorRequests = 0;
async function askForFloors(...floors) {
  const request = floorRequests++;
  await saveText(`floor-request-${request}.json`, JSON.stringify({ floors }));
  for (;;) {
    try {
      await invoke("read_file_raw", { path: `floor-done-${request}.json` });
      return;
    } catch (notYet) {
      await sleep(20);
    }
  }
}

async function main() {
  const runs = {
    invokeMs: [], fetchTinyMs: [], freshFillMs: [], readFileRawMs: [], saveFileMs: [], fetchBigMs: [], saveFetchedMs: [],
    readFileBytesMs: [], readFileBase64Ms: [], numbersInHandMs: [], base64InHandMs: [],
  };
  // The floor of the two calls that give the bytes as numbers or as base64
  // text: the page making the same values from bytes already in hand, the
  // array in the prelude's own way.
  const inHand = new Uint8Array(await invoke("read_file_raw", { path: "big16.bin" }));
  const numbersOf = (bytes) => {
    const count = bytes.length;
    const numbers = new Array(count).fill(0);
    for (let i = 0; i < count; i += 1) numbers[i] = bytes[i];
    return numbers;
  };
  const isNumbers = (answer) => expect(Array.isArray(answer) && answer.length === 16 * MIB, "wrong array of numbers");
  const isBase64 = (answer) => expect(typeof answer === "string" && answer.length === Math.ceil(16 * MIB / 3) * 4,
                                      "wrong base64 text");
  // The body that the page made: its own buffer, holding the bytes of
  // big.bin, which the save's floor writes.
  const body = new Uint8Array(64 * MIB);
  body.set(new Uint8Array(await invoke("read_file_raw", { path: "big.bin" })));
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
    // The driver runs each floor beside the figure it bounds, once before it
    // and once after it in turn, so that both meet the same load on the
    // machine and neither always comes first.
    const read = async () => runs.readFileRawMs.push(await timed(() => invoke("read_file_raw", { path: "big.bin" }),
      (answer) => expect(answer instanceof ArrayBuffer && answer.byteLength === 64 * MIB, "read_file_raw: wrong answer")));
    if (run % 2 === 1) await read();
    await askForFloors("freshReadHugeMs", "freshReadMs");
    if (run % 2 === 0) await read();

    const isSaved = (answer) => expect(answer === null, "save_file: wrong answer");
    const save = async () => runs.saveFileMs.push(await timed(
      () => invoke("save_file", body, { headers: { "X-LumenBrook-Path": "saved.bin" } }), isSaved));
    if (run % 2 === 1) await save();
    await askForFloors("atomicSaveMs");
    if (run % 2 === 0) await save();

    // The same bytes as a body that the page did not make: the ArrayBuffer
    // of a fetch, saved as it came.
    let fetched = null;
    runs.fetchBigMs.push(await timed(async () => (fetched = await (await fetch("fetched64.bin", { cache: "no-store" })).arrayBuffer()),
      (answer) => expect(answer.byteLength === 64 * MIB, "fetch: wrong length")));
    const saveFetched = async () => runs.saveFetchedMs.push(await timed(
      () => invoke("save_file", fetched, { headers: { "X-LumenBrook-Path": "saved-fetched.bin" } }), isSaved));
    if (run % 2 === 1) await saveFetched();
    await askForFloors("atomicSaveBesideFetchedMs");
    if (run % 2 === 0) await saveFetched();
    fetched = null;
    // The two calls in a row, and their floors in a row, before them in odd
    // runs and after them in even ones.
    const calls = async () => {
      runs.readFileBytesMs.push(await timed(() => invoke("read_file_bytes", { path: "big16.bin" }), isNumbers));
      runs.readFileBase64Ms.push(await timed(() => invoke("read_file_base64", { path: "big16.bin" }), isBase64));
    };
    const floors = async () => {
      runs.numbersInHandMs.push(await timed(async () => numbersOf(inHand), isNumbers));
      runs.base64InHandMs.push(await timed(async () => inHand.toBase64(), isBase64));
    };
    if (run % 2 === 1) await floors();
    await calls();
    if (run % 2 === 0) await floors();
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
