// The stand-in page: each feature module shows and drives one group of host
// commands. Modules are listed here, one line each.
const FEATURES = [
  "startup",
  "menu",
  "files",
  "fonts",
  "resources",
  "print",
];

for (const name of FEATURES) {
  import(`./features/${name}.js`).catch((error) => console.warn("LumenBrook: feature failed", name, error));
}
