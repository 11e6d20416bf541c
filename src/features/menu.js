// The editor's menu model. One tree of top menus drives both the in-window
// menu bar and the native menu spec offered to the host.
//
// Each top menu has parallel `items` and `menuActions` arrays: the action of
// items[i] is menuActions[i]. A row with `items` of its own is a submenu, and
// its slot in `menuActions` is the parallel array of that submenu's actions. A
// menu path is the index of the top menu, then of the row, then of the rows of
// nested submenus, outermost first. A menu action is its name, a non-empty
// string; running one dispatches the DOM event "lumenbrook-action" on window
// with {action} as its detail, which other features listen for.

const host = window.__HOST__;

let menuTree = [
  {
    title: "File",
    items: [
      { label: "Open…", accelerator: "Ctrl+O" },
      { label: "Save As…", accelerator: "Ctrl+Shift+S" },
      { label: "Print…", accelerator: "Ctrl+P", separatorAfter: true },
      { label: "Exit", accelerator: "Ctrl+Q" },
    ],
    menuActions: ["file.open", "file.save-as", "file.print", "app.exit"],
  },
  {
    title: "Edit",
    items: [
      { label: "Undo", accelerator: "Ctrl+Z", enabled: false },
      { label: "Redo", accelerator: "Ctrl+Y", enabled: false },
    ],
    menuActions: ["edit.undo", "edit.redo"],
  },
  {
    title: "View",
    items: [
      {
        label: "Zoom",
        items: [
          { label: "Zoom In" },
          { label: "Zoom Out" },
          { label: "Actual Size" },
        ],
      },
      { label: "Dark Theme", checked: false },
    ],
    menuActions: [["view.zoom-in", "view.zoom-out", "view.zoom-reset"], "view.toggle-dark"],
  },
  {
    title: "Help",
    items: [{ label: "About LumenBrook…" }],
    menuActions: ["help.about"],
  },
];

const isMenuAction = (value) => typeof value === "string" && value !== "";

export function getMenuTree() {
  return menuTree;
}

// Changes the tree in place through `change(tree)`, then redraws the menu bar
// and offers the new tree to the host.
export function updateMenuTree(change) {
  change(menuTree);
  menuTreeChanged();
}

// The action at a menu path, or null for a path of fewer than two numbers, a
// path that leads nowhere, or one that ends on a submenu.
export function resolveMenuPath(path) {
  if (!Array.isArray(path) || path.length < 2) return null;
  if (!path.every((n) => Number.isInteger(n) && n >= 0)) return null;
  const top = menuTree[path[0]];
  if (!top) return null;
  let items = top.items;
  let actions = top.menuActions;
  for (let depth = 1; depth < path.length; depth++) {
    const item = items[path[depth]];
    const action = actions[path[depth]];
    if (!item) return null;
    if (depth === path.length - 1) return isMenuAction(action) ? action : null;
    if (!Array.isArray(item.items) || !Array.isArray(action)) return null;
    items = item.items;
    actions = action;
  }
  return null;
}

// The native menu spec of a tree: every record with every key the
// host reads, paths only on rows that run an action.
export function buildNativeMenuSpec(tree = menuTree) {
  const itemSpec = (item, action, path) => {
    const submenu = Array.isArray(item.items) ? item.items : [];
    return {
      label: item.label,
      path: isMenuAction(action) ? path : [],
      submenu: submenu.map((child, i) => itemSpec(child, Array.isArray(action) ? action[i] : null, [...path, i])),
      accelerator: item.accelerator ?? null,
      enabled: item.enabled ?? true,
      checked: item.checked ?? null,
      separatorAfter: item.separatorAfter ?? false,
    };
  };
  return {
    menus: tree.map((top, t) => ({
      title: top.title,
      items: top.items.map((item, i) => itemSpec(item, top.menuActions[i], [t, i])),
    })),
    hideHtmlMenuBar: false,
  };
}

export function runMenuAction(action) {
  if (!isMenuAction(action)) return;
  window.dispatchEvent(new CustomEvent("lumenbrook-action", { detail: { action } }));
}

// The same road for a click in the menu bar and a native menu pick.
export function activateMenuPath(path) {
  runMenuAction(resolveMenuPath(path));
}

// The page's exit flow. There is no unsaved work to ask about yet.
export function requestAppExit() {
  if (!host) return Promise.resolve();
  return host.core.invoke("lumenbrook_exit_app").catch((error) => console.warn("LumenBrook: exit failed", error));
}

