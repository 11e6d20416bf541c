// Added to the stand-in page for the test of scripts/run: once the page has
// listed its start-up files and its system fonts, and Ctrl+P has been
// pressed, it writes what it shows to "standin-report.json" (in the
// program's current folder). The page's own close path ends the program.
const host = window.__HOST__;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const openFiles = () => [...document.querySelectorAll("#startup ul")[0]?.children ?? []].map((row) => row.textContent);
const fontsListed = () => /found|failed/.test(document.getElementById("fonts-status")?.textContent ?? "");

const until = Date.now() + 20000;
while (Date.now() < until && (!fontsListed() || openFiles().join() === "none")) await sleep(50);

// The shortcut that the menu shows on its Print row.
document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "p", ctrlKey: true, bubbles: true, cancelable: true }));
const printDialog = document.getElementById("print-dialog");
const printStatus = document.getElementById("print-status");
const printUntil = Date.now() + 10000;
while (Date.now() < printUntil && !printDialog.open && !printStatus.textContent) await sleep(50);

const list = document.querySelector("#startup ul");
const report = {
  openFiles: openFiles(),
  sections: [...document.querySelectorAll("#app > section")].map((section) => section.id),
  openFilesTop: list ? Math.round(list.getBoundingClientRect().top) : null,
  windowHeight: window.innerHeight,
  afterCtrlP: printDialog.open ? "the print dialog" : printStatus.textContent,
};
await host.core.invoke("save_file", new TextEncoder().encode(JSON.stringify(report)), {
  headers: { "X-LumenBrook-Path": encodeURIComponent("standin-report.json") },
});
