// The menu integration page: the stand-in page's menu model (features/menu.js,
// the same file) in the real window. It checks that a menu action sent
// through the host's event route runs the same action as a click in the
// in-window menu bar, that the shortcuts the bar shows run their rows and
// that the bar is used with the keyboard, writes "menu-report.json" and then
// "ready.json" with save_file. The driver then presses the close button once;
// the page notes the quit request in "quit-seen.json" before the menu model's
// exit flow ends the program.
const host = window.__HOST__;
const encoder = new TextEncoder();

function saveText(path, text) {
  return host.core.invoke("save_file", encoder.encode(text), {
    headers: { "X-LumenBrook-Path": encodeURIComponent(path) },
  });
}

// Registered before the menu model loads, so that this note is saved before
// the model's own listener asks the host to quit.
await host.event.listen("lumenbrook:quit-requested", () => saveText("quit-seen.json", "{}"));

// Also registered first: it records every action, and while `holdExit` is
// set it keeps "app.exit" from the menu model, so that the exit shortcut can
// be checked without ending the program.
const actions = [];
let holdExit = false;
window.addEventListener("lumenbrook-action", (event) => {
  actions.push(event.detail.action);
  if (holdExit && event.detail.action === "app.exit") event.stopImmediatePropagation();
});

const menu = await import("./features/menu.js");
await menu.hostBridgeReady;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

async function waitForActions(count) {
  const until = Date.now() + 5000;
  while (actions.length < count && Date.now() < until) await sleep(20);
}

function clickRow(path) {
  const row = document.querySelector(`#menubar li[data-path="${path.join("/")}"]`);
  if (!row) throw new Error(`no menu row ${path.join("/")} in the menu bar`);
  row.click();
}

// What one road runs: the actions dispatched after `trigger`, waiting up to
// `expected` of them, then a little longer to see that no more follow.
async function actionsOf(trigger, expected) {
  actions.length = 0;
  await trigger();
  await waitForActions(expected);
  await sleep(100);
  return [...actions];
}

// A key pressed where the focus is, as the keyboard would deliver it.
function press(key, modifiers = {}) {
  const target = document.activeElement ?? document.body;
  target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...modifiers }));
}
const focusedPath = () => document.activeElement?.dataset?.path ?? document.activeElement?.textContent;
const openMenus = () => [...document.querySelectorAll("#menubar .open")].map((open) => open.dataset.path ?? open.firstChild.textContent);

const emitMenuAction = (payload) => () => host.core.invoke("lumenbrook_emit_menu_action", { payload });

const CHECKS = [
  {
    name: "the host reads the menu tree that the page offers",
    async run() {
      const answer = await host.core.invoke("lumenbrook_install_native_menu", { spec: menu.buildNativeMenuSpec() });
      if (answer !== null) throw new Error(`answered ${JSON.stringify(answer)}`);
    },
  },
  {
    name: "a menu path sent through the host runs the same action as a click on that row",
    async run() {
      const results = [];
      for (const path of [[0, 0], [0, 2], [2, 0, 1], [3, 0]]) {
        const clicked = await actionsOf(() => clickRow(path), 1);
        const routed = await actionsOf(emitMenuAction({ path }), 1);
        if (clicked.length !== 1 || !same(clicked, routed))
          throw new Error(`path ${path}: click ran ${JSON.stringify(clicked)}, the host route ${JSON.stringify(routed)}`);
        results.push({ path, action: routed[0] });
      }
      return results;
    },
  },
  {
    name: "native menu activations delivered through the shell's menu-event route run the same actions as clicks",
    async run() {
      const clicked = [...(await actionsOf(() => clickRow([0, 2]), 1)), ...(await actionsOf(() => clickRow([2, 0, 1]), 1))];
      // The driver hands these lines to the program as native menu item ids;
      // the malformed ones between them must run nothing.
      const routed = await actionsOf(
        () => saveText("menu-activate.txt", "lb/menu/0/2\nlb/menu/1/x\nLB/menu/0/0\nlb/menu/3\nlb/menu/+2//0/1/\n"), 2);
      if (clicked.length !== 2 || !same(clicked, routed))
        throw new Error(`clicks ran ${JSON.stringify(clicked)}, native activations ${JSON.stringify(routed)}`);
      return routed;
    },
  },
  {
    name: "an action member is run as that action",
    async run() {
      const routed = await actionsOf(emitMenuAction({ action: "file.print", path: [0, 0] }), 1);
      if (!same(routed, ["file.print"])) throw new Error(`ran ${JSON.stringify(routed)}`);
    },
  },
  {
    name: "short paths, paths that lead nowhere and other payloads are ignored",
    async run() {
      for (const payload of [{ path: [0] }, { path: [] }, { path: [9, 0] }, { path: [0, 9] }, { path: [2, 0] },
        { path: [2, 0, 1, 0] }, { path: [0, -1] }, { path: "0/1" }, {}, null, "file.open", [0, 1], 3]) {
        const routed = await actionsOf(emitMenuAction(payload), 0);
        if (routed.length !== 0) throw new Error(`${JSON.stringify(payload)} ran ${JSON.stringify(routed)}`);
      }
    },
  },
  {
    name: "a checked row changed through the host route is redrawn in the menu bar",
    async run() {
      await actionsOf(emitMenuAction({ path: [2, 1] }), 1);
      const row = document.querySelector('#menubar li[data-path="2/1"]');
      if (!menu.getMenuTree()[2].items[1].checked || !row.textContent.startsWith("✓"))
        throw new Error(`row reads ${row && row.textContent}`);
      if (menu.buildNativeMenuSpec().menus[2].items[1].checked !== true) throw new Error("the offered tree is not checked");
    },
  },
];

