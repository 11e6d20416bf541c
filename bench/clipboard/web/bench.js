// Measures images on the clipboard and in the core set's images from the
// page, and writes "bench-report.json" (in the program's current folder).
//
// Around every measured call the page asks the driver to mark the host's
// memory: it writes "mark-N.json" and waits for "marked-N.json" (the driver
// has reset the host's peak resident memory and noted its resident memory),
// makes the call, then writes "measure-N.json" and waits for "measured-N.json"
// (the driver has noted the peak). The figure is the peak above the mark.
const host = window.__HOST__;
const invoke = (command, args = {}, options = {}) => host.core.invoke(command, args, options);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const encoder = new TextEncoder();
const saveText = (path, text) => invoke("save_file", encoder.encode(text), { headers: { "X-LumenBrook-Path": path } });

// The images' sizes, each with its number of runs.
const SIZES = [[4000, 3000, 7], [6000, 4000, 7], [8192, 8192, 5]];

function pattern(width, height) {
  const pixels = new Uint8Array(width * height * 4);
  const words = new Uint32Array(pixels.buffer);
  let i = 0;
  for (let y = 0; y < height; y += 1)
    for (let x = 0; x < width; x += 1)
      words[i++] = ((x & 255) | ((y & 255) << 8) | (((x ^ y) & 255) << 16) | ((128 + ((x + y) & 127)) << 24)) >>> 0;
  return pixels;
}

let mark = 0;

async function waitForFile(path) {
  for (;;) {
    try {
      await invoke("read_file_raw", { path });
      return;
    } catch (notYet) {
      await sleep(5);
    }
  }
}

// Milliseconds of `run()`, with the host's memory marked around it.
async function measured(run) {
  const n = mark++;
  await saveText(`mark-${n}.json`, "{}");
  await waitForFile(`marked-${n}.json`);
  const start = performance.now();
  await run();
  const ms = performance.now() - start;
  await saveText(`measure-${n}.json`, "{}");
  await waitForFile(`measured-${n}.json`);
  return { mark: n, ms };
}

function expect(condition, what) {
  if (!condition) throw new Error(what);
}

async function main() {
  const figures = [];
  for (const [width, height, runs] of SIZES) {
    const pixels = pattern(width, height);
    const headers = { headers: { width: String(width), height: String(height) } };
    const size = `${width} x ${height}`;
    const add = (name, results) => figures.push({ name, size, width, height, runs: results });
    const repeat = async (work) => {
      const results = [];
      for (let run = 0; run < runs; run += 1) results.push(await measured(work));
      return results;
    };
    add("write_image, binary body", await repeat(async () => {
      expect(await invoke("plugin:clipboard|write_image", pixels, headers) === null, "write_image failed");
    }));
    add("read_image {binary: true}", await repeat(async () => {
      const answer = await invoke("plugin:clipboard|read_image", { binary: true });
      expect(answer.byteLength === 8 + pixels.byteLength, "read_image answered the wrong size");
    }));
    add("image new, binary body", await repeat(async () => {
      const rid = await invoke("plugin:image|new", pixels, headers);
      await invoke("plugin:resources|close", { rid });
    }));
    // The JSON form, the page's base64 encoding included, where it fits in a
    // call: the form that a page had before the binary one.
    if (pixels.byteLength / 3 * 4 < 64 * 1024 * 1024) {
      add("write_image, JSON with base64 (encoding included)", await repeat(async () => {
        const rgba = pixels.toBase64();
        expect(await invoke("plugin:clipboard|write_image", { width, height, rgba }) === null, "write_image failed");
      }));
      add("read_image, JSON with base64", await repeat(async () => {
        const answer = await invoke("plugin:clipboard|read_image");
        expect(answer.width === width, "read_image answered the wrong size");
      }));
    }
  }
  await saveText("bench-report.json", JSON.stringify({ figures }));
  await invoke("lumenbrook_exit_app");
}

main().catch(async (error) => {
  await saveText("bench-report.json", JSON.stringify({ error: String(error && error.stack ? `${error}\n${error.stack}` : error) }));
  await invoke("lumenbrook_exit_app");
});
