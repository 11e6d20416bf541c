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
          { label: "Zoom In", accelerator: "Ctrl++" },
          { label: "Zoom Out", accelerator: "Ctrl+-" },
          { label: "Actual Size", accelerator: "Ctrl+0" },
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

// The in-window menu bar.

const menubar = document.getElementById("menubar");

function closeMenus() {
  for (const open of menubar.querySelectorAll(".lb-menu.open")) open.classList.remove("open");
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
    if (item.separatorAfter) row.classList.add("separator-after");
    if (Array.isArray(item.items)) {
      row.classList.add("lb-submenu");
      row.append(drawRows(item.items, Array.isArray(actions[i]) ? actions[i] : [], rowPath));
    } else if (item.enabled !== false) {
      row.addEventListener("click", (event) => {
        event.stopPropagation();
        closeMenus();
        activateMenuPath(rowPath);
      });
    }
    list.append(row);
  });
  return list;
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
}

const style = document.createElement("style");
style.textContent = `
#menubar { display: flex; gap: 2px; padding: 2px 4px; background: #eee; border-bottom: 1px solid #ccc; }
.lb-menu { position: relative; }
.lb-menu > button { border: 0; background: none; padding: 4px 10px; font: inherit; }
.lb-menu.open > button { background: #ddd; }
.lb-menu-list { display: none; position: absolute; left: 0; top: 100%; min-width: 14em; margin: 0; padding: 2px 0;
  list-style: none; background: #fff; border: 1px solid #bbb; box-shadow: 0 2px 6px #0003; z-index: 10; }
.lb-menu.open > .lb-menu-list, .lb-submenu:hover > .lb-menu-list { display: block; }
.lb-menu-list .lb-menu-list { left: 100%; top: -3px; }
.lb-menu-list li { position: relative; display: flex; white-space: nowrap; justify-content: space-between; gap: 2em; padding: 3px 12px; cursor: default; }
.lb-menu-list li:hover { background: #dde8f6; }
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
