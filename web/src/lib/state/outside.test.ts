import { describe, expect, it } from "vitest";
import { outsideAppCall, settingsEditor, type OutsideApp } from "./outside";

describe("settingsEditor", () => {
  it.each<[{ editor?: string | null } | null, string | null]>([
    [null, null],
    [{}, null],
    [{ editor: null }, null],
    [{ editor: "" }, null],
    [{ editor: "vim" }, "vim"],
  ])("%o gives %j", (settings, editor) => expect(settingsEditor(settings)).toBe(editor));
});

describe("outsideAppCall", () => {
  it.each<[OutsideApp, string | null, unknown]>([
    ["terminal", "vim", { name: "open_in_terminal", args: { path: "/r" } }],
    ["editor", "vim", { name: "open_in_editor", args: { path: "/r", editor: "vim" } }],
    ["editor", null, { name: "open_in_editor", args: { path: "/r", editor: null } }],
    ["cursor", "vim", { name: "open_in_editor", args: { path: "/r", editor: "cursor" } }],
    ["fileManager", null, { name: "open_in_file_manager", args: { path: "/r" } }],
  ])("%s with editor %j", (app, editor, call) => expect(outsideAppCall(app, "/r", editor)).toEqual(call));
});
