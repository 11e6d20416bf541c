// Checks of the command transport's bodies and answers: what a save writes is
// what its body held when the page called, as with a request body; the page
// may transfer the buffer of any body it gave and of any answer it got, as it
// may any other buffer of its own.

// Fills `bytes` with a pattern that names each byte's place.
function pattern(bytes, seed) {
  for (let i = 0; i < bytes.length; i += 1) bytes[i] = (i * 31 + seed + (i >>> 16)) & 255;
  return bytes;
}

function firstDifference(got, expected) {
  if (got.length !== expected.length) return `${got.length} bytes, expected ${expected.length}`;
  for (let i = 0; i < got.length; i += 1)
    if (got[i] !== expected[i]) return `byte ${i} is ${got[i]}, expected ${expected[i]}`;
  return null;
}

// What the page does with the buffer right after the call.
const AFTER_THE_CALL = {
  change: (bytes) => bytes.fill(0xee),
  transfer: (bytes) => bytes.buffer.transfer(),
  "postMessage with transfer": (bytes) => new MessageChannel().port1.postMessage(bytes.buffer, [bytes.buffer]),
};

// A worker that keeps the buffer it gets, which goes with the worker, and
// answers a copy of its bytes.
const KEEPING_WORKER = "onmessage = (event) => postMessage(new Uint8Array(event.data).slice().buffer);";

// Ways for the page to move a buffer elsewhere; each answers the buffer in
// its new place (for a worker, a copy of it that the worker sends back).
const MOVES = {
  transfer: async (buffer) => buffer.transfer(),
  "postMessage with transfer": (buffer) =>
    new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port2.onmessage = (event) => {
        channel.port1.close();
        channel.port2.close();
        resolve(event.data);
      };
      channel.port1.postMessage(buffer, [buffer]);
    }),
  "postMessage to a worker": (buffer) =>
    new Promise((resolve, reject) => {
      const worker = new Worker(URL.createObjectURL(new Blob([KEEPING_WORKER], { type: "text/javascript" })));
      worker.onmessage = (event) => {
        worker.terminate();
        resolve(event.data);
      };
      worker.onerror = (event) => {
        worker.terminate();
        reject(new Error(`the worker failed: ${event.message}`));
      };
      worker.postMessage(buffer, [buffer]);
    }),
};

// Moves `buffer` in the way named `what`; answers what the page then holds in
// its new place, or throws with the way and the engine's error.
async function moved(what, buffer, size) {
  let result;
  try {
    result = await MOVES[what](buffer);
  } catch (error) {
    throw new Error(`${what}, ${size} bytes: ${error}`);
  }
  if (size > 0 && buffer.byteLength !== 0) throw new Error(`${what}, ${size} bytes: the buffer stayed in place`);
  return new Uint8Array(result);
}

export default [
  {
    name: "save_file writes the bytes its body held at the call, whatever the page does with the buffer afterwards",
    async run({ invoke }) {
      const done = [];
      for (const size of [1000, 64 << 20]) {
        const expected = pattern(new Uint8Array(size), size & 255);
        for (const [what, after] of Object.entries(AFTER_THE_CALL)) {
          const path = `held-body-${size}.bin`;
          const bytes = new Uint8Array(expected);
          const saved = invoke("save_file", bytes, { headers: { "X-LumenBrook-Path": path } });
          after(bytes);
          try {
            await saved;
          } catch (message) {
            throw new Error(`${what}, ${size} bytes: the save failed with ${JSON.stringify(message)}`);
          }
          const difference = firstDifference(new Uint8Array(await invoke("read_file_raw", { path })), expected);
          if (difference) throw new Error(`${what}, ${size} bytes: ${difference}`);
          done.push(`${what} ${size}`);
        }
      }
      return { done };
    },
  },
  {
    name: "a binary body of a command that takes it at once leaves the page's buffer free to transfer",
    async run({ invoke, failureOf }) {
      const done = [];
      // submit_print_job takes its body and, without its print header, fails
      // at once: no printer is needed.
      for (const size of [1000, 4 << 20]) {
        for (const what of Object.keys(MOVES)) {
          const expected = pattern(new Uint8Array(size), size & 255);
          const bytes = new Uint8Array(expected);
          const printed = failureOf(invoke("submit_print_job", bytes));
          const held = await moved(what, bytes.buffer, size);
          const outcome = await printed;
          if (!outcome.failed || outcome.message !== "missing X-LumenBrook-Print header")
            throw new Error(`${what}, ${size} bytes: the call answered ${JSON.stringify(outcome)}`);
          const difference = firstDifference(held, expected);
          if (difference) throw new Error(`${what}, ${size} bytes: the moved buffer: ${difference}`);
          done.push(`${what} ${size}`);
        }
      }
      return { done };
    },
  },
  {
    name: "read_file_raw answers an ArrayBuffer that the page may transfer, holding the file's bytes",
    async run({ invoke }) {
      const done = [];
      for (const size of [0, 1000, 8 << 20]) {
        const path = `transferable-${size}.bin`;
        const expected = pattern(new Uint8Array(size), size & 255);
        await invoke("save_file", expected, { headers: { "X-LumenBrook-Path": path } });
        for (const what of Object.keys(MOVES)) {
          const answer = await invoke("read_file_raw", { path });
          const difference = firstDifference(await moved(what, answer, size), expected);
          if (difference) throw new Error(`${what}, ${size} bytes: ${difference}`);
          done.push(`${what} ${size}`);
        }
      }
      return { done };
    },
  },
];
