// One streamed file history: its rows as the backend's walk reads them, then the whole listing.
// Starting another history or stopping this one ends the backend's walk; what arrives for an
// older history is dropped (state/file-history.ts).
import { errorText, invoke, on } from "../ipc/ipc";
import type { HistoryProgress, Unsubscribe } from "../ipc/events";
import { emptyHistory, finishHistory, mergeHistory, type HistoryView } from "./file-history";
import { afterPaint } from "./paint";

// Tickets are unique in the page, so that two dialogs never take each other's events.
let lastTicket = 0;

export class FileHistory {
  #view = $state.raw<HistoryView>(emptyHistory("", "", 0));
  #error = $state("");
  #off: Unsubscribe | null = null;
  /** Events come since the rows on screen, waiting for their frame to be painted. */
  #pending: HistoryProgress[] = [];
  #flushScheduled = false;

  get view(): HistoryView {
    return this.#view;
  }
  get error(): string {
    return this.#error;
  }

  /** Starts listing `file`'s history; one still running is superseded (the backend ends its walk). */
  start(repoPath: string, file: string, limit: number): void {
    this.#off ??= on("history-progress", (event) => this.#take(event));
    const ticket = ++lastTicket;
    this.#pending = [];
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
    this.#pending = [];
    const { path, ticket, done } = this.#view;
    const running = ticket !== 0 && !done && this.#error === "";
    this.#view = emptyHistory("", "", 0);
    if (running) invoke("cancel_file_history", { path }).catch(() => {});
  }

  // The first rows go on screen at once. Those after them wait until the frame showing the
  // rows before has been painted, and go in together: a batch of rows arriving a few
  // milliseconds after the first was rendered before that frame, and on a busy machine kept
  // the first rows off the screen for another 100-400 ms.
  #take(event: HistoryProgress): void {
    if (this.#view.rows.length === 0 && this.#pending.length === 0) {
      this.#view = mergeHistory(this.#view, event);
      return;
    }
    this.#pending.push(event);
    if (this.#flushScheduled) return;
    this.#flushScheduled = true;
    afterPaint(() => {
      this.#flushScheduled = false;
      let view = this.#view;
      for (const pending of this.#pending) view = mergeHistory(view, pending);
      this.#pending = [];
      this.#view = view;
    });
  }
}
