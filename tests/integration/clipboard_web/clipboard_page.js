// The page of the clipboard test (clipboard_test.py). It puts photographs'
// sizes of pixels on the system clipboard and into images of the core set,
// each up to the largest image allowed (8192 x 8192), reads them back, and
// tries the forms a hostile page would send. It writes its report to
// "clipboard-report.json" in the program's current folder ({"checks": [{name,
// ok, detail}]}) and quits through lumenbrook_exit_app. The driver leaves
// "big.png" (8192 x 8192, see clipboard_test.py for its pixels) beside it,
// and has another program paste what the page put on the clipboard when the
// page asks for it.

const host = window.__HOST__;
const encoder = new TextEncoder();

function invoke(command, args = {}, options = {}) {
  return host.core.invoke(command, args, options);
}

async function failureOf(promise) {
  try {
    await promise;
  } catch (error) {
    return String(error);
  }
  throw new Error("the call did not fail");
}

function expectFailure(what, message, expected) {
  if (message !== expected) throw new Error(`${what}: ${JSON.stringify(message)}, not ${JSON.stringify(expected)}`);
}

// Pixels of a pattern that differs in every channel from pixel to pixel and
// row to row, alpha included, so that a shifted, cut or premultiplied copy
// shows.
function pattern(width, height) {
  const pixels = new Uint8Array(width * height * 4);
  const words = new Uint32Array(pixels.buffer);
  let i = 0;
  for (let y = 0; y < height; y += 1)
    for (let x = 0; x < width; x += 1)
      words[i++] = ((x & 255) | ((y & 255) << 8) | (((x ^ y) & 255) << 16) | ((128 + ((x + y) & 127)) << 24)) >>> 0;
  return pixels;
}

// The first pixel where `got` differs from `want`, or -1.
function firstDifference(got, want) {
  if (got.byteLength !== want.byteLength) return `${got.byteLength} bytes, not ${want.byteLength}`;
  const a = new Uint32Array(got.buffer, got.byteOffset, got.byteLength / 4);
  const b = new Uint32Array(want.buffer, want.byteOffset, want.byteLength / 4);
  for (let i = 0; i < a.length; i += 1) if (a[i] !== b[i]) return i;
  return -1;
}

function expectPixels(what, got, want) {
  const at = firstDifference(got, want);
  if (at !== -1) throw new Error(`${what}: the pixels differ (at ${at})`);
}

// A binary read_image answer: the size, then the pixels.
function readBinaryImage(buffer) {
  const view = new DataView(buffer);
  return { width: view.getUint32(0, true), height: view.getUint32(4, true), rgba: new Uint8Array(buffer, 8) };
}

const SIZES = [[6000, 4000], [8192, 8192]];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
let pastes = 0;

// Has another program paste the clipboard's image and check its pixels.
async function pasteElsewhere(width, height) {
  const n = pastes++;
  await invoke("save_file", encoder.encode(JSON.stringify({ width, height })),
               { headers: { "X-LumenBrook-Path": `paste-request-${n}.json` } });
  for (;;) {
    try {
      return JSON.parse(new TextDecoder().decode(await invoke("read_file_raw", { path: `paste-result-${n}.json` })));
    } catch (notYet) {
      await sleep(50);
    }
  }
}

const CHECKS = [];

for (const [width, height] of SIZES) {
  CHECKS.push({
    name: `a ${width} x ${height} image goes to the clipboard as a binary body and comes back whole`,
    async run() {
      const pixels = pattern(width, height);
      const headers = { width: String(width), height: String(height) };
      const started = performance.now();
      const written = await invoke("plugin:clipboard|write_image", pixels, { headers });
      const writeMs = performance.now() - started;
      if (written !== null) throw new Error(`write answered ${JSON.stringify(written)}`);
      const readStarted = performance.now();
      // Calls made beside the read are answered too: an answer this large
      // waiting unread must not cost the page its call socket.
      const [answer, ...beside] = await Promise.all([
        invoke("plugin:clipboard|read_image", { binary: true }),
        invoke("get_app_version"),
        invoke("get_app_version"),
      ]);
      const readMs = performance.now() - readStarted;
      if (beside.some((version) => typeof version !== "string")) throw new Error("a call beside the read failed");
      const read = readBinaryImage(answer);
      if (read.width !== width || read.height !== height) throw new Error(`read ${read.width} x ${read.height}`);
      expectPixels("read back", read.rgba, pixels);
      const pasted = await pasteElsewhere(width, height);
      if (!pasted.ok) throw new Error(`another program's paste: ${pasted.detail}`);
      return { writeMs: Math.round(writeMs), readMs: Math.round(readMs), pasted: pasted.detail };
    },
  });
  CHECKS.push({
    name: `a ${width} x ${height} image is made from a binary body and answers its size and pixels`,
    async run() {
      const pixels = pattern(width, height);
      const rid = await invoke("plugin:image|new", pixels, { headers: { width: String(width), height: String(height) } });
      const size = await invoke("plugin:image|size", { rid });
      if (size.width !== width || size.height !== height) throw new Error(`size ${JSON.stringify(size)}`);
      expectPixels("image pixels", new Uint8Array(await invoke("plugin:image|rgba", { rid })), pixels);
      await invoke("plugin:resources|close", { rid });
      return { rid };
    },
  });
}

