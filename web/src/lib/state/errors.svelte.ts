// The one error text the error bar shows: the message of the last failed action, unchanged.
import { errorText } from "../ipc/ipc";

class ErrorState {
  #text = $state("");

  get text(): string {
    return this.#text;
  }

  show(error: unknown): void {
    this.#text = errorText(error);
  }

  /** Sets the text as it is; an empty text clears the bar. */
  set(text: string): void {
    this.#text = text;
  }

  clear(): void {
    this.#text = "";
  }

  reset(): void {
    this.#text = "";
  }
}

export const errors = new ErrorState();
