// The one error text the error bar shows: the message of the last failed action, unchanged.
import { errorText } from "../ipc/ipc";
import { stopsOnConflict } from "./operations";

class ErrorState {
  #text = $state("");
  /** Counts the texts shown: a read begun under one mark answers about that text, not a later one. */
  #mark = 0;

  get text(): string {
    return this.#text;
  }

  /** Which text is shown now, taken before a read whose answer may end it. */
  get mark(): number {
    return this.#mark;
  }

  show(error: unknown): void {
    this.set(errorText(error));
  }

  /** Sets the text as it is; an empty text clears the bar. */
  set(text: string): void {
    this.#text = text;
    this.#mark++;
  }

  clear(): void {
    this.set("");
  }

  /**
   * A status read begun at `mark` found no file conflicted: a stop on a conflict shown since
   * before that read is past (the operation's banner says whether it still runs). A text shown
   * after the read began is kept, whatever the read found.
   */
  endConflictStop(mark: number): void {
    if (mark === this.#mark && stopsOnConflict(this.#text)) this.clear();
  }

  reset(): void {
    this.clear();
  }
}

export const errors = new ErrorState();
