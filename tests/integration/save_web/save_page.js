// The page of the killed-save test (save_kill_test.py). harness.json in the
// program's current folder names the case:
//  - {"case": "large", "path": P, "size": N}: writes "ready.json", then saves
//    N bytes of "n" to P (the driver kills the program while it does) and
//    writes "saved.json" if the save ever answers;
//  - {"case": "again", "path": P}: saves a few bytes to P, writes
//    "done.json" and quits.

const host = window.__HOST__;
const encoder = new TextEncoder();

function invoke(command, args = {}, options = {}) {
  return host.core.invoke(command, args, options);
}

function save(path, bytes) {
  return invoke("save_file", bytes, { headers: { "X-LumenBrook-Path": encodeURIComponent(path) } });
}

async function main() {
  const harness = JSON.parse(String.fromCharCode(...await invoke("read_file_bytes", { path: "harness.json" })));
  if (harness.case === "large") {
    const bytes = new Uint8Array(harness.size).fill("n".charCodeAt(0));
    await save("ready.json", encoder.encode("{}"));
    document.getElementById("status").textContent = "saving";
    await save(harness.path, bytes);
    await save("saved.json", encoder.encode("{}"));
    return;
  }
  await save(harness.path, encoder.encode("saved again"));
  await save("done.json", encoder.encode("{}"));
  await invoke("lumenbrook_exit_app");
}

main().catch((error) => {
  document.getElementById("status").textContent = String(error);
});
