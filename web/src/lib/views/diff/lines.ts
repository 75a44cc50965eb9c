// What each line of one diff draws as: its text pieces with syntax kinds and changed words, made
// the first time the line is drawn and kept, so that scrolling back over a long diff tokenizes and
// compares nothing twice.
import type { DiffHunk } from "../../ipc/types";
import { renderLinePieces, type LinePiece } from "./highlight";
import { linePartners, lineWords } from "./hunks";
import type { HighlightRange } from "./words";

export class DiffLines {
  readonly #hunks: readonly DiffHunk[];
  readonly #grammar: string | null;
  readonly #partners: (Int32Array | undefined)[] = [];
  readonly #words: (Map<number, HighlightRange[] | null> | undefined)[] = [];
  readonly #pieces: (LinePiece[] | undefined)[][] = [];

  constructor(hunks: readonly DiffHunk[], grammar: string | null) {
    this.#hunks = hunks;
    this.#grammar = grammar;
  }

  /** The changed-word marks of line `l` of hunk `h`, null when it has none. */
  words(h: number, l: number): HighlightRange[] | null {
    const partners = (this.#partners[h] ??= linePartners(this.#hunks[h]));
    const cache = (this.#words[h] ??= new Map());
    return lineWords(this.#hunks[h].lines, partners, l, cache);
  }

  /** The text pieces of line `l` of hunk `h`. */
  pieces(h: number, l: number): LinePiece[] {
    const row = (this.#pieces[h] ??= []);
    return (row[l] ??= renderLinePieces(this.#hunks[h].lines[l].content, this.#grammar, this.words(h, l)));
  }
}
