// The icon drawings: thin strokes on a 24 by 24 grid, each icon a list of path outlines.

/** A circle as a path outline, so every drawing is one kind of element. */
function circle(cx: number, cy: number, r: number): string {
  return `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0`;
}

const compare = [circle(6, 6, 2.5), circle(18, 18, 2.5), "M6 8.5V21", "M18 15.5V9a3 3 0 0 0-3-3h-5", "M12.5 3.5 10 6l2.5 2.5"];
const globe = [circle(12, 12, 9), "M3 12h18", "M12 3c2.6 2.5 3.9 5.5 3.9 9s-1.3 6.5-3.9 9c-2.6-2.5-3.9-5.5-3.9-9S9.4 5.5 12 3z"];

export const ICONS = {
  download: ["M12 4v11", "M7.5 10.5 12 15l4.5-4.5", "M5 19h14"],
  cloud: ["M7 18.5h10a4 4 0 0 0 .6-7.95A6 6 0 0 0 6.2 9.6 4.5 4.5 0 0 0 7 18.5z"],
  "more-horizontal": [circle(5, 12, 1.2), circle(12, 12, 1.2), circle(19, 12, 1.2)],
  sliders: ["M4 6h9", "M17 6h3", "M4 12h3", "M11 12h9", "M4 18h11", "M19 18h1", circle(15, 6, 2), circle(9, 12, 2), circle(17, 18, 2)],
  clock: [circle(12, 12, 9), "M12 7v5l3.5 2"],
  github: [
    "M9 19c-4 1.3-4-2-6-2.5",
    "M15 21v-3.3a2.9 2.9 0 0 0-.8-2.2c2.7-.3 5.5-1.3 5.5-6a4.7 4.7 0 0 0-1.3-3.2 4.3 4.3 0 0 0-.1-3.2s-1-.3-3.4 1.3a11.6 11.6 0 0 0-6 0C6.5 2.8 5.5 3.1 5.5 3.1a4.3 4.3 0 0 0-.1 3.2 4.7 4.7 0 0 0-1.3 3.2c0 4.6 2.8 5.7 5.5 6a2.9 2.9 0 0 0-.8 2.2V21",
  ],
  gitlab: ["M12 20.5 3.5 14l1.8-9 2.4 6.5h8.6L18.7 5l1.8 9z"],
  shield: ["M12 3 4.5 6v5.5c0 4.6 3.2 8.3 7.5 9.5 4.3-1.2 7.5-4.9 7.5-9.5V6z"],
  globe,
  "alert-triangle": ["M12 3.5 2.5 20h19z", "M12 10v4.5", "M12 17.5v.01"],
  "check-circle": [circle(12, 12, 9), "m8 12.5 2.8 2.8L16.5 9.5"],
  "panel-bottom": ["M4 4h16v16H4z", "M4 15h16"],
  maximize: ["M9 4H4v5", "M15 4h5v5", "M20 15v5h-5", "M4 15v5h5"],
  minimize: ["M4 9h5V4", "M20 9h-5V4", "M15 20v-5h5", "M9 20v-5H4"],
  code: ["m8.5 7-5 5 5 5", "m15.5 7 5 5-5 5"],
  "git-compare": compare,
  "git-pull-request": compare,
  "git-merge": [circle(6, 5.5, 2.5), circle(6, 18.5, 2.5), circle(18, 12, 2.5), "M6 8v8", "M6 8c0 3 3 4 9.5 4"],
  "external-link": ["M14 4h6v6", "M20 4l-9 9", "M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5"],
  refresh: ["M20 11a8 8 0 0 0-14.3-4.5L4 8.5", "M4 4v4.5h4.5", "M4 13a8 8 0 0 0 14.3 4.5l1.7-2", "M20 20v-4.5h-4.5"],
  submodule: ["M3 7h7l2 2h9v10H3z", "M9 13h8v4H9z"],
  worktree: ["M6 3v18", "M6 9h4.5a3.5 3.5 0 0 1 3.5 3.5V14", "M11 14h6v6h-6z"],
  lock: ["M5 11h14v10H5z", "M8 11V7.5a4 4 0 0 1 8 0V11", "M12 15v2"],
  unlock: ["M5 11h14v10H5z", "M8 11V7.5a4 4 0 0 1 7.7-1.5", "M12 15v2"],
  terminal: ["M3 5h18v14H3z", "m7 10 3 2.5L7 15", "M12.5 15h4.5"],
  "alert-circle": [circle(12, 12, 9), "M12 7.5v5.5", "M12 16.5v.01"],
  info: [circle(12, 12, 9), "M12 11v5.5", "M12 7.5v.01"],
  fetch: ["M12 3v10", "m8 9.5 4 4 4-4", "M4 16v3h16v-3"],
  pull: ["M12 3v13", "m7 11 5 5 5-5", "M5 21h14"],
  push: ["M12 21V8", "m7 13 5-5 5 5", "M5 3h14"],
  stash: ["M3 8h18v4H3z", "M5 12v8h14v-8", "M10 15.5h4"],
  branch: [circle(6, 5.5, 2.5), circle(6, 18.5, 2.5), circle(18, 7, 2.5), "M6 8v8", "M18 9.5c0 4-4 4.5-9.5 7"],
  tag: ["M3.5 12.5V4h8.5l8.5 8.5-8 8z", circle(8, 8.5, 1.3)],
  undo: ["M9 14 4 9l5-5", "M4 9h10.5a5.5 5.5 0 0 1 0 11H11"],
  settings: [circle(12, 12, 3), "M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1"],
  search: [circle(10.5, 10.5, 6.5), "m15.5 15.5 5 5"],
  close: ["M6 6l12 12", "M18 6 6 18"],
  plus: ["M12 5v14", "M5 12h14"],
  folder: ["M3 6.5A1.5 1.5 0 0 1 4.5 5H9l2 2.5h8.5A1.5 1.5 0 0 1 21 9v9.5a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z"],
  commit: [circle(12, 12, 3.5), "M2.5 12h6", "M15.5 12h6"],
  file: ["M6 3h8l4.5 4.5V21H6z", "M13.5 3v5h5"],
  remote: globe,
  check: ["m5 12.5 4.5 4.5L19 7.5"],
  "chevron-down": ["m6 9 6 6 6-6"],
  "chevron-right": ["m9 6 6 6-6 6"],
  "chevron-up": ["m6 15 6-6 6 6"],
  command: ["M9 9V6a3 3 0 1 0-3 3h12a3 3 0 1 0-3-3v12a3 3 0 1 0 3-3H6a3 3 0 1 0 3 3z"],
  copy: ["M9 9h11v11H9z", "M5 15H4V4h11v1"],
  edit: ["M4 20h4L19 9l-4-4L4 16z", "m13.5 6.5 4 4"],
  trash: ["M4 7h16", "M9.5 7V4h5v3", "M6 7l1 13h10l1-13", "M10 11v5.5", "M14 11v5.5"],
  home: ["M3.5 11 12 4l8.5 7", "M6 9.5V20h12V9.5", "M10 20v-5h4v5"],
  user: [circle(12, 8, 4), "M4.5 20.5a7.5 7.5 0 0 1 15 0"],
  key: [circle(8, 15, 4), "M11 12l9-9", "M16 7l3 3", "M18 5l2 2"],
  star: ["M12 3.5l2.6 5.4 5.9.8-4.3 4.1 1 5.8L12 16.8l-5.2 2.8 1-5.8-4.3-4.1 5.9-.8z"],
} satisfies Record<string, readonly string[]>;

