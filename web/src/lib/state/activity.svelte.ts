// The activity log: every repository operation the page's runners start, newest first, kept
// in memory for the life of the page.
import { errorText } from "../ipc/errors";
import { stopsOnConflict } from "./operations";

export type ActivityLevel = "info" | "success" | "error";
export type ActivityStatus = "running" | "completed" | "failed";
export type ActivityCategory = "sync" | "commit" | "branch" | "merge" | "stash" | "git";

export interface ActivityEntry {
  id: string;
  /** Milliseconds since the Unix epoch. */
  timestamp: number;
  level: ActivityLevel;
  category: ActivityCategory | string;
  title: string;
  command?: string;
  repoPath?: string;
  status: ActivityStatus;
  durationMs?: number;
  output?: string;
  error?: string;
}

export interface StartOptions {
  title: string;
  command?: string;
  repoPath?: string;
  category?: ActivityCategory;
  openDrawerOnError?: boolean;
}

export interface CommandHandle {
  entry: ActivityEntry;
  complete(output?: string | null): void;
  fail(error: unknown, output?: string | null, openDrawer?: boolean): void;
}

export const MAX_ENTRIES = 300;

export interface Clock {
  /** A monotonic reading in ms, for durations. */
  monotonic(): number;
  /** Wall-clock ms since the epoch, for timestamps. */
  wall(): number;
}

const systemClock: Clock = {
  monotonic: () => (typeof performance !== "undefined" ? performance.now() : Date.now()),
  wall: () => Date.now(),
};

function newId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  return Math.random().toString(36).slice(2) + Date.now().toString(36);
}

function trimmedOrAbsent(text: string | null | undefined): string | undefined {
  const t = typeof text === "string" ? text.trim() : "";
  return t === "" ? undefined : t;
}

export class ActivityLog {
  #entries = $state.raw<ActivityEntry[]>([]);
  #unreadErrorCount = $state(0);
  #drawerOpen = $state(false);
  #selectedEntryId = $state<string | null>(null);
  #clock: Clock;

  constructor(clock: Clock = systemClock) {
    this.#clock = clock;
  }

  get entries(): readonly ActivityEntry[] {
    return this.#entries;
  }
  get unreadErrorCount(): number {
    return this.#unreadErrorCount;
  }
  get drawerOpen(): boolean {
    return this.#drawerOpen;
  }
  get selectedEntryId(): string | null {
    return this.#selectedEntryId;
  }
  get latestEntry(): ActivityEntry | null {
    return this.#entries[0] ?? null;
  }

  addEntry(entry: ActivityEntry): void {
    this.#entries = [entry, ...this.#entries].slice(0, MAX_ENTRIES);
    if (this.#selectedEntryId === null) this.#selectedEntryId = entry.id;
  }

  startCommand(options: StartOptions): CommandHandle {
    const started = this.#clock.monotonic();
    const entry: ActivityEntry = {
      id: newId(),
      timestamp: this.#clock.wall(),
      level: "info",
      category: options.category ?? "git",
      title: options.title,
      status: "running",
    };
    if (options.command !== undefined) entry.command = options.command;
    if (options.repoPath !== undefined) entry.repoPath = options.repoPath;
    this.addEntry(entry);
    this.selectEntry(entry.id);
    const duration = () => Math.max(1, Math.round(this.#clock.monotonic() - started));
    return {
      entry,
      complete: (output) => {
        this.updateEntry(entry.id, { durationMs: duration(), status: "completed", level: "success", output: trimmedOrAbsent(output) });
      },
      fail: (error, output, openDrawer) => {
        this.updateEntry(entry.id, {
          durationMs: duration(),
          status: "failed",
          level: "error",
          error: errorText(error),
          output: trimmedOrAbsent(output),
        });
        this.selectEntry(entry.id);
        // A stop on a conflict is shown by the operation banner, and the drawer would cover the
        // conflicted files; it counts as unread instead.
        const open = openDrawer ?? options.openDrawerOnError ?? !stopsOnConflict(errorText(error));
        if (open) this.openDrawer(entry.id);
        else if (!this.#drawerOpen) this.#unreadErrorCount += 1;
      },
    };
  }

  updateEntry(id: string, changes: Partial<ActivityEntry>): void {
    const index = this.#entries.findIndex((e) => e.id === id);
    if (index < 0) return;
    const next = [...this.#entries];
    const merged: ActivityEntry = { ...next[index], ...changes };
    for (const key of Object.keys(merged) as (keyof ActivityEntry)[]) if (merged[key] === undefined) delete merged[key];
    next[index] = merged;
    this.#entries = next;
  }

  toggleDrawer(): void {
    this.#drawerOpen = !this.#drawerOpen;
    if (this.#drawerOpen) this.#unreadErrorCount = 0;
  }

  openDrawer(id?: string): void {
    this.#drawerOpen = true;
    this.#unreadErrorCount = 0;
    if (id !== undefined) this.#selectedEntryId = id;
  }

  closeDrawer(): void {
    this.#drawerOpen = false;
  }

  clearLogs(): void {
    this.#entries = [];
    this.#selectedEntryId = null;
    this.#unreadErrorCount = 0;
  }

  selectEntry(id: string | null): void {
    this.#selectedEntryId = id;
  }

  reset(): void {
    this.clearLogs();
    this.#drawerOpen = false;
  }
}

export const activityLog = new ActivityLog();
