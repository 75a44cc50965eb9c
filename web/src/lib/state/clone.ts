// Where a clone goes: the repository's name from its URL, appended to the chosen folder.

/** The repository name of a clone URL: its last piece without ".git"; "repo" when nothing is left. */
export function cloneName(url: string): string {
  const pieces = url.replace(/[/\\]+$/, "").split(/[/\\:]/);
  const name = (pieces[pieces.length - 1] ?? "").replace(/\.git$/, "");
  return name === "" ? "repo" : name;
}

/** The folder a clone creates; empty while the URL or the folder is blank. */
export function clonePath(url: string, folder: string): string {
  const u = url.trim();
  const dest = folder.trim().replace(/[/\\]+$/, "");
  if (u === "" || dest === "") return "";
  const sep = dest.includes("\\") ? "\\" : "/";
  return dest + sep + cloneName(u);
}

/** The command line the activity log shows for a clone. */
export function cloneCommand(url: string, dest: string): string {
  return `git clone ${url} ${dest}`;
}
