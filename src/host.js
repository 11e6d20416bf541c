// A small wrapper over the host object that the window shell installs in the
// page (window.__HOST__). Feature modules use these functions instead of the
// global, so that a page opened outside the program fails with one clear
// message.

function host() {
  const found = window.__HOST__;
  if (!found) throw new Error("LumenBrook: this page is not running inside the LumenBrook program");
  return found;
}

// Calls a host command. `args` is a plain object (sent as JSON) or bytes (an
// ArrayBuffer or typed array, sent as the call's body); `headers` go with it.
// Resolves with the answer (an ArrayBuffer for a binary answer) and rejects
// with the host's message.
export function invoke(command, args = {}, headers = undefined) {
  return host().core.invoke(command, args, headers ? { headers } : {});
}

// Listens to a host event; resolves to the function that stops listening.
// The handler receives the event's payload.
export function listen(event, handler) {
  return host().event.listen(event, (message) => handler(message.payload));
}

// Shows a list of texts in `parent`, replacing what it showed before.
export function showList(parent, items, empty = "none") {
  const list = document.createElement("ul");
  for (const item of items.length ? items : [empty]) {
    const row = document.createElement("li");
    row.textContent = item;
    list.append(row);
  }
  parent.replaceChildren(list);
}
