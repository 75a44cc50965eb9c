import { describe, expect, it } from "vitest";
import { ICONS, iconPaths, isIconName } from "./icons";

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
  });

  it("draws with path outlines only", () => {
    for (const name of NAMES) for (const d of iconPaths(name)) expect(d, name).toMatch(/^[Mm][-\d. aAcChHlLmMqQsSvVzZ]+$/);
  });
});
