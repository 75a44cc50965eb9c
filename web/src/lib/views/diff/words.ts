// Changed-word marks of a deleted line and the added line paired with it. The comparison table
// grows with the product of the two lines' token counts, so above a fixed number of cells both
// lines are marked whole: a minified file cannot freeze the page.
export interface HighlightRange {
  start: number;
  end: number;
}

export interface WordToken {
  text: string;
  start: number;
  end: number;
}

/** Table cells a single pair of lines may cost before both are marked whole. */
export const MAX_WORD_CELLS = 250_000;

const WORD = /[A-Za-z0-9_]/;
const SPACE = /\s/;

export function tokenizeWords(text: string): WordToken[] {
  const out: WordToken[] = [];
  let i = 0;
  while (i < text.length) {
    const start = i;
    const c = text[i];
    if (SPACE.test(c)) while (i < text.length && SPACE.test(text[i])) i++;
    else if (WORD.test(c)) while (i < text.length && WORD.test(text[i])) i++;
    else i++;
    out.push({ text: text.slice(start, i), start, end: i });
  }
  return out;
}

const whole = (t: string): HighlightRange[] => (t.length > 0 ? [{ start: 0, end: t.length }] : []);

function ranges(tokens: WordToken[], common: Uint8Array): HighlightRange[] {
  const out: HighlightRange[] = [];
  tokens.forEach((t, k) => {
    if (common[k]) return;
    const prev = out.at(-1);
    if (prev && t.start <= prev.end) prev.end = Math.max(prev.end, t.end);
    else out.push({ start: t.start, end: t.end });
  });
  return out;
}

export function wordHighlights(oldText: string, newText: string, maxCells = MAX_WORD_CELLS): { old: HighlightRange[]; new: HighlightRange[] } {
  if (oldText.length === 0 || newText.length === 0) return { old: whole(oldText), new: whole(newText) };
  const a = tokenizeWords(oldText);
  const b = tokenizeWords(newText);
  const m = a.length;
  const n = b.length;
  if ((m + 1) * (n + 1) > maxCells) return { old: whole(oldText), new: whole(newText) };
  const w = n + 1;
  const L = new Uint32Array((m + 1) * w);
  for (let i = 1; i <= m; i++) {
    for (let j = 1; j <= n; j++) {
      L[i * w + j] = a[i - 1].text === b[j - 1].text ? L[(i - 1) * w + j - 1] + 1 : Math.max(L[(i - 1) * w + j], L[i * w + j - 1]);
    }
  }
  if (L[m * w + n] / Math.max(m, n) < 0.2) return { old: whole(oldText), new: whole(newText) };
  const ca = new Uint8Array(m);
  const cb = new Uint8Array(n);
  let i = m;
  let j = n;
  while (i > 0 && j > 0) {
    if (a[i - 1].text === b[j - 1].text) {
      ca[i - 1] = 1;
      cb[j - 1] = 1;
      i--;
      j--;
    } else if (L[(i - 1) * w + j] >= L[i * w + j - 1]) i--;
    else j--;
  }
  return { old: ranges(a, ca), new: ranges(b, cb) };
}
