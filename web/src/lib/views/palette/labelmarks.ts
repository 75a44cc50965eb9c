// A palette row's label with the characters that match the query marked, put into the row's
// label element directly: every row shown changes its label on every key typed, and these few
// text nodes and marks cost far less made here than as the page's blocks, one for each piece.
import { markLabel, type LabelPiece } from "./palette";

export interface LabelMarks {
  label: string;
  query: string;
}

/** Whether `node`'s children are the pieces' kinds in order: a text for each plain piece, a <mark> holding one for each marked. */
function sameShape(node: HTMLElement, pieces: readonly LabelPiece[]): boolean {
  const children = node.childNodes;
  if (children.length !== pieces.length) return false;
  for (let i = 0; i < pieces.length; i++) {
    const child = children[i];
    if (pieces[i].marked ? child.nodeName !== "MARK" || child.childNodes.length !== 1 : child.nodeType !== Node.TEXT_NODE) return false;
  }
  return true;
}

/** Fills `node` with the label's pieces, the marked ones as <mark>, again whenever they change. */
export function labelMarks(node: HTMLElement, shown: LabelMarks) {
  let label: string | null = null;
  let query: string | null = null;
  const put = (next: LabelMarks) => {
    if (next.label === label && next.query === query) return;
    label = next.label;
    query = next.query;
    const pieces = markLabel(label, query);
    // A key typed mostly moves where the marks start and end, not how many there are: the
    // texts then change in place, and the page lays out their lines again without building
    // and styling other elements for them.
    if (sameShape(node, pieces)) {
      pieces.forEach((piece, i) => {
        const text = (piece.marked ? node.childNodes[i].firstChild : node.childNodes[i]) as Text;
        if (text.data !== piece.text) text.data = piece.text;
      });
      return;
    }
    node.replaceChildren(
      ...pieces.map((piece) => {
        if (!piece.marked) return document.createTextNode(piece.text);
        const mark = document.createElement("mark");
        mark.textContent = piece.text;
        return mark;
      }),
    );
  };
  put(shown);
  return { update: put };
}
