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

/** How many characters of a file's name stay in view however narrow its label. */
export const NAME_KEPT = 12;
const TAIL_KEPT = 4;

/**
 * A path cut into the parts of its label: the folder, which gives way first; then the name's
 * first and last characters, which always stay (its end usually tells the file's kind), and its
 * middle, which gives way next. A name whose middle would be shorter than `MIDDLE_LEAST` stays whole.
 */
/** The fewest characters a name's middle is cut down to an ellipsis for. */
const MIDDLE_LEAST = 3;

export function pathLabelParts(path: string): { folder: string; head: string; middle: string; tail: string } {
  const p = path.replace(/\\/g, "/");
  // A folder's own path ("tools/myrepo/") keeps its last slash in its name.
  const cut = p.slice(0, -1).lastIndexOf("/") + 1;
  const folder = p.slice(0, cut);
  const name = [...p.slice(cut)];
  // A middle of one or two characters is no wider than the ellipsis it would give way to, and
  // held at the ellipsis' width it would stand as a gap inside the name ("fast-impo rt.c").
  if (name.length <= NAME_KEPT + MIDDLE_LEAST - 1) return { folder, head: name.join(""), middle: "", tail: "" };
  const headLen = NAME_KEPT - TAIL_KEPT;
  return {
    folder,
    head: name.slice(0, headLen).join(""),
    middle: name.slice(headLen, name.length - TAIL_KEPT).join(""),
    tail: name.slice(name.length - TAIL_KEPT).join(""),
  };
}
