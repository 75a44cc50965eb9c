// The stash dialog's rules: the values it hands back and the message it suggests.

export interface StashOptions {
  message: string | null;
  includeUntracked: boolean;
  keepIndex: boolean;
  paths: string[] | null;
}

export function stashOptions(message: string, includeUntracked: boolean, keepIndex: boolean, paths: readonly string[] | null): StashOptions {
  const m = message.trim();
  return { message: m === "" ? null : m, includeUntracked, keepIndex, paths: paths && paths.length > 0 ? [...paths] : null };
}

export function stashPlaceholder(headName: string | null): string {
  return `WIP on ${headName ?? "HEAD"}…`;
}
