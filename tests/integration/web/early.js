// Listeners registered as soon as the page's first module runs, before any
// check: what arrived, in order.
const host = window.__HOST__;

export const EARLY = {
  openFilesEvents: [],
  quitRequests: [],
  drags: [],
};

host.event.listen("lumenbrook:open-files", ({ payload }) => EARLY.openFilesEvents.push(payload));
host.event.listen("lumenbrook:quit-requested", ({ payload }) => EARLY.quitRequests.push(payload));
for (const name of ["host://drag-enter", "host://drag-over", "host://drag-leave", "host://drag-drop"])
  host.event.listen(name, ({ event, payload }) => EARLY.drags.push({ event, payload }));
