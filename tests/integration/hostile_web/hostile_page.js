// The hostile test's page (driver: hostile_test.py). It does what a page, and
// then its own web process, must not be able to harm the host with, and after
// each step proves that the host still answers. Paths come from
// "harness.json" in the program's current folder: {"linesFile": a text file of
// the fs plug-in's scope with more lines than one batch, "bigFile": a file of
// 1 MiB, "textFile": a text file of 30,000 bytes in the same scope,
// "bigTextFile": one of 9 MiB,
// "hundredFiles": two files of 100 MB}.
//
//   phase 1: a megabyte-long address for the shell plug-in, arguments nested
//   10,000 deep or over 64 MiB, 1,000 line readers at once, a busy page's
//   answers beside answers left unread past their bounds, and the
//   compromised web process
//   (window.__hostile__, from hostile_web_process.cpp); writes "report-1.json"
//   and loads the page again;
//   phase 2: the new document opens its own line readers and writes
//   "report-2.json", keeping 64 readers open; the driver then ends the web
//   process and watches the host close them.
//
// A report is {"phase": n, "checks": [{"name", "ok", "detail"}]}.
const host = window.__HOST__;
const encoder = new TextEncoder();

function invoke(command, args = {}, options = {}) {
  return host.core.invoke(command, args, options);
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function failureOf(promise) {
  try {
    return { failed: false, value: await promise };
  } catch (error) {
    return { failed: true, message: error };
  }
}

async function hostAnswers() {
  const version = await invoke("get_app_version");
  if (version !== "0.9.7") throw new Error(`get_app_version answered ${JSON.stringify(version)}`);
}

// Opens `count` line readers at once; answers how many opened and the
// distinct messages of those refused.
async function openReaders(path, count) {
  const results = await Promise.allSettled(
    Array.from({ length: count }, () => invoke("plugin:fs|read_text_file_lines", { path })));
  const opened = results.filter((result) => result.status === "fulfilled" && result.value.done === false).length;
  const refusals = [...new Set(results.filter((result) => result.status === "rejected").map((result) => result.reason))];
  return { opened, refusals };
}

function expectReaderCap({ opened, refusals }, path) {
  const message = `failed to read file ${path}: this page already has 64 unfinished line readers; read one to its end first`;
  if (opened !== 64 || refusals.length !== 1 || refusals[0] !== message)
    throw new Error(`opened ${opened}, refused with ${JSON.stringify(refusals)}`);
}

// Keeps the page from reading anything for `ms`; the host answers meanwhile.
function spin(ms) {
  const until = Date.now() + ms;
  while (Date.now() < until);
}

// Some of `results` failed, every one of them with `message`.
function expectOnlyRefusal(results, message) {
  const refusals = [...new Set(results.filter((result) => result.failed).map((result) => result.message))];
  if (refusals.length !== 1 || refusals[0] !== message)
    throw new Error(`answered ${JSON.stringify(results.map((result) => result.failed ? result.message : "ok")).slice(0, 2000)}`);
}

function nested(levels) {
  let value = 0;
  for (let i = 0; i < levels; i++) value = [value];
  return value;
}

const PHASE1 = [
  {
    name: "plugin:shell|open and a _blank link with a megabyte-long address are answered, and the host answers after",
    async run(settings) {
      const address = "https://" + "a".repeat(1 << 20);
      const started = Date.now();
      const opened = await failureOf(invoke("plugin:shell|open", { path: address }));
      // The address matches; there is no handler to open it with here.
      if (opened.failed && !String(opened.message).startsWith("failed to open https://aaaa"))
        throw new Error(`answered ${String(opened.message).slice(0, 200)}`);
      const link = Object.assign(document.createElement("a"), { href: address, target: "_blank" });
      document.body.append(link);
      link.click();
      link.remove();
      await hostAnswers();
      return { ms: Date.now() - started };
    },
  },
  {
    name: "arguments nested 10,000 deep are refused for a plug-in and a host command; 100 deep pass",
    async run() {
      const message = "the call's arguments nest deeper than 128 levels";
      const deep = nested(10000);
      const refused = [
        await failureOf(invoke("plugin:store|set", { rid: 0, key: "deep", value: deep })),
        await failureOf(invoke("lumenbrook_emit_menu_action", { payload: deep })),
      ];
      if (!refused.every((result) => result.failed && result.message === message))
        throw new Error(`answered ${JSON.stringify(refused).slice(0, 300)}`);
      const fine = await invoke("lumenbrook_emit_menu_action", { payload: nested(100) });
      if (fine !== null) throw new Error(`100 deep answered ${JSON.stringify(fine)}`);
      await hostAnswers();
    },
  },
  {
    name: "a call with more than 64 MiB of arguments fails in the page with the ceiling's message; one of 63 MiB is answered",
    async run() {
      const fine = await invoke("lumenbrook_emit_menu_action", { payload: "x".repeat(63 << 20) });
      if (fine !== null) throw new Error(`63 MiB answered ${JSON.stringify(fine).slice(0, 300)}`);
      const big = await failureOf(invoke("lumenbrook_emit_menu_action", { payload: "x".repeat(64 << 20) }));
      if (!big.failed || big.message !== "the call's arguments and headers are over the ceiling of 67108864 bytes")
        throw new Error(`answered ${JSON.stringify(big).slice(0, 300)}`);
      await hostAnswers();
    },
  },
  {
    name: "1,000 line readers at once: 64 open, the rest are refused with the cap's message",
    async run(settings) {
      expectReaderCap(await openReaders(settings.linesFile, 1000), settings.linesFile);
      await hostAnswers();
    },
  },
  {
    name: "a page busy for 2.5 s right after asking for two 100 MB files and twenty 30 KB texts gets every answer",
    async run(settings) {
      // The texts' answers fill the socket's own buffer, so that the files'
      // answers wait in the host.
      const calls = [];
      for (let i = 0; i < 20; i++) calls.push(failureOf(invoke("plugin:fs|read_text_file", { path: settings.textFile })));
      for (const path of settings.hundredFiles) calls.push(failureOf(invoke("read_file_raw", { path })));
      spin(2500);
      const results = await Promise.all(calls);
      const failed = results.filter((result) => result.failed).map((result) => result.message);
      if (failed.length > 0) throw new Error(`${failed.length} of ${results.length} failed: ${JSON.stringify([...new Set(failed)])}`);
      const sizes = results.slice(20).map((result) => result.value.byteLength);
      if (sizes.some((size) => size !== 100e6)) throw new Error(`read ${JSON.stringify(sizes)} bytes`);
      await hostAnswers();
    },
  },
  {
    name: "answers the host holds in memory, left unread past 64 MiB, end the page's call socket: its waiting calls fail with that reason, and its next call is answered",
    async run(settings) {
      const calls = [];
      // Texts of about 31 KiB fill the socket's own buffer first; then each
      // answer is a text of 9 MiB that the host holds until the page reads it.
      for (let i = 0; i < 16; i++) {
        calls.push(failureOf(invoke("plugin:fs|read_text_file", { path: settings.linesFile })));
        spin(20);
      }
      for (let i = 0; i < 8; i++) {
        calls.push(failureOf(invoke("plugin:fs|read_text_file", { path: settings.bigTextFile })));
        spin(20);
      }
      // The host takes a while to make each text, longer in a build with
      // sanitizers beside other tests.
      spin(8000);
      const results = await Promise.all(calls);
      const message = "the host closed this page's call socket before it answered: more than 67108864 bytes " +
        "of answers or waiting calls piled up while the page was not reading";
      expectOnlyRefusal(results, message);
      await hostAnswers();
      return { answered: results.filter((result) => !result.failed).length };
    },
  },
  {
    // The hostile side of this bound is the compromised web process's flood
    // below: how many of a busy page's calls reach the host depends on how
    // fast the host takes them, since once the socket is full the rest wait
    // in the page's web process until the page is idle again.
    name: "a busy page gets 500 files' answers",
    async run(settings) {
      const ask = (count) => Array.from({ length: count }, () => failureOf(invoke("read_file_raw", { path: settings.linesFile })));
      const calls = ask(500);
      spin(2500);
      const fine = await Promise.all(calls);
      const failed = fine.filter((result) => result.failed).map((result) => result.message);
      if (failed.length > 0) throw new Error(`500 reads: ${failed.length} failed: ${JSON.stringify([...new Set(failed)])}`);
      return { answered: fine.length };
    },
  },
  {
    name: "no ArrayBuffer of the page holds more than the host's body ceiling of 4 GiB",
    async run() {
      let refused = null;
      try {
        new ArrayBuffer(2 ** 32 + 1);
      } catch (error) {
        refused = error;
      }
      if (!(refused instanceof RangeError)) throw new Error(`made one of 4 GiB and a byte (${refused})`);
    },
  },
  {
    name: "compromised web process: a body of 64 GiB is refused by its size before it is mapped; one of 4 GiB passes the check",
    async run() {
      window.__hostile__.open();
      await sleep(300);
      // The folder does not exist: a body that passes the check fails there.
      const path = "/nonexistent-hostile-folder/huge.bin";
      const largest = JSON.parse(window.__hostile__.hugeBody(path, String(2 ** 32)));
      if (!largest.reply || largest.reply.ok !== false || largest.reply.value !== "No such file or directory (os error 2)")
        throw new Error(`4 GiB answered ${JSON.stringify(largest)}`);
      const result = JSON.parse(window.__hostile__.hugeBody(path, String(64 * 2 ** 30)));
      const expected = "the call's bytes (68719476736) are over the ceiling of 4294967296 bytes";
      if (!result.reply || result.reply.ok !== false || result.reply.value !== expected)
        throw new Error(`answered ${JSON.stringify(result)}`);
      await hostAnswers();
    },
  },
  {
    name: "compromised web process: a call packet of 64 GiB closes that call socket only",
    async run() {
      // The page's own call just before took the document's socket back.
      window.__hostile__.open();
      await sleep(300);
      const result = JSON.parse(window.__hostile__.hugePacket());
      if (result.closed !== true) throw new Error(`answered ${JSON.stringify(result)}`);
      await hostAnswers();
    },
  },
  {
    name: "compromised web process: a flood of read_file_raw calls whose replies it never reads (more than 512 files unread) closes that call socket only",
    async run(settings) {
      window.__hostile__.open();
      await sleep(300);
      const result = JSON.parse(window.__hostile__.flood(settings.bigFile));
      if (result.closed !== true || !(result.sent > 64)) throw new Error(`answered ${JSON.stringify(result)}`);
      await hostAnswers();
      return result;
    },
  },
  {
    name: "compromised web process: a reply that the socket refuses ends it, and the view's last word names the error",
    async run(settings) {
      const result = JSON.parse(window.__hostile__.sendError(settings.linesFile));
      // The document's own socket, which this one replaced, closes meanwhile.
      await sleep(300);
      if (result.replies !== 1 || result.closed !== true ||
          !String(result.lastWord).endsWith("sending on it failed: Message too long (os error 90)"))
        throw new Error(`answered ${JSON.stringify(result)}`);
      await hostAnswers();
      return result;
    },
  },
  {
    name: "compromised web process: 60 MiB of calls behind a held body wait and are answered; more than 64 MiB close that call socket only",
    async run() {
      window.__hostile__.open();
      await sleep(300);
      const fine = JSON.parse(window.__hostile__.heldFlood("held-flood.bin", 60));
      if (fine.replies !== 61 || fine.closed !== false) throw new Error(`60 calls: answered ${JSON.stringify(fine)}`);
      const reason = "more than 67108864 bytes of answers or waiting calls piled up while the page was not reading";
      const flood = JSON.parse(window.__hostile__.heldFlood("held-flood.bin", 70));
      if (flood.closed !== true || flood.lastWord !== reason) throw new Error(`70 calls: answered ${JSON.stringify(flood)}`);
      await hostAnswers();
      return { fine, flood };
    },
  },
];

const PHASE2 = [
  {
    name: "the next document of the page opens its own 64 line readers",
    async run(settings) {
      expectReaderCap(await openReaders(settings.linesFile, 65), settings.linesFile);
      await hostAnswers();
    },
  },
];

async function runChecks(list, settings) {
  const results = [];
  for (const check of list) {
    try {
      const detail = await check.run(settings);
      results.push({ name: check.name, ok: true, detail: detail === undefined ? null : detail });
    } catch (error) {
      results.push({ name: check.name, ok: false, detail: String(error) });
    }
  }
  return results;
}

async function report(phase, checks) {
  await invoke("save_file", encoder.encode(JSON.stringify({ phase, checks }, null, 2)),
    { headers: { "X-LumenBrook-Path": encodeURIComponent(`report-${phase}.json`) } });
}

async function main() {
  const settings = JSON.parse(new TextDecoder().decode(await invoke("read_file_raw", { path: "harness.json" })));
  const status = document.getElementById("status");
  if (new URLSearchParams(location.search).get("phase") !== "2") {
    await report(1, await runChecks(PHASE1, settings));
    location.search = "?phase=2";
  } else {
    await report(2, await runChecks(PHASE2, settings));
    status.textContent = "holding 64 line readers";
  }
}

main().catch((error) => report("error", [{ name: "harness", ok: false, detail: String(error) }]));
