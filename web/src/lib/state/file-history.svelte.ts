// One streamed file history: its rows as the backend's walk reads them, then the whole listing.
// Starting another history or stopping this one ends the backend's walk; what arrives for an
// older history is dropped (state/file-history.ts).
import { errorText, invoke, on } from "../ipc/ipc";
import type { Unsubscribe } from "../ipc/events";
import { emptyHistory, finishHistory, mergeHistory, type HistoryView } from "./file-history";

// Tickets are unique in the page, so that two dialogs never take each other's events.
let lastTicket = 0;

export class FileHistory {
  #view = $state.raw<HistoryView>(emptyHistory("", "", 0));
  #error = $state("");
  #off: Unsubscribe | null = null;

  get view(): HistoryView {
    return this.#view;
  }
  get error(): string {
    return this.#error;
  }

  /** Starts listing `file`'s history; one still running is superseded (the backend ends its walk). */
  start(repoPath: string, file: string, limit: number): void {
    this.#off ??= on("history-progress", (event) => {
      this.#view = mergeHistory(this.#view, event);
    });
    const ticket = ++lastTicket;
    this.#view = emptyHistory(repoPath, file, ticket);
    this.#error = "";
    invoke("file_history_stream", { path: repoPath, file, limit, ticket }).then(
      (listing) => {
        this.#view = finishHistory(this.#view, ticket, listing);
      },
      (fail: unknown) => {
        if (this.#view.ticket !== ticket) return;
        this.#error = errorText(fail);
      },
    );
  }

  /** Stops listening and ends the running walk, if any. */
  stop(): void {
    this.#off?.();
    this.#off = null;
    const { path, ticket, done } = this.#view;
    const running = ticket !== 0 && !done && this.#error === "";
    this.#view = emptyHistory("", "", 0);
    if (running) invoke("cancel_file_history", { path }).catch(() => {});
  }
}
