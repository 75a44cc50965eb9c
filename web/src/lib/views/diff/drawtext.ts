// One line's text pieces written into its cell: syntax kinds and changed words become classes of
// spans and the text stays text, never markup. A plain line is a single text node.
import type { LinePiece } from "./highlight";

export function drawPieces(cell: HTMLElement, pieces: readonly LinePiece[]): void {
  if (pieces.length === 1 && pieces[0].kind === null && !pieces[0].changed) {
    cell.textContent = pieces[0].text;
    return;
  }
  cell.textContent = "";
  for (const p of pieces) {
    if (p.kind === null && !p.changed) {
      cell.append(p.text);
      continue;
    }
    const span = document.createElement("span");
    span.className = p.changed ? (p.kind ? `word token ${p.kind}` : "word") : `token ${p.kind}`;
    span.textContent = p.text;
    cell.append(span);
  }
}
