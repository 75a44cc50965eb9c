// One streamed blame of a file: its lines as soon as the backend has read them, each line's
// commit as git finds it. Starting another blame or stopping this one cancels the backend's
// git; what arrives for an older blame is dropped (state/blame.ts).
import { errorText, invoke, on } from "../ipc/ipc";
import type { Unsubscribe } from "../ipc/events";
import { emptyBlame, mergeBlame, type BlameView } from "./blame";

// Tickets are unique in the page, so that two dialogs never take each other's events.
let lastTicket = 0;

export class FileBlame {
  #view = $state.raw<BlameView>(emptyBlame("", "", 0));
  #done = $state(false);
  #error = $state("");
  #off: Unsubscribe | null = null;

  get view(): BlameView {
    return this.#view;
  }
  /** The whole blame has arrived. */
  get done(): boolean {
    return this.#done;
  }
  get error(): string {
    return this.#error;
  }

  /** Starts blaming `file`; a blame still running is superseded (the backend stops its git). */
  start(repoPath: string, file: string): void {
    this.#listen();
    const ticket = ++lastTicket;
    this.#view = emptyBlame(repoPath, file, ticket);
    this.#done = false;
    this.#error = "";
    invoke("blame_file_stream", { path: repoPath, file, ticket }).then(
      (lines) => {
        if (this.#view.ticket !== ticket || lines === null) return;
        this.#done = true;
      },
      (fail: unknown) => {
        if (this.#view.ticket !== ticket) return;
        this.#error = errorText(fail);
      },
    );
  }

  /** Stops listening and cancels the running blame, if any. */
  stop(): void {
    this.#off?.();
    this.#off = null;
    const { path, ticket } = this.#view;
    const running = ticket !== 0 && !this.#done && this.#error === "";
    this.#view = emptyBlame("", "", 0);
    if (running) invoke("cancel_blame", { path }).catch(() => {});
  }

  #listen(): void {
    this.#off ??= on("blame-progress", (event) => {
      this.#view = mergeBlame(this.#view, event);
    });
  }
}
