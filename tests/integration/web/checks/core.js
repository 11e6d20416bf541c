// Checks of the window shell's core set: every operation the permission set
// grants is called at least once and answers real values of the window; an
// operation outside the set is refused.

const core = (module, operation, args = {}) => window.__HOST__.core.invoke(`plugin:${module}|${operation}`, args);

// A 2 x 1 PNG: one opaque red pixel, one half-transparent blue one.
const PNG_2X1 = "89504e470d0a1a0a0000000d4948445200000002000000010806000000f4227f8a0000000e49444154789c63f8cfc000420d000f7a037e77e97f970000000049454e44ae426082";
// The header of a 10000 x 10000 PNG, with no pixels behind it.
const PNG_HUGE = "89504e470d0a1a0a0000000d4948445200002710000027100806000000ba4e62270000000b49444154789c6360800100000a00017f80745e0000000049454e44ae426082";
const bytesOf = (hex) => hex.match(/../g).map((pair) => parseInt(pair, 16));

// JSON text with the members of every object in name order.
const canonical = (value) => JSON.stringify(value, (_, v) =>
  v && typeof v === "object" && !Array.isArray(v) ? Object.fromEntries(Object.entries(v).sort(([a], [b]) => (a < b ? -1 : 1))) : v);

function expectEqual(what, got, expected) {
  if (canonical(got) !== canonical(expected))
    throw new Error(`${what}: ${JSON.stringify(got)}, expected ${JSON.stringify(expected)}`);
}

async function expectFailure(what, promise, pattern) {
  try {
    await promise;
  } catch (message) {
    if (!pattern.test(message)) throw new Error(`${what}: failed with ${JSON.stringify(message)}`);
    return message;
  }
  throw new Error(`${what}: did not fail`);
}

