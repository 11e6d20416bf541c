// Printing: a "Print" button opens a print dialog filled from list_printers
// (printer, paper, sides, colour, orientation, copies); printing lays the
// page's image out on the chosen sheet, builds a one-page PDF of it and sends
// the PDF's bytes to submit_print_job with the job's settings in a header.
import { copiesWithin } from "./print_copies.js";

const host = window.__HOST__.core;

// ISO A4, for a printer that describes no paper sizes.
const FALLBACK_PAPER = { id: null, name: "A4", widthPt: 595.2755905511812, heightPt: 841.8897637795276 };

const section = document.createElement("section");
section.id = "print";
section.innerHTML = `
  <h2>Printing</h2>
  <button id="print-open" type="button">Print</button>
  <p id="print-status"></p>
  <dialog id="print-dialog">
    <form method="dialog">
      <h3>Print</h3>
      <p><label>Printer <select id="print-printer"></select></label></p>
      <p><label>Paper <select id="print-paper"></select></label></p>
      <p><label>Sides <select id="print-duplex"></select></label></p>
      <p><label>Colour <select id="print-color"></select></label></p>
      <p><label>Orientation <select id="print-orientation">
        <option value="portrait">Portrait</option><option value="landscape">Landscape</option>
      </select></label></p>
      <p><label>Copies <input id="print-copies" type="number" min="1" value="1"></label></p>
      <p id="print-warning"></p>
      <menu>
        <button id="print-cancel" value="cancel" type="button">Cancel</button>
        <button id="print-submit" value="print" type="button">Print</button>
      </menu>
    </form>
  </dialog>`;
document.getElementById("app").append(section);

const $ = (id) => section.querySelector(`#${id}`);
const SIDE_NAMES = { none: "One-sided", long: "Two-sided, long edge", short: "Two-sided, short edge" };
const COLOR_NAMES = { color: "Colour", mono: "Black and white" };
let printers = [];

function fillSelect(select, entries, selected) {
  select.replaceChildren(...entries.map(({ value, label }) => {
    const option = document.createElement("option");
    option.value = value;
    option.textContent = label;
    option.selected = value === selected;
    return option;
  }));
}

function unique(values) {
  return values.filter((value, index) => values.indexOf(value) === index);
}

function chosenPrinter() {
  return printers.find((printer) => printer.id === $("print-printer").value);
}

function showPrinter() {
  const printer = chosenPrinter();
  if (!printer) return;
  fillSelect($("print-paper"), printer.papers.map((paper, index) => ({ value: String(index), label: paper.name })),
    String(Math.max(0, printer.papers.findIndex((paper) => paper.id === printer.defaultPaperId))));
  fillSelect($("print-duplex"), unique(printer.duplexModes).map((mode) => ({ value: mode, label: SIDE_NAMES[mode] ?? mode })), "none");
  fillSelect($("print-color"), unique(printer.colorModes).map((mode) => ({ value: mode, label: COLOR_NAMES[mode] ?? mode })),
    printer.colorModes[0]);
  $("print-copies").max = String(printer.maxCopies);
  $("print-copies").value = String(copiesWithin($("print-copies").value, printer.maxCopies));
}

async function openDialog() {
  const list = await host.invoke("list_printers");
  printers = list.printers;
  $("print-warning").textContent = list.warning ?? "";
  $("print-submit").disabled = printers.length === 0;
  const preferred = printers.find((printer) => printer.isDefault) ?? printers[0];
  fillSelect($("print-printer"), printers.map((printer) => ({ value: printer.id, label: printer.name })), preferred?.id);
  showPrinter();
  $("print-dialog").showModal();
}

// The picture to print: the first image that the page shows, drawn on a
// canvas, or a generated test picture when the page shows none.
function pagePicture() {
  const canvas = document.createElement("canvas");
  const context = canvas.getContext("2d");
  const image = [...document.querySelectorAll("img")].find((img) => img.complete && img.naturalWidth > 0);
  if (image) {
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    context.drawImage(image, 0, 0);
    return canvas;
  }
  canvas.width = 1200;
  canvas.height = 800;
  const gradient = context.createLinearGradient(0, 0, canvas.width, canvas.height);
  gradient.addColorStop(0, "#1d4e89");
  gradient.addColorStop(1, "#f2a541");
  context.fillStyle = gradient;
  context.fillRect(0, 0, canvas.width, canvas.height);
  context.fillStyle = "#ffffff";
  for (let i = 0; i < 12; i += 1) {
    context.beginPath();
    context.arc(100 + i * 90, 400 + Math.sin(i) * 200, 30 + i * 3, 0, 2 * Math.PI);
    context.fill();
  }
  context.font = "bold 96px sans-serif";
  context.fillText("LumenBrook", 320, 180);
  return canvas;
}