export type IconName = keyof typeof ICONS;

export function isIconName(name: string): name is IconName {
  return Object.hasOwn(ICONS, name);
}

/** The outlines of an icon; nothing for a name outside the set. */
export function iconPaths(name: string): readonly string[] {
  return isIconName(name) ? ICONS[name] : [];
}

// A number as the path syntax writes it ("8", "-5", ".01", "1e-3"), after any separator.
const PATH_NUMBER = /^[\s,]*([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)/;

/**
 * An icon's outlines as one path. An outline that starts with a relative move would start from
 * where the one before it ended: its move is made absolute, and the points after it, relative
 * lines, marked as such.
 */
export function oneOutline(paths: readonly string[]): string {
  return paths
    .map((d) => {
      const t = d.trim();
      if (!t.startsWith("m")) return t;
      const x = PATH_NUMBER.exec(t.slice(1));
      const y = x && PATH_NUMBER.exec(t.slice(1 + x[0].length));
      if (!x || !y) return t;
      const rest = t.slice(1 + x[0].length + y[0].length);
      return `M${x[1]} ${y[1]}${PATH_NUMBER.test(rest) ? `l${rest.replace(/^[\s,]+/, "")}` : rest}`;
    })
    .join("");
}

const OUTLINES = new Map<string, string>();

/** The named icon as one path, made once per icon; "" for a name no icon has. */
export function iconOutline(name: string): string {
  let d = OUTLINES.get(name);
  if (d === undefined) OUTLINES.set(name, (d = oneOutline(iconPaths(name))));
  return d;
}
