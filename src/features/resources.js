// User resources and sidebar plugins: at start-up, makes sure the plugins
// folder exists, then lists the saved resources and the discovered plugins.
const host = window.__HOST__.core;

const section = document.createElement("section");
section.id = "resources";
section.innerHTML = `
  <h2>User resources</h2>
  <ul id="resource-list"></ul>
  <h2>Sidebar plugins</h2>
  <ul id="plugin-list"></ul>
  <p id="resources-status"></p>`;
document.getElementById("app").append(section);

function fill(list, items, describe) {
  const rows = items.length > 0 ? items.map(describe) : ["(none)"];
  list.replaceChildren(...rows.map((text) => Object.assign(document.createElement("li"), { textContent: text })));
}

async function show() {
  const status = section.querySelector("#resources-status");
  try {
    const pluginsFolder = await host.invoke("ensure_plugins_directory");
    const plugins = await host.invoke("discover_sidebar_plugins_command");
    const resources = await host.invoke("list_user_resources");
    fill(section.querySelector("#resource-list"), resources, (entry) => `${entry.name} (${entry.size} bytes)`);
    fill(section.querySelector("#plugin-list"), plugins,
      (plugin) => `${plugin.name}: ${plugin.id}, version ${plugin.version}`);
    status.textContent = `Plugins folder: ${pluginsFolder}`;
  } catch (error) {
    status.textContent = `Could not read the user folders: ${error}`;
  }
}

show();
