// The backend's events and the hub that hands them to the page's listeners.
import type { CommitInfo } from "./types";

/// Payload of "op-progress": one progress line of a running fetch, pull, push or clone.
export interface OpProgress {
  path: string;
  op: string;
  line: string;
}

/// Payload of "repo-changed": something changed in a watched repository.
export interface RepoChangedEvent {
  path: string;
  kind: "repository" | "worktree";
}

/// A commit of a streamed blame: what each of its lines shows.
export interface BlameCommit {
  id: string;
  shortId: string;
  authorName: string;
  time: number;
  summary: string;
}

/// Payload of "blame-progress": one step of a streamed blame, named by the page's ticket. The
/// first carries the file's lines; the later ones the commits met for the first time (their
/// indexes following the earlier events') and stretches [first line, count, commit index].
export interface BlameProgress {
  path: string;
  file: string;
  ticket: number;
  lines?: string[];
  commits?: BlameCommit[];
  stretches?: [number, number, number][];
}

/// Payload of "history-progress": rows of a streamed file history, named by the page's
/// ticket, each following the rows of the events before.
export interface HistoryProgress {
  path: string;
  file: string;
  ticket: number;
  commits: CommitInfo[];
}

/// Payload of "update-progress": one step of the updater's download.
export type UpdateProgress =
  { event: "Started"; data: { contentLength: number | null } } | { event: "Progress"; data: { chunkLength: number } } | { event: "Finished" };

/// Every event the backend sends, with its payload type.
export interface EventMap {
  "op-progress": OpProgress;
  "repo-changed": RepoChangedEvent;
  "blame-progress": BlameProgress;
  "history-progress": HistoryProgress;
  "update-progress": UpdateProgress;
  menu: string;
  /** The desktop's colour preference changed (the window's shell only). */
  "desktop-scheme": "light" | "dark";
}

export type EventName = keyof EventMap;
export type Unsubscribe = () => void;

const EVENT_NAMES: readonly string[] = ["op-progress", "repo-changed", "blame-progress", "history-progress", "update-progress", "menu", "desktop-scheme"];

export function isEventName(name: unknown): name is EventName {
  return typeof name === "string" && EVENT_NAMES.includes(name);
}

/// Listeners by event name. A listener that throws does not keep the others from the event.
export class EventHub {
  #listeners = new Map<EventName, Set<(payload: never) => void>>();

  on<E extends EventName>(event: E, handler: (payload: EventMap[E]) => void): Unsubscribe {
    let set = this.#listeners.get(event);
    if (!set) {
      set = new Set();
      this.#listeners.set(event, set);
    }
    // Each subscription is its own entry, so subscribing one function twice needs two calls
    // to unsubscribe, and the returned function removes only its own subscription.
    const entry = (payload: never) => handler(payload as EventMap[E]);
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }

  /// Delivers one event as the backend sent it; unknown event names are dropped.
  deliver(event: unknown, payload: unknown): void {
    if (!isEventName(event)) return;
    const set = this.#listeners.get(event);
    if (!set) return;
    for (const listener of [...set]) {
      try {
        listener(payload as never);
      } catch (error) {
        console.error(`listener of ${event} failed`, error);
      }
    }
  }

  listenerCount(event: EventName): number {
    return this.#listeners.get(event)?.size ?? 0;
  }
}
