// Files: File > Open picks images with the host's open dialog and shows each
// one, read whole through read_file_raw; File > Save As writes the selected
// image's bytes under a path picked with the save dialog. The buttons and the
// menu ("lumenbrook-action" with the action "file.open" or "file.save-as")
// take the same road.

const host = window.__HOST__;

const section = document.createElement("section");
section.id = "files";
section.innerHTML = `
  <h2>Files</h2>
  <p>
    <button type="button" id="files-open-button">Open…</button>
    <button type="button" id="files-save-as-button" disabled>Save As…</button>
    <span id="files-status"></span>
  </p>
  <div id="files-gallery"></div>`;
document.getElementById("app").append(section);

const status = section.querySelector("#files-status");
const gallery = section.querySelector("#files-gallery");
const saveAsButton = section.querySelector("#files-save-as-button");

const style = document.createElement("style");
style.textContent = `
#files-gallery { display: flex; flex-wrap: wrap; gap: 0.5em; }
#files-gallery figure { margin: 0; padding: 0.25em; border: 2px solid transparent; cursor: pointer; }
#files-gallery figure.selected { border-color: #36c; }
#files-gallery img { max-width: 240px; max-height: 180px; display: block; }
#files-gallery figcaption { font-size: 0.8em; max-width: 240px; overflow-wrap: anywhere; }
`;
document.head.append(style);

// The shown images, each {name, path, bytes, figure}; `selected` is the one
// that Save As writes.
const opened = [];
let selected = null;

function select(entry) {
  selected?.figure.classList.remove("selected");
  selected = entry;
  entry.figure.classList.add("selected");
  saveAsButton.disabled = false;
}

function show(name, path, bytes) {
  const figure = document.createElement("figure");
  const img = document.createElement("img");
  const url = URL.createObjectURL(new Blob([bytes]));
  img.addEventListener("load", () => URL.revokeObjectURL(url), { once: true });
  img.addEventListener("error", () => URL.revokeObjectURL(url), { once: true });
  img.src = url;
  img.alt = name;
  const caption = document.createElement("figcaption");
  caption.textContent = name;
  figure.title = path;
  figure.append(img, caption);
  gallery.append(figure);
  const entry = { name, path, bytes, figure };
  figure.addEventListener("click", () => select(entry));
  opened.push(entry);
  return entry;
}

// File > Open: answers the entries that were opened (none when cancelled).
export async function openFiles() {
  status.textContent = "Choosing…";
  try {
    const entries = await host.core.invoke("open_files", { imagesOnly: true });
    const shown = [];
    for (const { name, path } of entries) {
      const bytes = await host.core.invoke("read_file_raw", { path });
      shown.push(show(name, path, bytes));
    }
    if (shown.length) select(shown[0]);
    status.textContent = shown.length ? `${shown.length} opened` : "Cancelled";
    return shown;
  } catch (error) {
    status.textContent = `Open failed: ${error}`;
    throw error;
  }
}

// File > Save As: writes the selected image and answers its new path (null
// when cancelled or when nothing is open).
export async function saveAs() {
  if (!selected) {
    status.textContent = "Open an image first";
    return null;
  }
  try {
    const path = await host.core.invoke("pick_save_path", {
      defaultName: selected.name,
      directoryKey: "lastSaveDirectory",
    });
    if (path === null) {
      status.textContent = "Cancelled";
      return null;
    }
    await host.core.invoke("save_file", new Uint8Array(selected.bytes), {
      headers: { "X-LumenBrook-Path": encodeURIComponent(path) },
    });
    status.textContent = `Saved ${path}`;
    return path;
  } catch (error) {
    status.textContent = `Save failed: ${error}`;
    throw error;
  }
}

section.querySelector("#files-open-button").addEventListener("click", () => openFiles().catch(() => {}));
saveAsButton.addEventListener("click", () => saveAs().catch(() => {}));

// The menu's actions: {action: "file.open" | "file.save-as"}; the short forms
// "open" and "saveAs" are taken too.
window.addEventListener("lumenbrook-action", ({ detail }) => {
  const action = typeof detail === "string" ? detail : detail?.action;
  if (action === "file.open" || action === "open") openFiles().catch(() => {});
  if (action === "file.save-as" || action === "saveAs") saveAs().catch(() => {});
});
