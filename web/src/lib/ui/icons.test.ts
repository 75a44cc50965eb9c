import { describe, expect, it } from "vitest";
import { ICONS, iconOutline, iconPaths, isIconName, oneOutline } from "./icons";

const NAMES = `download cloud more-horizontal sliders clock github gitlab shield globe alert-triangle
check-circle panel-bottom maximize minimize code git-compare git-pull-request git-merge external-link
refresh submodule worktree lock unlock terminal alert-circle info fetch pull push stash branch tag undo
settings search close plus folder commit file remote check chevron-down chevron-right chevron-up
command copy edit trash home user key star`.split(/\s+/);

describe("icon set", () => {
  it("holds exactly the 54 names, each with a drawing", () => {
    expect(NAMES).toHaveLength(54);
    expect(Object.keys(ICONS).sort()).toEqual([...NAMES].sort());
    for (const name of NAMES) expect(iconPaths(name).length, name).toBeGreaterThan(0);
  });

  it.each([
    ["git-compare", "git-pull-request"],
    ["globe", "remote"],
  ])("%s and %s share one drawing", (a, b) => {
    expect(iconPaths(a)).toEqual(iconPaths(b));
  });

  it.each(["", "Star", "toString", "constructor", "__proto__"])("draws nothing for %j", (name) => {
    expect(isIconName(name)).toBe(false);
    expect(iconPaths(name)).toEqual([]);
    expect(iconOutline(name)).toBe("");
  });

  it("draws with path outlines only", () => {
    for (const name of NAMES) for (const d of iconPaths(name)) expect(d, name).toMatch(/^[Mm][-\d. aAcChHlLmMqQsSvVzZ]+$/);
  });
});

describe("an icon as one path", () => {
  it.each<[string, string[], string]>([
    ["absolute outlines joined as they are", ["M12 4v11", "M7.5 10.5 12 15l4.5-4.5"], "M12 4v11M7.5 10.5 12 15l4.5-4.5"],
    // Relative, it would start where the outline before ended, and its points after it are lines relative to it.
    ["a relative first move with points after it", ["M4 4h16", "m8 12.5 2.8 2.8L16.5 9.5"], "M4 4h16M8 12.5l2.8 2.8L16.5 9.5"],
    ["points after a move written without a space", ["m8.5 7-5 5 5 5"], "M8.5 7l-5 5 5 5"],
    ["a relative first move followed by a command", ["M1 1h1", "m3,4.5v2"], "M1 1h1M3 4.5v2"],
    ["a relative move later in an outline stays relative to that outline", ["M0 0h1m2 2h1", "M5 5v1"], "M0 0h1m2 2h1M5 5v1"],
    ["numbers in exponent and dot forms", ["m.5-1e1 .25.25"], "M.5 -1e1l.25.25"],
    ["no outlines", [], ""],
  ])("%s", (_why, paths, want) => expect(oneOutline(paths)).toBe(want));
});
