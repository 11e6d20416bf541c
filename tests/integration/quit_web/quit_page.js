// The page of the quit test (quit_test.py). It opens the settings store with
// an auto-save far in the future, so that only the end of the run can write
// the change it makes, sets "quitCase" to the case the driver names in
// harness.json ({"case": name}), and then either quits twice at once
// ("double-exit") or writes "ready.json" into the program's current folder
// and waits for the driver to end the program from outside.

const host = window.__HOST__;
const encoder = new TextEncoder();

function invoke(command, args = {}, options = {}) {
  return host.core.invoke(command, args, options);
}

async function main() {
  const harness = JSON.parse(String.fromCharCode(...await invoke("read_file_bytes", { path: "harness.json" })));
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
  await invoke("save_file", encoder.encode("{}"), { headers: { "X-LumenBrook-Path": "ready.json" } });
  document.getElementById("status").textContent = "waiting";
}

main().catch((error) => {
  document.getElementById("status").textContent = String(error);
});
