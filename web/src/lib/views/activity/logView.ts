// What the log drawer shows of the store: filters, the entry shown in full, and the text that
// "Copy all" writes.
import type { ActivityEntry } from "../../state/activity.svelte";

export type LogFilter = "all" | "error" | "sync" | "cmd";

export const isError = (e: ActivityEntry) => e.status === "failed" || e.level === "error";

export function visibleEntries(entries: readonly ActivityEntry[], filter: LogFilter, search: string): ActivityEntry[] {
  let list = entries.filter((e) => {
    if (filter === "error") return isError(e);
    if (filter === "sync") return e.category === "sync";
    if (filter === "cmd") return !!e.command;
    return true;
  });
  const needle = search.trim().toLowerCase();
  if (needle) list = list.filter((e) => [e.title, e.command, e.output, e.error, e.repoPath].some((t) => t !== undefined && t.toLowerCase().includes(needle)));
  return list;
}

export function errorCount(entries: readonly ActivityEntry[]): number {
  return entries.filter(isError).length;
}

/** The selected entry while it exists, else the first visible one. */
export function shownEntry(entries: readonly ActivityEntry[], selectedId: string | null, visible: readonly ActivityEntry[]): ActivityEntry | null {
  return entries.find((e) => e.id === selectedId) ?? visible[0] ?? null;
}

/** Whether the filter and search must be undone so that the selected entry can be seen. */
export function selectionHidden(entries: readonly ActivityEntry[], selectedId: string | null, visible: readonly ActivityEntry[]): boolean {
  if (selectedId === null || !entries.some((e) => e.id === selectedId)) return false;
  return !visible.some((e) => e.id === selectedId);
}

const two = (n: number) => String(n).padStart(2, "0");

/** The list's clock: hours, minutes and seconds, two digits each, in local time. */
export function clockTime(timestamp: number): string {
  const d = new Date(timestamp);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

export function entryDateTime(timestamp: number): string {
  return new Date(timestamp).toLocaleString();
}

function copyDateTime(timestamp: number): string {
  return new Date(timestamp).toLocaleString(undefined, {
    month: "short",
    day: "numeric",
    hour: "2-digit",
    minute: "2-digit",
    second: "2-digit",
  });
}

export function copyAllText(visible: readonly ActivityEntry[], dateTime: (ts: number) => string = copyDateTime): string {
  return visible
    .map((e) => {
      const lines = [`[${dateTime(e.timestamp)}] [${e.status.toUpperCase()}] ${e.title}`];
      if (e.command) lines.push(`Command: ${e.command}`);
      if (e.repoPath) lines.push(`Repo: ${e.repoPath}`);
      if (e.durationMs !== undefined) lines.push(`Duration: ${e.durationMs}ms`);
      if (e.output) lines.push(`Output:\n${e.output}`);
      if (e.error) lines.push(`Error:\n${e.error}`);
      return lines.join("\n");
    })
    .join("\n\n---\n\n");
}

/** Each category's colour, a palette token, so the tag reads in the light and the dark look. */
const CATEGORY_COLOURS: Record<string, string> = {
  sync: "var(--accent-text)",
  commit: "var(--success-text)",
  branch: "var(--violet-text)",
  merge: "var(--warning-text)",
};

export function categoryColour(category: string): string {
  return CATEGORY_COLOURS[category] ?? "var(--text-secondary)";
}
