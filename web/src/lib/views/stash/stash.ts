// The stash list's and the stash panel's rules: the drop question and the files filter.
import type { DiffFile } from "../../ipc/types";

export function dropQuestion(message: string): string {
  return `Drop stash "${message}"?`;
}

/** Files whose path or old path holds the trimmed filter, in any case. */
export function filterFiles(files: readonly DiffFile[], filter: string): readonly DiffFile[] {
  const f = filter.trim().toLowerCase();
  if (f === "") return files;
  return files.filter((d) => d.path.toLowerCase().includes(f) || (d.oldPath ?? "").toLowerCase().includes(f));
}