// Every shortcut the menu bar shows on a row that can be used, and keys that
// are no shortcut: ctrl, shift and alt held otherwise, a disabled row's keys.
const SHORTCUTS = [
  { shown: "Ctrl+O", key: "o", held: { ctrlKey: true }, runs: ["file.open"] },
  { shown: "Ctrl+Shift+S", key: "S", held: { ctrlKey: true, shiftKey: true }, runs: ["file.save-as"] },
  { shown: "Ctrl+P", key: "p", held: { ctrlKey: true }, runs: ["file.print"] },
  { shown: "Ctrl+Q", key: "q", held: { ctrlKey: true }, runs: ["app.exit"] },
  { key: "O", held: { ctrlKey: true, shiftKey: true }, runs: [] },
  { key: "s", held: { ctrlKey: true }, runs: [] },
  { key: "q", held: {}, runs: [] },
  { key: "q", held: { ctrlKey: true, altKey: true }, runs: [] },
  { key: "z", held: { ctrlKey: true }, runs: [] },
  { key: "0", held: { ctrlKey: true }, runs: [] },
];

CHECKS.push(
  {
    name: "every shortcut shown on a usable row runs that row's action; other keys run nothing",
    async run() {
      const shown = [...document.querySelectorAll("#menubar li:not(.disabled):not(.lb-submenu) > kbd")].map((k) => k.textContent);
      const listed = SHORTCUTS.filter((shortcut) => shortcut.shown).map((shortcut) => shortcut.shown);
      if (!same(shown.sort(), listed.sort())) throw new Error(`the menu bar shows ${JSON.stringify(shown)}`);
      holdExit = true;
      try {
        for (const { key, held, runs } of SHORTCUTS) {
          const ran = await actionsOf(() => press(key, held), runs.length);
          if (!same(ran, runs)) throw new Error(`${JSON.stringify({ key, ...held })} ran ${JSON.stringify(ran)}`);
        }
      } finally {
        holdExit = false;
      }
    },
  },
  {
    name: "the menu bar is used with the arrows, Enter and Escape",
    async run() {
      const titles = [...document.querySelectorAll("#menubar .lb-menu > button")];
      // Each step: the key, then where the focus is and which menus are open.
      const steps = [
        ["ArrowDown", "0/0", ["File"]],
        ["ArrowUp", "0/3", ["File"]],
        ["ArrowDown", "0/0", ["File"]],
        ["ArrowDown", "0/1", ["File"]],
        ["Escape", "File", []],
        ["ArrowRight", "Edit", []],
        ["ArrowDown", "Edit", ["Edit"]],
        ["ArrowRight", "2/0", ["View"]],
        ["Enter", "2/0/0", ["View", "2/0"]],
        ["Escape", "2/0", ["View"]],
        ["ArrowRight", "2/0/0", ["View", "2/0"]],
        ["ArrowDown", "2/0/1", ["View", "2/0"]],
        ["ArrowLeft", "2/0", ["View"]],
        ["ArrowLeft", "Edit", ["Edit"]],
        ["ArrowLeft", "0/0", ["File"]],
        ["ArrowLeft", "3/0", ["Help"]],
      ];
      titles[0].focus();
      for (const [key, focus, open] of steps) {
        press(key);
        if (focusedPath() !== focus || !same(openMenus(), open))
          throw new Error(`after ${key}: the focus is on ${focusedPath()}, open are ${JSON.stringify(openMenus())}`);
      }
      const ran = [...(await actionsOf(() => press("Enter"), 1))];
      titles[2].focus();
      press("ArrowDown");
      press("ArrowRight");
      press("ArrowDown");
      ran.push(...(await actionsOf(() => press("Enter"), 1)));
      if (!same(ran, ["help.about", "view.zoom-out"]) || openMenus().length !== 0)
        throw new Error(`Enter ran ${JSON.stringify(ran)}, open are ${JSON.stringify(openMenus())}`);
    },
  },
);

const results = [];
for (const check of CHECKS) {
  try {
    const detail = await check.run();
    results.push({ name: check.name, ok: true, detail: detail === undefined ? null : detail });
  } catch (error) {
    results.push({ name: check.name, ok: false, detail: String(error) });
  }
}
await saveText("menu-report.json", JSON.stringify({ checks: results }, null, 2));
document.getElementById("status").textContent = "ready";
await saveText("ready.json", "{}");