CHECKS.push({
  name: "a 6000 x 4000 image that another program copied is read from the clipboard",
  async run() {
    const [width, height] = [6000, 4000];
    await invoke("save_file", encoder.encode(JSON.stringify({ width, height })),
                 { headers: { "X-LumenBrook-Path": "offer-request.json" } });
    let ready;
    for (;;) {
      try {
        ready = JSON.parse(new TextDecoder().decode(await invoke("read_file_raw", { path: "offer-ready.json" })));
        break;
      } catch (notYet) {
        await sleep(50);
      }
    }
    try {
      if (!ready.ok) throw new Error(`the other program did not offer its image: ${ready.detail}`);
      const started = performance.now();
      const read = readBinaryImage(await invoke("plugin:clipboard|read_image", { binary: true }));
      const readMs = performance.now() - started;
      if (read.width !== width || read.height !== height) throw new Error(`read ${read.width} x ${read.height}`);
      expectPixels("the other program's image", read.rgba, pattern(width, height));
      return { readMs: Math.round(readMs) };
    } finally {
      await invoke("save_file", encoder.encode("{}"), { headers: { "X-LumenBrook-Path": "offer-done.json" } });
    }
  },
});

CHECKS.push({
  name: "an 8192 x 8192 PNG is made an image from a binary body",
  async run() {
    const png = await invoke("read_file_raw", { path: "big.png" });
    const rid = await invoke("plugin:image|from_bytes", new Uint8Array(png));
    const size = await invoke("plugin:image|size", { rid });
    if (size.width !== 8192 || size.height !== 8192) throw new Error(`size ${JSON.stringify(size)}`);
    const rgba = new Uint8Array(await invoke("plugin:image|rgba", { rid }));
    // The driver's pixels: red x, green y, blue 64, opaque.
    for (const [x, y] of [[0, 0], [255, 1], [8191, 8191], [300, 4097]]) {
      const at = (y * 8192 + x) * 4;
      const got = Array.from(rgba.subarray(at, at + 4));
      if (got.join() !== [x & 255, y & 255, 64, 255].join()) throw new Error(`pixel ${x}, ${y}: ${got}`);
    }
    await invoke("plugin:resources|close", { rid });
    return { pngBytes: png.byteLength };
  },
});

CHECKS.push({
  name: "the JSON forms still carry an image whose text fits in a call",
  async run() {
    const rgba = "AQIDBAUGBwgJCgsMDQ4PEA==";
    await invoke("plugin:clipboard|write_image", { width: 2, height: 2, rgba });
    const read = await invoke("plugin:clipboard|read_image");
    if (read.width !== 2 || read.height !== 2 || read.rgba !== rgba) throw new Error(JSON.stringify(read));
    const rid = await invoke("plugin:image|new", { width: 1, height: 1, rgba: [1, 2, 3, 4] });
    await invoke("plugin:resources|close", { rid });
  },
});

CHECKS.push({
  name: "a hostile page's image bodies are refused with their reasons and the host goes on",
  async run() {
    const write = (body, headers) => failureOf(invoke("plugin:clipboard|write_image", body, { headers }));
    const sides = 'plugin:clipboard|write_image needs the headers "width" and "height" as whole numbers from 1 to 65536';
    expectFailure("no headers", await write(new Uint8Array(16)), sides);
    expectFailure("a signed header", await write(new Uint8Array(16), { width: "2", height: "-2" }), sides);
    expectFailure("a short body", await write(new Uint8Array(15), { width: "2", height: "2" }),
                  "plugin:clipboard|write_image: a 2x2 image needs 16 bytes of RGBA, got 15");
    expectFailure("over the limit", await write(new Uint8Array(16), { width: "8193", height: "8192" }),
                  "plugin:clipboard|write_image: an image of 8193 x 8192 pixels is larger than the 67108864 pixels allowed");
    expectFailure("image over the limit",
                  await failureOf(invoke("plugin:image|new", new Uint8Array(4), { headers: { width: "8193", height: "8192" } })),
                  "plugin:image|new: an image of 8193 x 8192 pixels is larger than the 67108864 pixels allowed");
    expectFailure("image without headers", await failureOf(invoke("plugin:image|new", new Uint8Array(4))),
                  'plugin:image|new needs the headers "width" and "height" as whole numbers from 1 to 2147483647');
    expectFailure("bytes where JSON belongs", await failureOf(invoke("plugin:clipboard|write_text", new Uint8Array(4))),
                  "plugin:clipboard|write_text takes a JSON argument object, not bytes");
    // A photograph's pixels as JSON text are over the call's ceiling: that
    // size goes as a binary body.
    const big = { width: 6000, height: 4000, rgba: "A".repeat(6000 * 4000 * 4 / 3 * 4) };
    expectFailure("JSON over the ceiling", await failureOf(invoke("plugin:clipboard|write_image", big)),
                  "the call's arguments and headers are over the ceiling of 67108864 bytes");
    if (typeof await invoke("plugin:app|name") !== "string") throw new Error("the host stopped answering");
  },
});

async function main() {
  const checks = [];
  for (const check of CHECKS) {
    try {
      const detail = await check.run();
      checks.push({ name: check.name, ok: true, detail: detail === undefined ? null : detail });
    } catch (error) {
      checks.push({ name: check.name, ok: false, detail: String(error && error.stack ? `${error}\n${error.stack}` : error) });
    }
  }
  await invoke("save_file", encoder.encode(JSON.stringify({ checks }, null, 2)),
               { headers: { "X-LumenBrook-Path": "clipboard-report.json" } });
  await invoke("lumenbrook_exit_app");
}

main().catch(async (error) => {
  document.getElementById("status").textContent = String(error);
  await invoke("save_file", encoder.encode(JSON.stringify({ error: String(error) })),
               { headers: { "X-LumenBrook-Path": "clipboard-error.json" } });
  await invoke("lumenbrook_exit_app");
});
