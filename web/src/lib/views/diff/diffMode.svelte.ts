// The layout and the context every text diff on the page shares, kept across reloads.
import { readText, writeText } from "../../state/storage";
import { DEFAULT_CONTEXT, DIFF_CONTEXT_KEY, DIFF_MODE_KEY, parseContextLines, parseDiffMode, type DiffMode } from "./hunks";

class DiffModeState {
  #mode = $state<DiffMode>(parseDiffMode(readText(DIFF_MODE_KEY)));

  get value() {
    return this.#mode;
  }

  set(mode: DiffMode): void {
    this.#mode = mode;
    writeText(DIFF_MODE_KEY, mode);
  }

  reset(): void {
    this.#mode = "unified";
  }
}

export const diffMode = new DiffModeState();

/** How many lines of context the diffs are read with: the views that read one ask it here. */
class DiffContextState {
  #lines = $state(parseContextLines(readText(DIFF_CONTEXT_KEY)));

  get value() {
    return this.#lines;
  }

  set(lines: number): void {
    this.#lines = lines;
    writeText(DIFF_CONTEXT_KEY, String(lines));
  }

  reset(): void {
    this.#lines = DEFAULT_CONTEXT;
  }
}

export const diffContext = new DiffContextState();
