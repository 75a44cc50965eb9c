// The graph's page cache: fresh pages of the current generation, stale pages of earlier ones that
// keep the screen filled until replaced, and the starts in flight. Every request carries the
// repository and the generation it was made under; an answer is stored as fresh only when both
// are still current, so a page read before a graph change never passes for the changed graph.
import type { GraphPage, GraphRow } from "../../ipc/types";
import { PAGE_SIZE, pageStartOf } from "./geometry";

export interface PageTicket {
  readonly start: number;
  readonly repo: string;
  readonly generation: number;
}

export class PageCache {
  #fresh = new Map<number, GraphPage>();
  #stale = new Map<number, GraphPage>();
  #inFlight = new Set<number>();
  #repo = "";
  #generation = 0;

  get repo() {
    return this.#repo;
  }
  get generation() {
    return this.#generation;
  }
  get freshCount() {
    return this.#fresh.size;
  }

  /** A new repository: nothing of the old one is kept. */
  resetRepo(repo: string): void {
    this.#repo = repo;
    this.#generation++;
    this.#fresh.clear();
    this.#stale.clear();
    this.#inFlight.clear();
  }

  /** The graph changed: fresh pages become stale, requests in flight no longer count. */
  invalidate(): void {
    this.#generation++;
    for (const [start, page] of this.#fresh) this.#stale.set(start, page);
    this.#fresh.clear();
    this.#inFlight.clear();
  }

  /** A ticket for `start` when it is neither fresh nor in flight. */
  claim(start: number): PageTicket | null {
    if (this.#fresh.has(start) || this.#inFlight.has(start)) return null;
    this.#inFlight.add(start);
    return { start, repo: this.#repo, generation: this.#generation };
  }

  /** Stores an answer; false when it belongs to an earlier repository or generation. */
  accept(ticket: PageTicket, page: GraphPage): boolean {
    if (!this.#current(ticket)) return false;
    this.#inFlight.delete(ticket.start);
    this.#fresh.set(ticket.start, page);
    this.#stale.delete(ticket.start);
    return true;
  }

  /** A failed request: the start may be asked for again. */
  release(ticket: PageTicket): void {
    if (this.#current(ticket)) this.#inFlight.delete(ticket.start);
  }

  #current(t: PageTicket): boolean {
    return t.repo === this.#repo && t.generation === this.#generation;
  }

  freshPage(start: number): GraphPage | undefined {
    return this.#fresh.get(start);
  }

  row(index: number): GraphRow | undefined {
    const start = pageStartOf(index);
    const page = this.#fresh.get(start) ?? this.#stale.get(start);
    return page?.rows[index - start];
  }

  freshRow(index: number): GraphRow | undefined {
    const start = pageStartOf(index);
    return this.#fresh.get(start)?.rows[index - start];
  }

  /** The fresh row of a commit id, if its page is loaded. */
  findFresh(id: string): GraphRow | undefined {
    for (const page of this.#fresh.values()) {
      const row = page.rows.find((r) => r.id === id);
      if (row) return row;
    }
    return undefined;
  }

  /** Rows lo..hi when all are in fresh pages, else null: stale rows may be of another layout. */
  range(lo: number, hi: number): GraphRow[] | null {
    const out: GraphRow[] = [];
    for (let i = lo; i <= hi; i++) {
      const r = this.freshRow(i);
      if (!r) return null;
      out.push(r);
    }
    return out;
  }
}

export { PAGE_SIZE };
