// A palette row's label with the characters that match the query marked, put into the row's
// label element directly: every row shown changes its label on every key typed, and these few
// text nodes and marks cost far less made here than as the page's blocks, one for each piece.
import { markLabel } from "./palette";

export interface LabelMarks {
  label: string;
  query: string;
}

/** Fills `node` with the label's pieces, the marked ones as <mark>, again whenever they change. */
export function labelMarks(node: HTMLElement, shown: LabelMarks) {
  let label: string | null = null;
  let query: string | null = null;
  const put = (next: LabelMarks) => {
    if (next.label === label && next.query === query) return;
    label = next.label;
    query = next.query;
    node.replaceChildren(
      ...markLabel(label, query).map((piece) => {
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
