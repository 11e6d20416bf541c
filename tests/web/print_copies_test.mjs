// The print dialog's copy count, as the page computes it before sending it.
import assert from "node:assert/strict";
import { test } from "node:test";
import { copiesWithin } from "../../src/features/print_copies.js";

test("the count stays within 1 and the printer's maxCopies", () => {
  const cases = [
    ["3", 9999, 3],
    ["10000", 9999, 9999],
    ["2.7", 10, 2],
    ["0", 10, 1],
    ["-4", 10, 1],
    ["", 10, 1],
    ["many", 10, 1],
    ["5", 1, 1],
  ];
  for (const [typed, maxCopies, expected] of cases) {
    assert.equal(copiesWithin(typed, maxCopies), expected, `${typed} with maxCopies ${maxCopies}`);
  }
});
