// The file history and blame dialog's progress lines while git is still reading.
import { counted } from "../../state/plural";

export function historyProgress(commits: number): string {
  return `Reading the history… ${counted(commits, "commit")} so far`;
}

/** `open` of the file's `lines` are those the blame has not reached yet. */
export function blameProgress(open: number, lines: number): string {
  return `Blaming… ${open} of ${counted(lines, "line")} still open`;
}
