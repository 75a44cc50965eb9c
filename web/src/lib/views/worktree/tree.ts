// Rows of a changed-files list and the folder tree they are drawn in.
import type { FileStatus } from "../../ipc/types";

/** One row of a changed-files list; `payload` is the caller's own record, handed back untouched. */
export interface FileListItem<T = unknown> {
  path: string;
  oldPath?: string | null;
  status?: FileStatus | null;
  statusLabel?: string | null;
  isConflicted?: boolean;
  tag?: string | null;
  additions?: number | null;
  deletions?: number | null;
  isBinary?: boolean;
  payload?: T;
}

export interface FileTreeNode<T = unknown> {
  name: string;
  path: string;
  isDir: boolean;
  children: FileTreeNode<T>[];
  fileCount: number;
  item?: FileListItem<T>;
}

function sortTree<T>(node: FileTreeNode<T>): void {
  node.children.sort((a, b) => (a.isDir !== b.isDir ? (a.isDir ? -1 : 1) : a.name.localeCompare(b.name)));
  for (const child of node.children) if (child.isDir) sortTree(child);
}

/** A folder whose only child is a folder becomes one row "parent/child", joined from the leaves up. */
function joinChains<T>(node: FileTreeNode<T>, isRoot: boolean): FileTreeNode<T> {
  node.children = node.children.map((c) => (c.isDir ? joinChains(c, false) : c));
  if (!isRoot && node.children.length === 1 && node.children[0].isDir) {
    const only = node.children[0];
    return { ...only, name: `${node.name}/${only.name}` };
  }
  return node;
}

/** The top-level rows of the folder tree of `items`: folders before files, names by locale. */
export function buildFileTree<T>(items: readonly FileListItem<T>[]): FileTreeNode<T>[] {
  const root: FileTreeNode<T> = { name: "", path: "", isDir: true, children: [], fileCount: 0 };
  for (const item of items) {
    const parts = item.path.replaceAll("\\", "/").split("/");
    let folder = root;
    parts.forEach((part, i) => {
      folder.fileCount += 1;
      if (i === parts.length - 1) {
        folder.children.push({ name: part, path: item.path, isDir: false, children: [], fileCount: 1, item });
        return;
      }
      let next = folder.children.find((c) => c.isDir && c.name === part);
      if (!next) {
        next = { name: part, path: parts.slice(0, i + 1).join("/"), isDir: true, children: [], fileCount: 0 };
        folder.children.push(next);
      }
      folder = next;
    });
  }
  sortTree(root);
  return joinChains(root, true).children;
}

/** The items below a node, depth first, in the order the tree shows them. */
export function filesUnder<T>(node: FileTreeNode<T> | FileTreeNode<T>[]): FileListItem<T>[] {
  const nodes = Array.isArray(node) ? node : node.isDir ? node.children : [node];
  return nodes.flatMap((n) => (n.isDir ? filesUnder(n) : n.item ? [n.item] : []));
}

/** The letter a row shows for its change. */
export function rowLetter(item: FileListItem): string {
  if (item.isConflicted) return "!";
  if (item.statusLabel) return item.statusLabel;
  if (item.status) return item.status[0].toUpperCase();
  return "M";
}

/** The folder part of a path (up to and including its last "/"), for the flat list. */
export function folderPart(path: string): string {
  const p = path.replaceAll("\\", "/");
  return p.slice(0, p.lastIndexOf("/") + 1);
}

export function baseName(path: string): string {
  const p = path.replaceAll("\\", "/");
  return p.slice(p.lastIndexOf("/") + 1);
}
