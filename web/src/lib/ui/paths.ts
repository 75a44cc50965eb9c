// Paths inside a repository, and handing them to the desktop.
import { openPath, revealItem } from "../ipc/shell";

/** Joins a repository folder and a path inside it with the folder's own separator. */
export function joinRepoPath(base: string, relative: string): string {
  const sep = base.includes("\\") ? "\\" : "/";
  return base.replace(/[/\\]+$/, "") + sep + relative.split("/").join(sep);
}

/** Opens a repository file with the desktop's default application; rejects with the shell's text. */
export async function openRepoFile(base: string, relative: string): Promise<void> {
  await openPath(joinRepoPath(base, relative));
}

/** Shows a repository file selected in the file manager; rejects with the shell's text. */
export async function revealRepoFile(base: string, relative: string): Promise<void> {
  await revealItem(joinRepoPath(base, relative));
}
