// Checks of the window shell and start-up. Each check is {name, run(ctx)};
// run throws on failure and may answer a detail for the report. ctx holds
// invoke, saveText, sleep, waitFor, failureOf, equal and early (events that
// arrived before any check ran).

export default [
  {
    name: "the host object has the documented shape",
    async run() {
      const host = window.__HOST__;
      const shape = [typeof host.core.invoke, typeof host.event.listen, typeof host.event.once,
                     typeof host.event.emit, typeof host.event.emitTo];
      if (!shape.every((type) => type === "function")) throw new Error(`shape ${shape}`);
    },
  },
  {
    name: "get_app_version answers the configured version",
    async run({ invoke }) {
      const version = await invoke("get_app_version");
      if (version !== "0.9.7") throw new Error(`answered ${JSON.stringify(version)}`);
    },
  },
  {
    name: "the start-up queue holds a.png then b.png, as written on the command line; a second drain is empty",
    async run({ invoke, equal, early }) {
      const first = await invoke("take_pending_open_files");
      if (!equal(first, ["a.png", "b.png"])) throw new Error(`first drain ${JSON.stringify(first)}`);
      const second = await invoke("take_pending_open_files");
      if (!equal(second, [])) throw new Error(`second drain ${JSON.stringify(second)}`);
      // The event went out before the page could listen; what did arrive must
      // be the same list.
      for (const payload of early.openFilesEvents)
        if (!equal(payload, ["a.png", "b.png"])) throw new Error(`event payload ${JSON.stringify(payload)}`);
      return { openFilesEventsSeen: early.openFilesEvents.length };
    },
  },
  {
    name: "a name outside the command table fails with Command <name> not found",
    async run({ invoke, failureOf }) {
      for (const name of ["Read_file_raw", "read_file_raw ", "no_such_command"]) {
        const result = await failureOf(invoke(name));
        if (!result.failed || result.message !== `Command ${name} not found`)
          throw new Error(`${JSON.stringify(name)}: ${JSON.stringify(result)}`);
      }
    },
  },
  {
    name: "a listener hears what emit and emitTo send until it unlistens, and a once listener hears only the first",
    async run({ sleep, equal }) {
      const host = window.__HOST__;
      const got = [];
      const unlisten = await host.event.listen("harness:ping", (message) => got.push(message));
      let onceCount = 0;
      await host.event.once("harness:ping", () => { onceCount += 1; });
      await host.event.emit("harness:ping", { n: 1 });
      await host.event.emitTo("main", "harness:ping", { n: 2 });
      await sleep(200);
      unlisten();
      await host.event.emit("harness:ping", { n: 3 });
      await sleep(200);
      if (got.length !== 2 || got[0].event !== "harness:ping" || !equal(got.map((m) => m.payload), [{ n: 1 }, { n: 2 }]) ||
          typeof got[0].id !== "number")
        throw new Error(`listener saw ${JSON.stringify(got)}`);
      if (onceCount !== 1) throw new Error(`once ran ${onceCount} times`);
    },
  },
  {
    name: "plug-in calls pass the permission set or are refused",
    async run({ invoke, failureOf }) {
      const refused = await failureOf(invoke("plugin:dialog|confirm", { message: "?" }));
      if (!refused.failed || !/not allowed/.test(refused.message)) throw new Error(`confirm: ${JSON.stringify(refused)}`);
      const unknown = await failureOf(invoke("plugin:nothing|here"));
      if (!unknown.failed || !/not allowed/.test(unknown.message)) throw new Error(`unknown plug-in: ${JSON.stringify(unknown)}`);
      const pattern = await failureOf(invoke("plugin:shell|open", { path: "file:///etc/passwd" }));
      if (!pattern.failed || !/does not match/.test(pattern.message)) throw new Error(`shell open: ${JSON.stringify(pattern)}`);
      const name = await invoke("plugin:app|name");
      if (name !== "LumenBrook") throw new Error(`app name ${JSON.stringify(name)}`);
    },
  },
  {
    name: "calls sent all at once, and calls and answers too large for one packet, each get their own answer",
    async run({ invoke, failureOf }) {
      const versions = await Promise.all(Array.from({ length: 2000 }, () => invoke("get_app_version")));
      if (!versions.every((version) => version === "0.9.7")) throw new Error("a concurrent call answered wrongly");
      const names = Array.from({ length: 8 }, (_, i) => `no_such_command_${i}_${"x".repeat(100000 * (i + 1))}`);
      const results = await Promise.all(names.map((name) => failureOf(invoke(name, { filler: "y".repeat(50000) }))));
      results.forEach((result, i) => {
        if (!result.failed || result.message !== `Command ${names[i]} not found`)
          throw new Error(`large call ${i}: ${String(result.message).slice(0, 80)}`);
      });
    },
  },
  {
    name: "binary bodies and answers cross unchanged",
    async run({ invoke, saveText }) {
      const bytes = new Uint8Array(300000);
      for (let i = 0; i < bytes.length; i += 1) bytes[i] = (i * 7919) & 0xff;
      await invoke("save_file", bytes.subarray(5), { headers: { "X-LumenBrook-Path": "binary.bin" } });
      const back = new Uint8Array(await invoke("read_file_raw", { path: "binary.bin" }));
      if (back.length !== bytes.length - 5) throw new Error(`read ${back.length} bytes`);
      for (let i = 0; i < back.length; i += 1)
        if (back[i] !== bytes[i + 5]) throw new Error(`byte ${i} differs`);
      await invoke("save_file", new ArrayBuffer(0), { headers: { "X-LumenBrook-Path": "empty.bin" } });
      const empty = await invoke("read_file_raw", { path: "empty.bin" });
      if (!(empty instanceof ArrayBuffer) || empty.byteLength !== 0) throw new Error(`empty file read as ${empty}`);
    },
  },
  {
    name: "a call made right after a save, without waiting for it, runs after the save",
    async run({ invoke }) {
      const size = 3 * 1024 * 1024;
      for (const fill of [1, 2]) {
        const saved = invoke("save_file", new Uint8Array(size).fill(fill), { headers: { "X-LumenBrook-Path": "order.bin" } });
        const back = new Uint8Array(await invoke("read_file_raw", { path: "order.bin" }));
        if ((await saved) !== null || back.length !== size || back[size - 1] !== fill)
          throw new Error(`read ${back.length} bytes ending in ${back[size - 1]} after saving ${size} bytes of ${fill}`);
      }
    },
  },
  {
    name: "read_file_bytes gives a plain array of numbers and read_file_base64 a string, as their JSON forms would",
    async run({ invoke }) {
      const bytes = new Uint8Array(300001);
      for (let i = 0; i < bytes.length; i += 1) bytes[i] = (i * 7919 + (i >> 8)) & 0xff;
      await invoke("save_file", bytes, { headers: { "X-LumenBrook-Path": "forms.bin" } });
      const numbers = await invoke("read_file_bytes", { path: "forms.bin" });
      if (!Array.isArray(numbers) || numbers.length !== bytes.length) throw new Error(`bytes read as ${typeof numbers}`);
      for (let i = 0; i < bytes.length; i += 1)
        if (numbers[i] !== bytes[i]) throw new Error(`byte ${i} read as ${numbers[i]}`);
      let binary = "";
      for (let i = 0; i < bytes.length; i += 8192) binary += String.fromCharCode(...bytes.subarray(i, i + 8192));
      const text = await invoke("read_file_base64", { path: "forms.bin" });
      if (text !== btoa(binary)) throw new Error(`base64 differs: ${String(text).slice(0, 40)}`);
      for (const [content, base64] of [["", ""], ["a", "YQ=="], ["ab", "YWI="], ["abc", "YWJj"], ["z".repeat(60), "enp6".repeat(20)]]) {
        await invoke("save_file", new TextEncoder().encode(content), { headers: { "X-LumenBrook-Path": "forms.bin" } });
        const numbers = await invoke("read_file_bytes", { path: "forms.bin" });
        if (!Array.isArray(numbers) || numbers.join() !== Array.from(content, (c) => c.charCodeAt(0)).join())
          throw new Error(`"${content}" read as the numbers ${numbers}`);
        const text = await invoke("read_file_base64", { path: "forms.bin" });
        if (text !== base64) throw new Error(`"${content}" read as the base64 "${text}"`);
      }
    },
  },
  {
    name: "the typed array that answers of numbers and of base64 text are read into never reaches the page's getters",
    async run({ invoke }) {
      await invoke("save_file", new Uint8Array([1, 2, 3]), { headers: { "X-LumenBrook-Path": "unseen.bin" } });
      const typedArray = Object.getPrototypeOf(Uint8Array.prototype);
      const length = Object.getOwnPropertyDescriptor(typedArray, "length");
      const seen = [];
      Object.defineProperty(typedArray, "length", { ...length, get() { seen.push(this); return length.get.call(this); } });
      let answers;
      try {
        answers = [await invoke("read_file_bytes", { path: "unseen.bin" }), await invoke("read_file_base64", { path: "unseen.bin" })];
      } finally {
        Object.defineProperty(typedArray, "length", length);
      }
      if (answers[0].join() !== "1,2,3" || answers[1] !== "AQID") throw new Error(`read as ${answers[0]} and ${answers[1]}`);
      if (seen.length > 0) throw new Error(`the page's getter saw ${seen.length} typed arrays of the answers`);
    },
  },
  {
    name: "the asset scheme answers with the content type in the response headers",
    async run() {
      for (const [path, type] of [["index.html", /^text\/html/], ["harness.js", /javascript/]]) {
        const answer = await fetch(path);
        if (answer.status !== 200 || !type.test(answer.headers.get("content-type")))
          throw new Error(`${path}: ${answer.status} ${answer.headers.get("content-type")}`);
      }
    },
  },
  {
    name: "a file of the web folder whose name holds characters that build tools take for syntax is served",
    async run() {
      const answer = await fetch(encodeURIComponent("semi;colon #hash $dollar café.txt"));
      const text = await answer.text();
      if (answer.status !== 200 || text !== "served whole\n") throw new Error(`${answer.status}: ${JSON.stringify(text)}`);
    },
  },
];