export default [
  {
    name: "core app answers its identity, shell version and bundle type, one window, and null to its event operations",
    async run() {
      expectEqual("name", await core("app", "name"), "LumenBrook");
      expectEqual("version", await core("app", "version"), "0.9.7");
      expectEqual("identifier", await core("app", "identifier"), "app.lumenbrook");
      const shellVersion = await core("app", "shell_version");
      if (!/^\d+\.\d+\.\d+$/.test(shellVersion)) throw new Error(`shell version ${shellVersion}`);
      expectEqual("bundle type from the build tree", await core("app", "bundle_type"), null);
      expectEqual("multiple windows", await core("app", "supports_multiple_windows"), false);
      for (const operation of ["listen", "unlisten"]) expectEqual(operation, await core("event", operation, { event: "x" }), null);
      expectEqual("emit", await core("event", "emit", { event: "harness:core", payload: 1 }), null);
      expectEqual("emit_to", await core("event", "emit_to", { target: "main", event: "harness:core", payload: 2 }), null);
      return { shellVersion };
    },
  },
  {
    name: "core path resolves the base folders from XDG and joins, normalises and splits paths",
    async run({ invoke }) {
      const harness = JSON.parse(String.fromCharCode(...await invoke("read_file_bytes", { path: "harness.json" })));
      const work = harness.workDir;
      expectEqual("data", await core("path", "resolve_directory", { directory: "data" }), `${work}/data`);
      expectEqual("config", await core("path", "resolve_directory", { directory: "config" }), `${work}/config`);
      expectEqual("cache with a path", await core("path", "resolve_directory", { directory: "cache", path: "a/../b" }), `${work}/cache/b`);
      expectEqual("font", await core("path", "resolve_directory", { directory: "font" }), `${work}/data/fonts`);
      for (const directory of ["home", "pictures", "documents", "downloads", "temp"]) {
        const folder = await core("path", "resolve_directory", { directory });
        if (!folder.startsWith("/")) throw new Error(`${directory}: ${folder}`);
      }
      await expectFailure("unknown folder", core("path", "resolve_directory", { directory: "attic" }), /unknown folder "attic"/);
      expectEqual("join", await core("path", "join", { paths: ["/a//b", "./c", "../d/"] }), "/a/b/d/");
      expectEqual("normalize", await core("path", "normalize", { path: "x/./y/../../../z" }), "../z");
      expectEqual("resolve", await core("path", "resolve", { paths: ["in", "../out.png"] }), `${work}/out.png`);
      expectEqual("dirname", await core("path", "dirname", { path: "/a/b//" }), "/a");
      expectEqual("basename", await core("path", "basename", { path: "/a/photo.png", ext: ".png" }), "photo");
      expectEqual("extname", await core("path", "extname", { path: "/a/.hidden" }), "");
      expectEqual("is_absolute", await core("path", "is_absolute", { path: "a/b" }), false);
      await expectFailure("join of a number", core("path", "join", { paths: [1] }), /needs "paths" as an array of strings/);
    },
  },
  {
    name: "core image makes images from PNG bytes, from pixels and from a path, answers their pixels and size, and refuses bad input clearly",
    async run({ invoke }) {
      const decoded = await core("image", "from_bytes", { bytes: bytesOf(PNG_2X1) });
      expectEqual("size", await core("image", "size", { rid: decoded }), { width: 2, height: 1 });
      expectEqual("pixels", [...new Uint8Array(await core("image", "rgba", { rid: decoded }))], [255, 0, 0, 255, 0, 0, 255, 128]);
      const made = await core("image", "new", { rgba: [1, 2, 3, 4], width: 1, height: 1 });
      expectEqual("new image pixels", [...new Uint8Array(await core("image", "rgba", { rid: made }))], [1, 2, 3, 4]);
      await invoke("save_file", new Uint8Array(bytesOf(PNG_2X1)), { headers: { "X-LumenBrook-Path": "two.png" } });
      const harness = JSON.parse(String.fromCharCode(...await invoke("read_file_bytes", { path: "harness.json" })));
      const read = await core("image", "from_path", { path: `${harness.workDir}/two.png` });
      expectEqual("size from a path", await core("image", "size", { rid: read }), { width: 2, height: 1 });
      await expectFailure("not an image", core("image", "from_bytes", { bytes: [1, 2, 3] }), /cannot be decoded/);
      await expectFailure("a folder", core("image", "from_path", { path: harness.workDir }), /: Is a directory \(os error 21\)$/);
      await expectFailure("oversized", core("image", "from_bytes", { bytes: bytesOf(PNG_HUGE) }), /10000 x 10000 pixels is larger than/);
      await expectFailure("size mismatch", core("image", "new", { rgba: [1, 2, 3], width: 1, height: 1 }), /3 bytes do not make 1 x 1 RGBA pixels \(4 bytes\)/);
      expectEqual("close", await core("resources", "close", { rid: made }), null);
      await expectFailure("closed", core("image", "size", { rid: made }), new RegExp(`no resource with id ${made}`));
      return { decoded, made, read };
    },
  },
  {
    name: "core menu builds and edits menus and a window menu bar, and a row of its pop-up reaches lumenbrook:menu-action",
    async run({ saveText, waitFor, sleep }) {
      const item = (args) => core("menu", "new", { kind: "item", ...args });
      const open = await item({ text: "_Open", accelerator: "CmdOrCtrl+O" });
      const second = await item({ id: "lb/menu/1/2", text: "Second" });
      const check = await item({ kind: "check", text: "Grid", checked: true });
      const line = await core("menu", "new", { kind: "separator" });
      const sub = await core("menu", "new", { kind: "submenu", text: "More", items: [check.rid] });
      const menu = await core("menu", "new", { kind: "menu", items: [second.rid] });
      await core("menu", "append", { rid: menu.rid, items: [sub.rid] });
      await core("menu", "prepend", { rid: menu.rid, items: [open.rid] });
      await core("menu", "insert", { rid: menu.rid, items: [line.rid], position: 1 });
      expectEqual("rows", (await core("menu", "items", { rid: menu.rid })).map((row) => row.kind), ["item", "separator", "item", "submenu"]);
      await core("menu", "set_text", { rid: open.rid, text: "_Open…" });
      await core("menu", "set_enabled", { rid: open.rid, enabled: false });
      await core("menu", "set_checked", { rid: check.rid, checked: false });
      await core("menu", "set_accelerator", { rid: open.rid, accelerator: "Ctrl+Shift+O" });
      const got = await core("menu", "get", { rid: menu.rid, id: check.id });
      expectEqual("found in the submenu", [got.rid, got.checked], [check.rid, false]);
      expectEqual("edited", (await core("menu", "get", { rid: menu.rid, id: open.id })),
        { rid: open.rid, kind: "item", id: open.id, text: "_Open…", enabled: false, checked: null, accelerator: "Ctrl+Shift+O", items: null });
      await expectFailure("a bad accelerator", core("menu", "set_accelerator", { rid: open.rid, accelerator: "Hyper+Q" }), /unknown modifier "hyper"/);
      await expectFailure("a menu in itself", core("menu", "append", { rid: sub.rid, items: [sub.rid] }), /would hold the menu/);
      expectEqual("removed at 1", (await core("menu", "remove_at", { rid: menu.rid, position: 1 })).kind, "separator");
      await core("menu", "remove", { rid: menu.rid, item: open.rid });
      expectEqual("rows left", (await core("menu", "items", { rid: menu.rid })).map((row) => row.rid), [second.rid, sub.rid]);

      const bar = await core("menu", "new", { kind: "menu", items: [sub.rid] });
      const viewBefore = await core("webview", "position");
      await core("menu", "set_as_window_menu", { rid: bar.rid });
      await core("menu", "set_as_app_menu", { rid: bar.rid });
      await sleep(300);
      const viewAfter = await core("webview", "position");
      if (!(viewAfter.y > viewBefore.y)) throw new Error(`the web view did not move below a menu bar: ${JSON.stringify([viewBefore, viewAfter])}`);

      const actions = [];
      const unlisten = await window.__HOST__.event.listen("lumenbrook:menu-action", ({ payload }) => actions.push(payload));
      // Shown at a place, then replaced by the same menu at the pointer.
      await core("menu", "popup", { rid: menu.rid, position: { x: 40, y: 60 } });
      await core("menu", "popup", { rid: menu.rid });
      // The driver answers this file with the keys that choose the first row.
      await saveText("popup-shown.json", "{}");
      await waitFor(() => actions.length > 0, 20000, "the pop-up's row to be chosen");
      unlisten();
      expectEqual("menu action", actions, [{ path: [1, 2] }]);
      return { viewBefore, viewAfter };
    },
  },
  {
    name: "core tray makes, changes and removes an icon",
    async run() {
      const icon = await core("image", "new", { rgba: Array(16 * 16 * 4).fill(200), width: 16, height: 16 });
      const menu = await core("menu", "new", { kind: "menu", items: [(await core("menu", "new", { text: "Show" })).rid] });
      const tray = await core("tray", "new", { icon, tooltip: "LumenBrook" });
      await core("tray", "set_icon", { rid: tray.rid, icon });
      await core("tray", "set_menu", { rid: tray.rid, menu: menu.rid });
      await core("tray", "set_tooltip", { rid: tray.rid, tooltip: "Working" });
      await core("tray", "set_visible", { rid: tray.rid, visible: false });
      expectEqual("removed", await core("tray", "remove", { rid: tray.rid }), null);
      await expectFailure("gone", core("tray", "set_visible", { rid: tray.rid, visible: true }), /no resource with id/);
      return tray;
    },
  },
  {
    name: "core window and webview answer the queries of window main and offer no operation that changes a window",
    async run() {
      const ask = (operation, args) => core("window", operation, args);
      expectEqual("title", await ask("title"), "LumenBrook");
      const scale = await ask("scale_factor");
      expectEqual("scale", scale, 1);
      expectEqual("inner size", await ask("inner_size"), { width: 1440, height: 900 });
      const outer = await ask("outer_size");
      if (outer.width < 1440 || outer.height < 900) throw new Error(`outer size ${JSON.stringify(outer)}`);
      const inner = await ask("inner_position");
      const outerPosition = await ask("outer_position");
      if (!Number.isInteger(inner.x) || outerPosition.x > inner.x) throw new Error(`positions ${JSON.stringify([inner, outerPosition])}`);
      const theme = await ask("theme");
      if (!["light", "dark"].includes(theme)) throw new Error(`theme ${theme}`);
      const states = {};
      for (const state of ["fullscreen", "minimized", "maximized", "focused", "decorated", "resizable", "maximizable", "minimizable", "closable", "visible"])
        states[state] = await ask(`is_${state}`);
      expectEqual("states", { ...states, focused: null, maximized: null },
        { fullscreen: false, minimized: false, maximized: null, focused: null, decorated: true, resizable: true, maximizable: true, minimizable: true, closable: true, visible: true });
      const monitors = await ask("available_monitors");
      if (monitors.length < 1) throw new Error("no monitors");
      expectEqual("screen", [monitors[0].position, monitors[0].size, monitors[0].scale_factor], [{ x: 0, y: 0 }, { width: 1920, height: 1200 }, 1]);
      expectEqual("current monitor", (await ask("current_monitor")).size, monitors[0].size);
      const primary = await ask("primary_monitor");
      if (primary !== null) expectEqual("primary", primary.size, monitors[0].size);
      expectEqual("monitor at a point", (await ask("monitor_from_point", { x: 100, y: 100 })).size, monitors[0].size);
      expectEqual("no monitor far away", await ask("monitor_from_point", { x: -5000, y: 100 }), null);
      const cursor = await ask("cursor_position");
      if (!Number.isInteger(cursor.x) || !Number.isInteger(cursor.y)) throw new Error(`cursor ${JSON.stringify(cursor)}`);
      expectEqual("maximise toggle", await ask("internal_toggle_maximize"), null);
      expectEqual("maximise toggle back", await ask("internal_toggle_maximize"), null);

      expectEqual("web views", await core("webview", "list"), [{ label: "main", window: "main" }]);
      const size = await core("webview", "size");
      if (size.width !== 1440 || size.height <= 0 || size.height > 900) throw new Error(`web view size ${JSON.stringify(size)}`);
      expectEqual("devtools open", await core("webview", "internal_toggle_devtools"), null);
      expectEqual("devtools closed", await core("webview", "internal_toggle_devtools"), null);

      await expectFailure("set title", ask("set_title", { value: "x" }), /^plugin:window\|set_title not allowed by the permission set of this page$/);
      await expectFailure("close", ask("close"), /not allowed by the permission set/);
      return { states, monitors, cursor, theme, outer };
    },
  },
];
