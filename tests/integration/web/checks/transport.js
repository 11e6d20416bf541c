// Checks of the command transport's bodies: what a save writes is what its
// body held when the page called, as with a request body.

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
];
