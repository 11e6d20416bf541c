// Added to the stand-in page for the test of scripts/run: once the page has
// listed its start-up files and its system fonts, it writes what it shows to
// "standin-report.json" (in the program's current folder). The page's own
// close path ends the program.
const host = window.__HOST__;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const openFiles = () => [...document.querySelectorAll("#startup ul")[0]?.children ?? []].map((row) => row.textContent);
const fontsListed = () => /found|failed/.test(document.getElementById("fonts-status")?.textContent ?? "");

const until = Date.now() + 20000;
while (Date.now() < until && (!fontsListed() || openFiles().join() === "none")) await sleep(50);

const list = document.querySelector("#startup ul");
const report = {
  openFiles: openFiles(),
  sections: [...document.querySelectorAll("#app > section")].map((section) => section.id),
  openFilesTop: list ? Math.round(list.getBoundingClientRect().top) : null,
  windowHeight: window.innerHeight,
};
await host.core.invoke("save_file", new TextEncoder().encode(JSON.stringify(report)), {
  headers: { "X-LumenBrook-Path": encodeURIComponent("standin-report.json") },
});
