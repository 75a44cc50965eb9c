import { describe, expect, it } from "vitest";
import { treeKey, type KeyPress, type TreeKey } from "./keys";

const press = (key: string, mods: Partial<Omit<KeyPress, "key">> = {}): KeyPress => ({ key, ctrlKey: false, metaKey: false, shiftKey: false, ...mods });

describe("working tree keys", () => {
  const chosen = { hasSelection: true, filter: "" };
  it.each<[string, KeyPress, { hasSelection: boolean; filter: string }, TreeKey | null]>([
    ["Ctrl+Shift+A stages all", press("A", { ctrlKey: true, shiftKey: true }), chosen, "stageAll"],
    ["Cmd+Shift+A stages all", press("a", { metaKey: true, shiftKey: true }), chosen, "stageAll"],
    ["Ctrl+A alone is the page's", press("a", { ctrlKey: true }), chosen, null],
    ["Ctrl+Shift+U unstages all", press("U", { ctrlKey: true, shiftKey: true }), chosen, "unstageAll"],
    ["Space toggles the chosen file", press(" "), chosen, "toggleSelected"],
    ["Space with nothing chosen is the page's", press(" "), { hasSelection: false, filter: "" }, null],
    ["Ctrl+Space is the page's", press(" ", { ctrlKey: true }), chosen, null],
    ["Down walks on", press("ArrowDown"), { hasSelection: false, filter: "" }, "next"],
    ["Up walks back", press("ArrowUp"), chosen, "previous"],
    ["Ctrl+Down is the page's", press("ArrowDown", { ctrlKey: true }), chosen, null],
    ["Escape clears a filter", press("Escape"), { hasSelection: false, filter: "x" }, "clearFilter"],
    ["Escape without a filter is the page's", press("Escape"), chosen, null],
  ])("%s", (_name, e, view, want) => expect(treeKey(e, view)).toBe(want));
});
