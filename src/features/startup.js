// Start-up and the main window: the product's version, the files named on
// the command line, files dropped on the window, and the close button.
import { invoke, listen, showList } from "../host.js";

const root = document.getElementById("startup");
const version = document.createElement("p");
const openedTitle = document.createElement("h3");
openedTitle.textContent = "Files to open";
const opened = document.createElement("div");
const droppedTitle = document.createElement("h3");
droppedTitle.textContent = "Files dropped on the window";
const dropped = document.createElement("div");
root.append(openedTitle, opened, droppedTitle, dropped, version);

const openFiles = [];
function addOpenFiles(paths) {
  openFiles.push(...paths);
  showList(opened, openFiles);
}
showList(opened, openFiles);
showList(dropped, []);

// The event reaches only a page that already listens; the queue holds the
// same paths for a page that comes up later, so both are read.
listen("lumenbrook:open-files", (paths) => addOpenFiles(paths));
invoke("take_pending_open_files").then(addOpenFiles);

invoke("get_app_version").then((text) => {
  version.textContent = `LumenBrook ${text}`;
  document.getElementById("product").textContent = `LumenBrook ${text}`;
});

function markDropTarget(on) {
  root.style.outline = on ? "3px dashed #3a7" : "";
}
listen("host://drag-enter", () => markDropTarget(true));
listen("host://drag-leave", () => markDropTarget(false));
listen("host://drag-drop", ({ paths, position }) => {
  markDropTarget(false);
  showList(dropped, paths.map((path) => `${path} (at ${position.x}, ${position.y})`));
});

// The close button asks the page; this page has no unsaved work, so it quits.
listen("lumenbrook:quit-requested", () => invoke("lumenbrook_exit_app"));
