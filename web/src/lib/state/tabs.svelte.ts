// Which repositories are open as tabs, in the strip's order, with each tab's change count, and
// the tab file that brings them back at the next start. Which tab is active is the repository's.
import { invoke } from "../ipc/ipc";
import type { StatusEntry } from "../ipc/types";
import { errors } from "./errors.svelte";
import { SerialReader } from "./reader";
import { tabFileRecord, tabsRightOf, withTab } from "./tabs";

class Tabs {
  #openTabs = $state.raw<readonly string[]>([]);
  #tabChanges = $state.raw<Readonly<Record<string, number>>>({});
  #countReaders = new Map<string, SerialReader<{ mark: number; entries: StatusEntry[] }>>();
  #statusHeard: ((path: string, mark: number, entries: StatusEntry[]) => void) | null = null;
  #startupDone = $state(false);
  #lastTabFile = "";

  get openTabs() {
    return this.#openTabs;
  }
  get tabChanges() {
    return this.#tabChanges;
  }
  /** Whether start-up has restored the tabs; the tab file is written only after it. */
  get startupDone() {
    return this.#startupDone;
  }

  /** The tabs of the tab file, before any of them is opened. */
  restore(paths: readonly string[]): void {
    this.#openTabs = [...paths];
  }

  /** Start-up has ended: what the tab file holds now needs no writing, only later changes are saved. */
  started(activePath: string | null): void {
    this.#lastTabFile = JSON.stringify(tabFileRecord(this.#openTabs, activePath, true));
    this.#startupDone = true;
  }

  /** A repository just opened gets its tab, at the end unless it has one. */
  add(path: string): void {
    this.#openTabs = withTab(this.#openTabs, path);
  }

  /** `heard` is told of each status a count was read from, with the error mark taken before the read. */
  onStatusRead(heard: (path: string, mark: number, entries: StatusEntry[]) => void): void {
    this.#statusHeard = heard;
  }

  /** Reads a tab's change count again; one read per tab at a time, changes meanwhile fold into one more. */
  updateTabChangeCount(path: string): Promise<void> {
    let reader = this.#countReaders.get(path);
    if (!reader) {
      reader = new SerialReader(
        async () => {
          const mark = errors.mark;
          return { mark, entries: await invoke("status", { path }) };
        },
        ({ mark, entries }) => {
          if (this.#openTabs.includes(path)) this.#tabChanges = { ...this.#tabChanges, [path]: entries.length };
          this.#statusHeard?.(path, mark, entries);
        },
        // The old count stays.
        () => {},
      );
      this.#countReaders.set(path, reader);
    }
    return reader.request();
  }

  #forget(paths: readonly string[]): void {
    if (paths.length === 0) return;
    const changes = { ...this.#tabChanges };
    for (const path of paths) {
      delete changes[path];
      this.#countReaders.get(path)?.stop();
      this.#countReaders.delete(path);
      invoke("unwatch_repo", { path }).catch(() => {});
    }
    this.#tabChanges = changes;
  }

  /** Closes one tab; the repository is no longer watched. */
  remove(path: string): void {
    this.#openTabs = this.#openTabs.filter((t) => t !== path);
    this.#forget([path]);
  }

  /** Closes every tab but `path`. */
  keepOnly(path: string): void {
    this.#forget(this.#openTabs.filter((t) => t !== path));
    this.#openTabs = [path];
  }

  /** Closes the tabs right of `path`; the closed ones. */
  removeRightOf(path: string): string[] {
    const removed = tabsRightOf(this.#openTabs, path);
    if (removed.length === 0) return removed;
    this.#forget(removed);
    this.#openTabs = this.#openTabs.filter((t) => !removed.includes(t));
    return removed;
  }

  /** Replaces the tab order (a drag on the tab strip); opens nothing. */
  reorderTabs(order: readonly string[]): void {
    const same = order.length === this.#openTabs.length && order.every((t) => this.#openTabs.includes(t));
    if (same) this.#openTabs = [...order];
  }

  /** Writes the tab file when the tabs or the active repository changed since the last write. */
  saveTabFile(activePath: string | null): void {
    const record = tabFileRecord(this.#openTabs, activePath, this.#startupDone);
    if (record === null) return;
    const text = JSON.stringify(record);
    if (text === this.#lastTabFile) return;
    this.#lastTabFile = text;
    invoke("save_open_tabs", { tabs: record }).catch(() => {});
  }
}

export const tabs = new Tabs();
