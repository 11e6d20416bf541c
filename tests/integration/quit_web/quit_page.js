// The page of the quit test (quit_test.py). It opens the settings store with
// an auto-save far in the future, so that only the end of the run can write
// the change it makes, sets "quitCase" to the case the driver names in
// harness.json ({"case": name}), and then does what the case asks:
//
//   "double-exit": quits twice at once;
//   "left-for-blank": writes "ready.json" and leaves the application for
//   about:blank, where the driver presses the close button;
//   "restored": goes to x.html, which goes back in the history to this page;
//   "back-from-blob": goes to a page off the application's scheme, which
//   loads this page again;
//   in the last two, the page it comes back to checks its calls
//   ("report.json"), writes "ready.json" and quits when the driver presses
//   the close button, noting the quit request in "quit-seen.json" first;
//   every other case: writes "ready.json" and waits for the driver to end the
//   program from outside.

const host = window.__HOST__;
const encoder = new TextEncoder();

function invoke(command, args = {}, options = {}) {
  return host.core.invoke(command, args, options);
}

function saveText(path, text) {
  return invoke("save_file", encoder.encode(text), { headers: { "X-LumenBrook-Path": path } });
}

function setStatus(text) {
  document.getElementById("status").textContent = text;
}

async function readHarness() {
  return JSON.parse(String.fromCharCode(...await invoke("read_file_bytes", { path: "harness.json" })));
}

// Quits when the close button is pressed, after noting that the request came.
async function quitOnRequest() {
  await host.event.listen("lumenbrook:quit-requested", async () => {
    await saveText("quit-seen.json", "{}");
    await invoke("lumenbrook_exit_app");
  });
}

// The page came back after it left: restored as it was from the
// back/forward cache, or loaded again. It calls the host as before, hears the
// quit request, writes its checks to "report.json" and then "ready.json".
async function cameBack(restored) {
  const checks = [];
  try {
    const version = await invoke("get_app_version");
    if (version !== "0.9.7") throw new Error(`get_app_version answered ${JSON.stringify(version)}`);
    checks.push({ name: "the page of the application, come back, calls the host", ok: true, detail: { restored } });
  } catch (error) {
    checks.push({ name: "the page of the application, come back, calls the host", ok: false, detail: String(error) });
  }
  await quitOnRequest();
  await saveText("report.json", JSON.stringify({ checks }));
  await saveText("ready.json", "{}");
  setStatus("waiting");
}

// Leaves for x.html, which goes back in the history to this page.
function leaveForX() {
  // A page restored from the back/forward cache runs no script again: it
  // hears of its return through "pageshow".
  window.addEventListener("pageshow", (event) => {
    if (!event.persisted) return;
    sessionStorage.removeItem("left");
    cameBack(true).catch((error) => setStatus(String(error)));
  });
  sessionStorage.setItem("left", "x.html");
  location.href = "x.html";
}

// Leaves for a page that is not of the application's scheme (an address of
// the blob: scheme) and that loads this page again.
function leaveForBlob() {
  const page = `<!DOCTYPE html><meta charset="utf-8"><script>setTimeout(() => { location.href = "lumenbrook://localhost/index.html"; }, 300);</script>`;
  sessionStorage.setItem("left", "blob");
  location.href = URL.createObjectURL(new Blob([page], { type: "text/html" }));
}

async function main() {
  if (sessionStorage.getItem("left") !== null) {
    sessionStorage.removeItem("left");
    return cameBack(false);
  }
  const harness = await readHarness();
  const store = { path: "settings.json" };
  await invoke("plugin:store|load", { ...store, options: { autoSave: 600000 } });
  await invoke("plugin:store|set", { ...store, key: "quitCase", value: harness.case });
  if (harness.case === "double-exit") {
    // Neither answer is awaited: the second request arrives while the first
    // one winds the program down.
    invoke("lumenbrook_exit_app");
    invoke("lumenbrook_exit_app");
    return;
  }
  if (harness.case === "restored") return leaveForX();
  if (harness.case === "back-from-blob") return leaveForBlob();
  await saveText("ready.json", "{}");
  if (harness.case === "left-for-blank") {
    location.href = "about:blank";
    return;
  }
  setStatus("waiting");
}

main().catch((error) => setStatus(String(error)));
