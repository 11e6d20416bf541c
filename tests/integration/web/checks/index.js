// Every check of the first phase, in the order they run. Add a file of checks
// here with one line.
import CORE_CHECKS from "./core.js";
import SHELL_CHECKS from "./shell.js";
import TRANSPORT_CHECKS from "./transport.js";

export default [
  ...SHELL_CHECKS,
  ...CORE_CHECKS,
  ...TRANSPORT_CHECKS,
];
