// The changed-files list's rows: a folder tree with single-folder chains joined, or a flat list.
import type { DiffFile, FileStatus } from "../../ipc/types";
import { counted } from "../../state/plural";

/** One row of a changed-files list; `payload` is the caller's own record, handed back untouched. */
export interface FileListItem<P = unknown> {
  path: string;
  oldPath?: string | null;
  status?: FileStatus | null;
  statusLabel?: string | null;
  /** The status in words, for a letter that is not the status's own ("U": untracked). */
  statusName?: string | null;
  isConflicted?: boolean | null;
  tag?: string | null;
  additions?: number | null;
  deletions?: number | null;
  isBinary?: boolean | null;
  payload?: P;
}

export interface FileTreeNode<P = unknown> {
  name: string;
  path: string;
  isDir: boolean;
  children: FileTreeNode<P>[];
  fileCount: number;
  item?: FileListItem<P>;
}

const collator = new Intl.Collator();

/** The top-level rows of the folder tree of `items`: folders before files, names by locale, and a
 *  folder whose only child is a folder joined with it into one row "parent/child". */
export function buildFileTree<P>(items: readonly FileListItem<P>[]): FileTreeNode<P>[] {
  const root: FileTreeNode<P> = { name: "", path: "", isDir: true, children: [], fileCount: 0 };
  for (const item of items) {
    // A folder's own row ("tools/myrepo/", a nested repository) is named with its slash.
    const own = item.path.replace(/\\/g, "/");
    const parts = own.endsWith("/") ? own.slice(0, -1).split("/") : own.split("/");
    if (own.endsWith("/")) parts[parts.length - 1] += "/";
    let node = root;
    parts.forEach((part, k) => {
      node.fileCount++;
      if (k === parts.length - 1) {
        node.children.push({ name: part, path: item.path, isDir: false, children: [], fileCount: 1, item });
        return;
      }
      let next = node.children.find((c) => c.isDir && c.name === part);
      if (!next) {
        next = { name: part, path: parts.slice(0, k + 1).join("/"), isDir: true, children: [], fileCount: 0 };
        node.children.push(next);
      }
      node = next;
    });
  }
  const sort = (n: FileTreeNode<P>) => {
    n.children.sort((a, b) => (a.isDir !== b.isDir ? (a.isDir ? -1 : 1) : collator.compare(a.name, b.name)));
    n.children.forEach(sort);
  };
  sort(root);
  const join = (n: FileTreeNode<P>): FileTreeNode<P> => {
    n.children = n.children.map(join);
    if (n !== root && n.isDir && n.children.length === 1 && n.children[0].isDir) {
      const c = n.children[0];
      return { ...c, name: `${n.name}/${c.name}` };
    }
    return n;
  };
  join(root);
  return root.children;
}

/** The items below a node (or a list of nodes), depth first, in the order the tree shows them. */
export function filesUnder<P>(node: FileTreeNode<P> | readonly FileTreeNode<P>[]): FileListItem<P>[] {
  if (Array.isArray(node)) return node.flatMap((n) => filesUnder(n));
  const one = node as FileTreeNode<P>;
  if (!one.isDir) return one.item ? [one.item] : [];
  return one.children.flatMap((n) => filesUnder(n));
}

/** The items in the order the list shows them: the tree's, folders first, or the flat list's own. */
export function shownOrder<P>(items: readonly FileListItem<P>[], viewMode: string): FileListItem<P>[] {
  return viewMode === "tree" ? filesUnder(buildFileTree(items)) : [...items];
}

const NAMES: Record<FileStatus, string> = {
  added: "Added",
  modified: "Modified",
  deleted: "Deleted",
  renamed: "Renamed",
  copied: "Copied",
  typeChange: "Type change",
};

/** The row's status in words, as its letter's accessible name. */
export function statusName(item: FileListItem): string {
  if (item.isConflicted) return "Conflicted";
  return item.statusName ?? NAMES[item.status ?? "modified"];
}

export function statusLetter(item: FileListItem): string {
  if (item.isConflicted) return "!";
  if (item.statusLabel) return item.statusLabel;
  if (item.status) return item.status[0].toUpperCase();
  return "M";
}

/** The path a row shows crossed out before its own: only a rename's or copy's source. */
export function shownOldPath(item: FileListItem): string | null {
  return item.oldPath && (item.status === "renamed" || item.status === "copied") ? item.oldPath : null;
}

/** A folder row's tooltip: its path and how many files are under it. */
export function folderTitle(path: string, fileCount: number): string {
  return `${path} (${counted(fileCount, "file")})`;
}

/** The folder part of a path, up to and including its last "/". */
export function folderPart(path: string): string {
  const p = path.replace(/\\/g, "/");
  return p.slice(0, p.lastIndexOf("/") + 1);
}

/** The last part of a path, after its last slash or backslash. */
export function baseName(path: string): string {
  const p = path.replace(/\\/g, "/");
  return p.slice(p.lastIndexOf("/") + 1);
}

const LETTERS: Record<FileStatus, string> = {
  added: "A",
  modified: "M",
  deleted: "D",
  renamed: "R",
  copied: "C",
  typeChange: "T",
};

/** A commit's or comparison's file as a row; the commit panel tags LFS and submodules. */
export function diffFileItem(f: DiffFile, forCommit: boolean): FileListItem<DiffFile> {
  return {
    path: f.path,
    oldPath: f.oldPath,
    status: f.status,
    statusLabel: LETTERS[f.status],
    isBinary: forCommit ? f.isBinary && !f.isLfs : f.isBinary,
    additions: f.additions,
    deletions: f.deletions,
    tag: forCommit ? (f.isSubmodule ? "submodule" : f.isLfs ? "LFS" : null) : null,
    payload: f,
  };
}

export function totals(files: readonly DiffFile[]): { additions: number; deletions: number } {
  return files.reduce((t, f) => ({ additions: t.additions + f.additions, deletions: t.deletions + f.deletions }), { additions: 0, deletions: 0 });
}
