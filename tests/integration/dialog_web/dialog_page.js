// The page of the dialog test. The driver (dialog_test.py) answers the native
// dialogs with the keyboard; this page starts them, notes the order in which
// answers arrive, and tells the driver where it is by writing small files with
// save_file into the program's current folder:
//
//   "open-shown.json"  open_files is waiting on its dialog, and a synchronous
//                      command (get_app_version) has answered meanwhile;
//   "two-shown.json"   confirm_dialog and pick_save_path wait together;
//   "save-answered.json" pick_save_path has answered (the message box waits);
//   "alert-shown.json" the page's alert waits on its native message box;
//   "report.json"      {"checks": [{"name", "ok", "detail"}]}, written before
//                      the page quits through lumenbrook_exit_app.
//
// The driver's settings: harness.json {"pictures": folder of red.png,
// "savePath": the path it will type into the save dialog}.

const host = window.__HOST__;
const encoder = new TextEncoder();
const decoder = new TextDecoder();

function invoke(command, args = {}, options = {}) {
  return host.core.invoke(command, args, options);
}

async function saveText(path, text) {
  await invoke("save_file", encoder.encode(text), { headers: { "X-LumenBrook-Path": encodeURIComponent(path) } });
}

const checks = [];
function check(name, ok, detail) {
  checks.push({ name, ok: Boolean(ok), detail: detail === undefined ? null : detail });
}

// Records the order in which the calls answer.
function noted(order, label, promise) {
  return promise.then(
    (value) => (order.push(label), value),
    (error) => (order.push(label), Promise.reject(error)),
  );
}

async function openDialog(settings) {
  const order = [];
  const opening = noted(order, "open_files", invoke("open_files", { imagesOnly: true }));
  const version = await noted(order, "get_app_version", invoke("get_app_version"));
  await saveText("open-shown.json", JSON.stringify({ version }));
  const entries = await opening;
  check("a synchronous command answers while the open dialog is open",
    JSON.stringify(order) === JSON.stringify(["get_app_version", "open_files"]), order);
  const expected = [{ name: "red.png", path: `${settings.pictures}/red.png` }];
  check("open_files answers the typed pick", JSON.stringify(entries) === JSON.stringify(expected), entries);
  const bytes = await invoke("read_file_raw", { path: entries[0].path });
  check("the picked file reads back", decoder.decode(bytes.slice(1, 4)) === "PNG", bytes.byteLength);
}

async function twoDialogs(settings) {
  const order = [];
  const confirming = noted(order, "confirm_dialog", invoke("confirm_dialog", { message: "Keep both?", title: "First box" }));
  const saving = noted(order, "pick_save_path", invoke("pick_save_path", { defaultName: "out.png" }));
  // The driver answers the message box only once the save path has arrived.
  saving.then(() => saveText("save-answered.json", "{}"), () => {});
  await saveText("two-shown.json", "{}");
  const [confirmed, path] = await Promise.all([confirming, saving]);
  check("two dialogs open at once answer in the order they were answered",
    JSON.stringify(order) === JSON.stringify(["pick_save_path", "confirm_dialog"]), order);
  check("pick_save_path answers the typed path", path === settings.savePath, path);
  check("confirm_dialog answers true for OK", confirmed === true, confirmed);
}

// The page's alert is the native message box; its confirm goes to an
// operation that the permission set refuses.
async function pageFunctions() {
  const refused = await window.confirm("Really?").then(() => null, (error) => String(error));
  check("the page's confirm is refused", refused !== null, refused);
  const alerted = window.alert("Hello from the page");
  await saveText("alert-shown.json", "{}");
  check("the page's alert answers once the box is closed", (await alerted) === true);
}

async function main() {
  try {
    const settings = JSON.parse(decoder.decode(await invoke("read_file_raw", { path: "harness.json" })));
    await openDialog(settings);
    await twoDialogs(settings);
    await pageFunctions();
  } catch (error) {
    check("the page ran to its end", false, String(error && error.stack ? `${error}\n${error.stack}` : error));
  }
  await saveText("report.json", JSON.stringify({ checks }, null, 2));
  document.getElementById("status").textContent = "done";
  await invoke("lumenbrook_exit_app");
}

main();
