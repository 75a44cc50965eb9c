// The graph's four popup menus (view options, one commit, the selected commits, a drop) and the
// drag that opens the last: at most one menu is open, and a row menu learns whether its commit
// is merged already only while it is still open on that row.
import type { GraphRow, RefInfo } from "../../ipc/types";

export type DragSource = { type: "ref"; ref: RefInfo; commitId: string } | { type: "commit"; commitId: string; summary: string };

interface At {
  x: number;
  y: number;
}

export class GraphMenus {
  #view = $state<At | null>(null);
  #row = $state<(At & { row: GraphRow }) | null>(null);
  #multi = $state<At | null>(null);
  #drop = $state<(At & { source: DragSource; target: GraphRow }) | null>(null);
  /** Whether the row menu's commit is already reachable from HEAD; null until the check answers. */
  #merged = $state<boolean | null>(null);
  #dragSource: DragSource | null = null;
  #dragOverId = $state<string | null>(null);

  get view() {
    return this.#view;
  }
  get row() {
    return this.#row;
  }
  get multi() {
    return this.#multi;
  }
  get drop() {
    return this.#drop;
  }
  get merged() {
    return this.#merged;
  }
  get dragOverId() {
    return this.#dragOverId;
  }
  get anyOpen(): boolean {
    return !!(this.#view || this.#row || this.#multi || this.#drop);
  }

  close(): void {
    this.#view = null;
    this.#row = null;
    this.#multi = null;
    this.#drop = null;
  }

  openView(at: At): void {
    this.close();
    this.#view = at;
  }

  openMulti(at: At): void {
    this.close();
    this.#multi = at;
  }

  /** `isMerged` asks the backend, when a merge of this row is on offer at all. */
  openRow(at: At, row: GraphRow, isMerged: (() => Promise<boolean>) | null): void {
    this.close();
    this.#row = { ...at, row };
    this.#merged = null;
    isMerged?.()
      .then((answer) => {
        // A menu since closed, or opened on another row, must not take an old answer.
        if (this.#row?.row.id === row.id) this.#merged = answer;
      })
      .catch(() => {});
  }

  startDrag(source: DragSource): void {
    this.#dragSource = source;
  }

  /** Whether the dragged thing may land on `row` (not a commit on itself); marks the row. */
  dragOver(row: GraphRow): boolean {
    if (!this.#lands(row)) return false;
    this.#dragOverId = row.id;
    return true;
  }

  dragLeave(row: GraphRow): void {
    if (this.#dragOverId === row.id) this.#dragOverId = null;
  }

  dragEnd(): void {
    this.#dragSource = null;
    this.#dragOverId = null;
  }

  /** A drop on `row` opens the drop menu there. */
  dropOn(at: At, row: GraphRow): void {
    const lands = this.#lands(row);
    const source = this.#dragSource;
    this.dragEnd();
    if (!lands || !source) return;
    this.close();
    this.#drop = { ...at, source, target: row };
  }

  #lands(row: GraphRow): boolean {
    const src = this.#dragSource;
    return !!src && !(src.type === "commit" && src.commitId === row.id);
  }
}
