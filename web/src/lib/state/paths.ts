// Names taken from paths the user chose (a repository, a worktree, a patch file), whichever
// separator the path was written with.

/** The last component of a path, trailing separators left out; the whole text when it has none. */
export function lastComponent(path: string): string {
  const parts = path.split(/[/\\]/).filter((p) => p !== "");
  return parts.at(-1) ?? path;
}