// Listens for the host's native menu picks and quit requests.
export function installHostMenuActionBridge() {
  if (!host) return Promise.resolve();
  return Promise.all([
    host.event.listen("lumenbrook:menu-action", ({ payload }) => {
      if (payload === null || typeof payload !== "object") return;
      if (isMenuAction(payload.action)) runMenuAction(payload.action);
      else activateMenuPath(payload.path);
    }),
    host.event.listen("lumenbrook:quit-requested", () => requestAppExit()),
  ]);
}

function installNativeMenu() {
  if (!host) return Promise.resolve();
  return host.core
    .invoke("lumenbrook_install_native_menu", { spec: buildNativeMenuSpec() })
    .catch((error) => console.warn("LumenBrook: native menu refused", error));
}

function menuTreeChanged() {
  drawMenuBar();
  installNativeMenu();
}

// The in-window menu bar. It works with the mouse and with the keyboard: on
// a title, Enter or Down opens the menu; in an open menu, Up and Down move
// between the rows that can be used, Right opens a submenu or the next menu,
// Left closes a submenu or opens the previous menu, Enter runs the row and
// Escape closes one level.

const menubar = document.getElementById("menubar");

function closeMenus() {
  for (const open of menubar.querySelectorAll(".open")) open.classList.remove("open");
}

function drawRows(items, actions, path) {
  const list = document.createElement("ul");
  list.className = "lb-menu-list";
  items.forEach((item, i) => {
    const rowPath = [...path, i];
    const row = document.createElement("li");
    row.dataset.path = rowPath.join("/");
    const label = document.createElement("span");
    label.textContent = (item.checked === true ? "✓ " : "") + item.label;
    row.append(label);
    if (item.accelerator) {
      const accelerator = document.createElement("kbd");
      accelerator.textContent = item.accelerator;
      row.append(accelerator);
    }
    if (item.enabled === false) row.classList.add("disabled");
    else row.tabIndex = -1;
    if (item.separatorAfter) row.classList.add("separator-after");
    if (Array.isArray(item.items)) {
      row.classList.add("lb-submenu");
      row.append(drawRows(item.items, Array.isArray(actions[i]) ? actions[i] : [], rowPath));
    } else if (item.enabled !== false) {
      row.addEventListener("click", (event) => {
        event.stopPropagation();
        runRow(row);
      });
    }
    list.append(row);
  });
  return list;
}

function runRow(row) {
  closeMenus();
  activateMenuPath(row.dataset.path.split("/").map(Number));
}

function drawMenuBar() {
  if (!menubar) return;
  menubar.replaceChildren();
  menuTree.forEach((top, t) => {
    const menu = document.createElement("div");
    menu.className = "lb-menu";
    const title = document.createElement("button");
    title.type = "button";
    title.textContent = top.title;
    title.addEventListener("click", (event) => {
      event.stopPropagation();
      const wasOpen = menu.classList.contains("open");
      closeMenus();
      if (!wasOpen) menu.classList.add("open");
    });
    menu.append(title, drawRows(top.items, top.menuActions, [t]));
    menubar.append(menu);
  });
  drawnShortcuts = collectShortcuts(menuTree, []);
}

// Keyboard use of the menu bar.

const usableRows = (list) => [...list.children].filter((row) => !row.classList.contains("disabled"));

// Opens the top menu `menu` alone and puts the focus on its first usable row,
// or on its title when it has none.
function openTopMenu(menu) {
  closeMenus();
  menu.classList.add("open");
  const first = usableRows(menu.querySelector(".lb-menu-list"))[0];
  (first ?? menu.querySelector("button")).focus();
}

function neighbourMenu(menu, step) {
  const menus = [...menubar.children];
  return menus[(menus.indexOf(menu) + step + menus.length) % menus.length];
}

function openSubmenu(row) {
  const first = usableRows(row.querySelector(".lb-menu-list"))[0];
  if (!first) return;
  row.classList.add("open");
  first.focus();
}

// Closes the list that holds `row`: a submenu gives the focus back to its
// row, a top menu to its title.
function closeLevel(row) {
  const owner = row.parentElement.parentElement;
  if (owner.classList.contains("lb-submenu")) {
    owner.classList.remove("open");
    owner.focus();
  } else {
    closeMenus();
    owner.querySelector("button").focus();
  }
}

function onTitleKey(event, menu) {
  if (event.key === "ArrowDown") openTopMenu(menu);
  else if (event.key === "ArrowRight" || event.key === "ArrowLeft") {
    const next = neighbourMenu(menu, event.key === "ArrowRight" ? 1 : -1);
    if (menu.classList.contains("open")) openTopMenu(next);
    else next.querySelector("button").focus();
  } else return false;
  return true;
}

