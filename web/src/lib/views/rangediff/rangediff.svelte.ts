// One range-diff dialog's comparison: the two fields, the answer and the pair shown. A later
// compare wins over an earlier one still running.
import { errorText, invoke } from "../../ipc/ipc";
import { initialEntry, rangesToCompare, type RangeDiffEntry } from "./rangediff";
import type { RangeDiffResult } from "../../ipc/commands";

export class RangeDiffView {
  range1 = $state("");
  range2 = $state("");
  #comparing = $state(false);
  #error = $state("");
  #result = $state.raw<RangeDiffResult | null>(null);
  #selected = $state.raw<RangeDiffEntry | null>(null);
  #token = 0;

  constructor(range1: string, range2: string) {
    this.range1 = range1;
    this.range2 = range2;
  }

  get comparing() {
    return this.#comparing;
  }
  get error() {
    return this.#error;
  }
  get result() {
    return this.#result;
  }
  get selected() {
    return this.#selected;
  }
  get canCompare() {
    return !this.#comparing && rangesToCompare(this.range1, this.range2) !== null;
  }

  select(entry: RangeDiffEntry): void {
    this.#selected = entry;
  }

  async compare(path: string): Promise<void> {
    const ranges = rangesToCompare(this.range1, this.range2);
    if (ranges === null) return;
    const token = ++this.#token;
    this.#comparing = true;
    this.#error = "";
    this.#selected = null;
    try {
      const result = await invoke("range_diff", { path, ...ranges });
      if (token !== this.#token) return;
      this.#result = result;
      this.#selected = initialEntry(result.entries);
    } catch (error) {
      if (token !== this.#token) return;
      this.#error = errorText(error);
      this.#result = null;
    } finally {
      if (token === this.#token) this.#comparing = false;
    }
  }

  preset(range1: string, range2: string, path: string): Promise<void> {
    this.range1 = range1;
    this.range2 = range2;
    return this.compare(path);
  }
}
