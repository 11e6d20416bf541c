// System fonts: asks the host which font faces are installed and shows how
// many it found, with each face's family and style. Like the editor, it asks
// once just after the first paint; the button asks again.

const host = window.__HOST__;

const section = document.createElement("section");
section.id = "fonts";
section.innerHTML = `
  <h2>System fonts</h2>
  <p><button type="button" id="fonts-list-button">List system fonts</button> <span id="fonts-status"></span></p>
  <table id="fonts-table">
    <thead><tr><th>Family</th><th>Style</th></tr></thead>
    <tbody></tbody>
  </table>`;
document.getElementById("app").append(section);

const status = section.querySelector("#fonts-status");
const body = section.querySelector("#fonts-table tbody");

function row(font) {
  const tr = document.createElement("tr");
  for (const text of [font.family, font.style]) {
    const td = document.createElement("td");
    td.textContent = text;
    tr.append(td);
  }
  tr.title = `${font.postscript_name ?? ""} ${font.path ?? ""}`.trim();
  return tr;
}

async function listFonts() {
  status.textContent = "Listing…";
  try {
    const fonts = await host.core.invoke("list_system_fonts");
    const rows = document.createDocumentFragment();
    for (const font of fonts) rows.append(row(font));
    body.replaceChildren(rows);
    status.textContent = `${fonts.length} ${fonts.length === 1 ? "face" : "faces"} found`;
  } catch (error) {
    status.textContent = `Listing failed: ${error}`;
  }
}

section.querySelector("#fonts-list-button").addEventListener("click", listFonts);
requestAnimationFrame(() => setTimeout(listFonts, 0));
