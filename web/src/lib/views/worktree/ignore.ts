// The ".gitignore" patterns offered for one file.

export interface IgnoreRow {
  label: string;
  title: string;
  pattern: string;
}

export function ignorePatterns(path: string): IgnoreRow[] {
  const p = path.replaceAll("\\", "/");
  const slash = p.lastIndexOf("/");
  const name = p.slice(slash + 1);
  const rows: IgnoreRow[] = [{ label: `Ignore /${name}`, title: "Ignore this exact file", pattern: `/${p}` }];
  const dot = name.lastIndexOf(".");
  if (dot >= 0) {
    const ext = name.slice(dot + 1);
    rows.push({ label: `Ignore *.${ext}`, title: "Ignore all files with this extension", pattern: `*.${ext}` });
  }
  if (slash >= 0) {
    const folder = `/${p.slice(0, slash)}/`;
    rows.push({ label: `Ignore ${folder}`, title: "Ignore this folder and everything inside it", pattern: folder });
  }
  return rows;
}