function jpegBytes(canvas) {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => {
      if (!blob) return reject(new Error("the picture could not be encoded as JPEG"));
      blob.arrayBuffer().then((buffer) => resolve(new Uint8Array(buffer)), reject);
    }, "image/jpeg", 0.92);
  });
}

const number = (value) => String(Math.round(value * 1000) / 1000);

// A complete one-page PDF: the picture, embedded as JPEG (DCTDecode), fitted
// and centred on a sheet of the paper's size in the chosen orientation.
export async function buildPagePdf(canvas, paper, landscape) {
  const jpeg = await jpegBytes(canvas);
  const pageWidth = landscape ? paper.heightPt : paper.widthPt;
  const pageHeight = landscape ? paper.widthPt : paper.heightPt;
  const scale = Math.min(pageWidth / canvas.width, pageHeight / canvas.height);
  const drawWidth = canvas.width * scale;
  const drawHeight = canvas.height * scale;
  const content = `q ${number(drawWidth)} 0 0 ${number(drawHeight)} ${number((pageWidth - drawWidth) / 2)} ` +
    `${number((pageHeight - drawHeight) / 2)} cm /Im0 Do Q\n`;

  const encoder = new TextEncoder();
  const parts = [];
  const offsets = [];
  let length = 0;
  const push = (chunk) => {
    const bytes = typeof chunk === "string" ? encoder.encode(chunk) : chunk;
    parts.push(bytes);
    length += bytes.length;
  };
  const object = (text, stream) => {
    offsets.push(length);
    push(`${offsets.length} 0 obj\n${text}\n`);
    if (stream) {
      push("stream\n");
      push(stream);
      push("\nendstream\n");
    }
    push("endobj\n");
  };

  push("%PDF-1.4\n%\u00e2\u00e3\n");
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  object(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${number(pageWidth)} ${number(pageHeight)}] ` +
    "/Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>");
  object(`<< /Type /XObject /Subtype /Image /Width ${canvas.width} /Height ${canvas.height} /ColorSpace /DeviceRGB ` +
    `/BitsPerComponent 8 /Filter /DCTDecode /Length ${jpeg.length} >>`, jpeg);
  const contentBytes = encoder.encode(content);
  object(`<< /Length ${contentBytes.length} >>`, contentBytes);
  const xref = length;
  push(`xref\n0 ${offsets.length + 1}\n0000000000 65535 f \n`);
  for (const offset of offsets) push(`${String(offset).padStart(10, "0")} 00000 n \n`);
  push(`trailer\n<< /Size ${offsets.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`);

  const pdf = new Uint8Array(length);
  let at = 0;
  for (const part of parts) {
    pdf.set(part, at);
    at += part.length;
  }
  return pdf;
}

async function submit() {
  const printer = chosenPrinter();
  if (!printer) return;
  const paper = printer.papers[Number($("print-paper").value)] ?? FALLBACK_PAPER;
  const landscape = $("print-orientation").value === "landscape";
  const options = {
    printerId: printer.id,
    jobName: document.title || "Untitled",
    copies: copiesWithin($("print-copies").value, printer.maxCopies),
    paperId: paper.id,
    duplex: $("print-duplex").value,
    colorMode: $("print-color").value,
    quality: printer.qualities[0] ?? "normal",
    landscape,
  };
  $("print-dialog").close();
  const status = $("print-status");
  status.textContent = "Printing…";
  try {
    const pdf = await buildPagePdf(pagePicture(), paper, landscape);
    await host.invoke("submit_print_job", pdf,
      { headers: { "X-LumenBrook-Print": encodeURIComponent(JSON.stringify(options)) } });
    status.textContent = `Sent to ${printer.name}.`;
  } catch (error) {
    status.textContent = `Printing failed: ${error}`;
  }
}

$("print-open").addEventListener("click", () => {
  openDialog().catch((error) => { $("print-status").textContent = `Could not list the printers: ${error}`; });
});
$("print-printer").addEventListener("change", showPrinter);
$("print-cancel").addEventListener("click", () => $("print-dialog").close());
$("print-submit").addEventListener("click", submit);
