// The copy count that the print dialog sends: the number typed, made whole,
// at least 1 and at most what the printer takes (its maxCopies). A field that
// holds no number counts as 1.
export function copiesWithin(typed, maxCopies) {
  const count = Math.trunc(Number(typed)) || 1;
  return Math.min(Math.max(1, count), Math.max(1, maxCopies));
}
