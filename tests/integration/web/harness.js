// The integration page. The test driver starts the host in a fresh folder
// with the arguments a.png -x photos missing.png b.png, waits for "ready.json",
// presses the close button twice, and then waits for the program to end. The
// page runs its checks in two phases and writes each phase's report with
// save_file (paths relative to the program's current folder):
//
//   phase 1 (the first load): every check of checks/index.js, then the close
//   button, then frames; writes "report-1.json" and navigates the top frame to
//   a page of another origin, which comes back with what it saw;
//   phase 2 (the page again, "?phase=foreign..."): writes "report-2.json" and
//   quits through lumenbrook_exit_app.
//
// A report is {"phase": n, "checks": [{"name", "ok", "detail"}]}; the driver
// fails on any check that is not ok.
import CHECKS from "./checks/index.js";
import { EARLY } from "./early.js";

const host = window.__HOST__;
const encoder = new TextEncoder();

export function invoke(command, args = {}, options = {}) {
  return host.core.invoke(command, args, options);
}

export async function saveText(path, text) {
  await invoke("save_file", encoder.encode(text), { headers: { "X-LumenBrook-Path": encodeURIComponent(path) } });
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Resolves when `predicate()` holds, polling; rejects after `ms`.
export async function waitFor(predicate, ms, what) {
  const until = Date.now() + ms;
  while (!predicate()) {
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

// The failure message of a call that must fail.
export async function failureOf(promise) {
  try {
    const value = await promise;
    return { failed: false, value };
  } catch (error) {
    return { failed: true, message: error };
  }
}

function equal(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

// The context each check receives.
const ctx = { invoke, saveText, sleep, waitFor, failureOf, equal, early: EARLY };

async function runChecks(list) {
  const results = [];
  for (const check of list) {
    try {
      const detail = await check.run(ctx);
      results.push({ name: check.name, ok: true, detail: detail === undefined ? null : detail });
    } catch (error) {
      results.push({ name: check.name, ok: false, detail: String(error && error.stack ? `${error}\n${error.stack}` : error) });
    }
  }
  return results;
}

async function report(phase, checks) {
  await saveText(`report-${phase}.json`, JSON.stringify({ phase, checks }, null, 2));
}

// Frames: a page of another origin in a frame, and a page of the
// application's origin in a frame; neither may get a host object.
function frameReport(attributes) {
  return new Promise((resolve, reject) => {
    const frame = document.createElement("iframe");
    Object.assign(frame, attributes);
    const timer = setTimeout(() => reject(new Error(`no message from the frame ${frame.src || "srcdoc"}`)), 10000);
    window.addEventListener("message", function onMessage(event) {
      if (event.source !== frame.contentWindow) return;
      window.removeEventListener("message", onMessage);
      clearTimeout(timer);
      frame.remove();
      resolve(event.data);
    });
    document.body.append(frame);
  });
}

// The page of another origin in a frame.
const FOREIGN_PAGE = `<!DOCTYPE html><script>
  const seen = { host: typeof window.__HOST__, webkit: typeof window.webkit };
  parent.postMessage(seen, "*");
  if (parent === window) location.href = "lumenbrook://localhost/index.html?phase=foreign&seen=" + encodeURIComponent(JSON.stringify(seen));
</script>`;

const PHASE1_LATE = [
  {
    name: "close button: each press sends lumenbrook:quit-requested with {} and the window stays",
    async run({ early, waitFor, saveText }) {
      await saveText("ready.json", "{}");
      await waitFor(() => early.quitRequests.length >= 2, 30000, "two quit requests");
      if (!early.quitRequests.every((payload) => equal(payload, {})))
        throw new Error(`payloads ${JSON.stringify(early.quitRequests)}`);
      return { requests: early.quitRequests.length };
    },
  },
  {
    name: "files dragged onto the window reach the page as host://drag-* events",
    async run({ early, waitFor, invoke }) {
      await waitFor(() => early.drags.some((drag) => drag.event === "host://drag-drop"), 30000, "a drop");
      const config = JSON.parse(String.fromCharCode(...await invoke("read_file_bytes", { path: "harness.json" })));
      const names = early.drags.map((drag) => drag.event.replace("host://drag-", ""));
      // Moves may repeat; what matters is the order of the steps.
      const steps = names.filter((name, i) => name !== names[i - 1]).join(" ");
      if (steps !== "enter over leave enter over drop") throw new Error(`steps ${names.join(" ")}`);
      const enter = early.drags.filter((drag) => drag.event === "host://drag-enter")[1].payload;
      const drop = early.drags.find((drag) => drag.event === "host://drag-drop").payload;
      const expected = config.dropped;
      if (!equal(enter.paths, expected) || !equal(drop.paths, expected))
        throw new Error(`paths ${JSON.stringify(enter.paths)} / ${JSON.stringify(drop.paths)}`);
      for (const { payload } of early.drags.filter((drag) => drag.event !== "host://drag-leave"))
        if (!Number.isInteger(payload.position.x) || !Number.isInteger(payload.position.y))
          throw new Error(`position ${JSON.stringify(payload)}`);
      return { steps: names.length, dropAt: drop.position };
    },
  },
  {
    name: "a frame of another origin gets no host object",
    async run() {
      const seen = await frameReport({ src: "data:text/html," + encodeURIComponent(FOREIGN_PAGE) });
      if (seen.host !== "undefined") throw new Error(`the frame saw __HOST__ as ${seen.host}`);
      return seen;
    },
  },
  {
    name: "a frame of the application's own origin gets no host object of its own",
    async run() {
      const seen = await frameReport({ src: "frame.html" });
      if (seen.host !== "undefined") throw new Error(`the frame saw __HOST__ as ${seen.host}`);
      return seen;
    },
  },
];

const PHASE2 = [
  {
    name: "a top-level page of another origin gets no host object",
    async run() {
      const seen = JSON.parse(new URLSearchParams(location.search).get("seen"));
      if (seen.host !== "undefined") throw new Error(`the page saw __HOST__ as ${seen.host}`);
      return seen;
    },
  },
  {
    name: "the resources the first document made went away with it",
    async run({ failureOf }) {
      // The core checks of phase 1 made the image 1 and the menu bar.
      const gone = await failureOf(invoke("plugin:image|size", { rid: 1 }));
      if (!gone.failed || gone.message !== "plugin:image|size: no resource with id 1") throw new Error(JSON.stringify(gone));
      const view = await invoke("plugin:webview|position");
      if (view.y !== 0) throw new Error(`the menu bar stayed: the web view is at ${JSON.stringify(view)}`);
    },
  },
  {
    name: "the application's page gets the host object again after coming back",
    async run({ invoke }) {
      const files = await invoke("take_pending_open_files");
      if (!equal(files, [])) throw new Error(`the queue held ${JSON.stringify(files)}`);
    },
  },
];

async function main() {
  const phase = new URLSearchParams(location.search).get("phase") === "foreign" ? 2 : 1;
  const status = document.getElementById("status");
  if (phase === 1) {
    const checks = await runChecks([...CHECKS, ...PHASE1_LATE]);
    await report(1, checks);
    // A page of another origin in the top frame: a web page that the driver
    // serves (the engine refuses a top-level navigation to a data: or file:
    // address from this page).
    status.textContent = "leaving for a page of another origin";
    const config = JSON.parse(String.fromCharCode(...await invoke("read_file_bytes", { path: "harness.json" })));
    location.href = config.foreignUrl;
  } else {
    await report(2, await runChecks(PHASE2));
    status.textContent = "done";
    await invoke("lumenbrook_exit_app");
  }
}

main().catch(async (error) => {
  try {
    await report("error", [{ name: "harness", ok: false, detail: String(error) }]);
  } finally {
    await invoke("lumenbrook_exit_app");
  }
});