function onRowKey(event, row) {
  const rows = usableRows(row.parentElement);
  const menu = row.closest(".lb-menu");
  const nested = row.parentElement.parentElement.classList.contains("lb-submenu");
  const submenu = row.classList.contains("lb-submenu");
  switch (event.key) {
    case "ArrowDown":
    case "ArrowUp": {
      const step = event.key === "ArrowDown" ? 1 : -1;
      rows[(rows.indexOf(row) + step + rows.length) % rows.length].focus();
      break;
    }
    case "ArrowRight":
      if (submenu) openSubmenu(row);
      else openTopMenu(neighbourMenu(menu, 1));
      break;
    case "ArrowLeft":
      if (nested) closeLevel(row);
      else openTopMenu(neighbourMenu(menu, -1));
      break;
    case "Enter":
    case " ":
      if (submenu) openSubmenu(row);
      else runRow(row);
      break;
    case "Escape":
      closeLevel(row);
      break;
    default:
      return false;
  }
  return true;
}

menubar?.addEventListener("keydown", (event) => {
  if (event.ctrlKey || event.altKey || event.metaKey) return;
  const row = event.target.closest("li");
  const title = event.target.closest(".lb-menu > button");
  const handled = row ? onRowKey(event, row) : title !== null && onTitleKey(event, title.parentElement);
  if (handled) {
    event.preventDefault();
    event.stopPropagation();
  }
});

// The shortcuts that the menu shows work wherever the focus is in the page:
// each runs its row's action, as a click on the row does. An accelerator is
// "Ctrl", "Shift" and "Alt" joined by "+" to the key; they must be held
// exactly as written.
let drawnShortcuts = [];

function collectShortcuts(items, path) {
  return items.flatMap((item, i) => {
    if (item.enabled === false) return [];
    if (Array.isArray(item.items)) return collectShortcuts(item.items, [...path, i]);
    if (!item.accelerator) return [];
    const held = item.accelerator.split("+");
    const key = held.pop().toLowerCase();
    return [{ path: [...path, i], key, ctrl: held.includes("Ctrl"), shift: held.includes("Shift"), alt: held.includes("Alt") }];
  });
}

function shortcutFor(event) {
  return drawnShortcuts.find((shortcut) =>
    event.key.toLowerCase() === shortcut.key && event.ctrlKey === shortcut.ctrl && event.shiftKey === shortcut.shift &&
    event.altKey === shortcut.alt && !event.metaKey);
}

const style = document.createElement("style");
style.textContent = `
#menubar { display: flex; gap: 2px; padding: 2px 4px; background: #eee; border-bottom: 1px solid #ccc; }
.lb-menu { position: relative; }
.lb-menu > button { border: 0; background: none; padding: 4px 10px; font: inherit; }
.lb-menu.open > button { background: #ddd; }
.lb-menu-list { display: none; position: absolute; left: 0; top: 100%; min-width: 14em; margin: 0; padding: 2px 0;
  list-style: none; background: #fff; border: 1px solid #bbb; box-shadow: 0 2px 6px #0003; z-index: 10; }
.lb-menu.open > .lb-menu-list, .lb-submenu:hover > .lb-menu-list, .lb-submenu.open > .lb-menu-list { display: block; }
.lb-menu-list .lb-menu-list { left: 100%; top: -3px; }
.lb-menu-list li { position: relative; display: flex; white-space: nowrap; justify-content: space-between; gap: 2em; padding: 3px 12px; cursor: default; }
.lb-menu-list li:hover, .lb-menu-list li:focus { background: #dde8f6; outline: none; }
.lb-menu-list li.disabled { color: #999; }
.lb-menu-list li.separator-after { border-bottom: 1px solid #ddd; }
.lb-submenu > span::after { content: " ▸"; }
kbd { font: inherit; color: #666; }
body.dark { background: #222; color: #ddd; }
`;
document.head.append(style);
document.addEventListener("click", closeMenus);
document.addEventListener("keydown", (event) => {
  if (event.key === "Escape") closeMenus();
  const shortcut = shortcutFor(event);
  if (!shortcut) return;
  event.preventDefault();
  closeMenus();
  activateMenuPath(shortcut.path);
});

// The actions that belong to the menu model itself.
window.addEventListener("lumenbrook-action", ({ detail }) => {
  if (detail.action === "app.exit") requestAppExit();
  if (detail.action === "view.toggle-dark") {
    updateMenuTree((tree) => {
      const row = tree[2].items[1];
      row.checked = !row.checked;
      document.body.classList.toggle("dark", row.checked);
    });
  }
});

drawMenuBar();
installNativeMenu();
// Resolves once the host's menu and quit events are listened for.
export const hostBridgeReady = installHostMenuActionBridge();
