// The layout every text diff on the page shares, kept across reloads.
import { readText, writeText } from "../../state/storage";
import { DIFF_MODE_KEY, parseDiffMode, type DiffMode } from "./hunks";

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
