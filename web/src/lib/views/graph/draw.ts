// Painting lanes, edges and dots of the rows in view onto the gutter canvas. The offset is the
// rows' own offset (scaled scrolling maps the scroller onto it), so the drawing does not care
// whether the scroll range is scaled.
import type { GraphRow } from "../../ipc/types";
import { laneColor, laneX as laneAt, pageStartOf, ROW_H, type Lanes } from "./geometry";
import type { PageCache } from "./pages";

const C1 = ROW_H * 0.7;
const C2 = ROW_H * 0.3;

export interface DrawInput {
  cache: PageCache;
  first: number;
  last: number;
  offset: number;
  height: number;
  headCommitId: string | null;
  lanes?: Lanes;
}

/**
 * Sizes the gutter's canvas to `width` × `input.height` CSS pixels at the screen's pixel ratio
 * and draws the lanes into it.
 */
export function paintGutter(canvas: HTMLCanvasElement, width: number, input: DrawInput): void {
  const ratio = window.devicePixelRatio || 1;
  // A canvas given its size again drops its buffer and makes a new one, even at the same size.
  const w = Math.max(1, Math.round(width * ratio));
  const h = Math.max(1, Math.round(input.height * ratio));
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
  const ctx = canvas.getContext("2d");
  if (!ctx) return;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, width, input.height);
  drawGraph(ctx, input);
}

export function drawGraph(ctx: CanvasRenderingContext2D, { cache, first, last, offset, height, headCommitId, lanes }: DrawInput): void {
  if (height <= 0 || last < first) return;
  const laneX = (lane: number) => laneAt(lane, lanes);
  const L = height + ROW_H;
  const y = (i: number) => i * ROW_H - offset + ROW_H / 2;
  ctx.lineWidth = 2;
  // One path per colour, stroked once: far fewer canvas calls than one stroke per edge.
  const paths = new Map<string, Path2D>();
  const pathFor = (color: string) => {
    let p = paths.get(color);
    if (!p) {
      p = new Path2D();
      paths.set(color, p);
    }
    return p;
  };

  const edge = (r: GraphRow, k: number) => {
    const j = r.parentIndices[k];
    const lp = r.parentLanes[k] ?? r.lane;
    const xs = laneX(r.lane);
    const ys = y(r.index);
    const xe = laneX(lp);
    const ye = y(j);
    const parent = cache.row(j);
    const xp = parent ? laneX(parent.lane) : xe;
    const p = pathFor(xe === xs ? laneColor(r.lane) : laneColor(lp));
    p.moveTo(xs, ys);
    if (xe !== xs) p.bezierCurveTo(xs, ys + C1, xe, ys + C2, xe, ys + ROW_H);
    if (xp === xe || ye > L) {
      p.lineTo(xe, Math.min(ye, L));
    } else {
      const yb = Math.max(ye - ROW_H, xe !== xs ? ys + ROW_H : ys);
      p.lineTo(xe, yb);
      p.bezierCurveTo(xe, yb + C1, xp, yb + C2, xp, ye);
    }
  };

  // Lanes that pass through the view from rows above its page.
  const start = pageStartOf(first);
  const page = cache.freshPage(start);
  if (page) {
    for (const inc of page.incoming) {
      if (inc.parentIndex < first) continue;
      const xs = laneX(inc.lane);
      const ye = y(inc.parentIndex);
      const parent = cache.row(inc.parentIndex);
      const xp = parent ? laneX(parent.lane) : xs;
      const p = pathFor(laneColor(inc.lane));
      if (xp === xs || ye > L) {
        p.moveTo(xs, 0);
        p.lineTo(xs, Math.min(ye, L));
      } else {
        const yb = Math.min(ye - ROW_H, L);
        p.moveTo(xs, Math.min(0, yb));
        p.lineTo(xs, yb);
        p.bezierCurveTo(xs, yb + C1, xp, yb + C2, xp, ye);
      }
    }
  }
  for (let i = start; i < first; i++) {
    const r = cache.row(i);
    if (!r) continue;
    for (let k = 0; k < r.parentIndices.length; k++) {
      if (r.parentIndices[k] >= first || y(i) + ROW_H > 0) edge(r, k);
    }
  }
  for (let i = first; i <= last; i++) {
    const r = cache.row(i);
    if (!r) continue;
    for (let k = 0; k < r.parentIndices.length; k++) edge(r, k);
  }
  for (const [color, p] of paths) {
    ctx.strokeStyle = color;
    ctx.stroke(p);
  }
  const dots = new Map<string, Path2D>();
  for (let i = first; i <= last; i++) {
    const r = cache.row(i);
    if (!r) continue;
    const x = laneX(r.lane);
    const color = laneColor(r.lane);
    let d = dots.get(color);
    if (!d) {
      d = new Path2D();
      dots.set(color, d);
    }
    d.moveTo(x + 4, y(i));
    d.arc(x, y(i), 4, 0, Math.PI * 2);
    if (headCommitId !== null && r.id === headCommitId) {
      ctx.strokeStyle = color;
      ctx.beginPath();
      ctx.arc(x, y(i), 7.5, 0, Math.PI * 2);
      ctx.stroke();
    }
  }
  for (const [color, d] of dots) {
    ctx.fillStyle = color;
    ctx.fill(d);
  }
}
