import { describe, expect, it } from "vitest";
import { menuKey, type KeyItem, type MenuKey, type MenuMove } from "./menukeys";

const item = (text: string, more: Partial<KeyItem> = {}): KeyItem => ({ text, disabled: false, submenu: false, ...more });

// Copy | (Delete, disabled) | Cherry-pick | Reset ▸ | (Zap, disabled)
const menu: KeyItem[] = [
  item("Copy"),
  item("Delete", { disabled: true }),
  item("Cherry-pick"),
  item("Reset to here", { submenu: true }),
  item("Zap", { disabled: true }),
];
const none: KeyItem[] = [item("A", { disabled: true }), item("B", { disabled: true })];

describe("menuKey", () => {
  it.each<[string, MenuKey, KeyItem[], number, boolean, MenuMove | null]>([
    ["ArrowDown moves to the next item", { key: "ArrowDown" }, menu, 0, false, { kind: "focus", index: 2 }],
    ["ArrowDown skips disabled items and wraps", { key: "ArrowDown" }, menu, 3, false, { kind: "focus", index: 0 }],
    ["ArrowDown from no item takes the first", { key: "ArrowDown" }, menu, -1, false, { kind: "focus", index: 0 }],
    ["ArrowUp skips a disabled item", { key: "ArrowUp" }, menu, 2, false, { kind: "focus", index: 0 }],
    ["ArrowUp wraps past disabled items to the last enabled", { key: "ArrowUp" }, menu, 0, false, { kind: "focus", index: 3 }],
    ["ArrowUp from no item takes the last enabled", { key: "ArrowUp" }, menu, -1, false, { kind: "focus", index: 3 }],
    ["Home takes the first enabled", { key: "Home" }, [menu[1], ...menu], 3, false, { kind: "focus", index: 1 }],
    ["End takes the last enabled", { key: "End" }, menu, 0, false, { kind: "focus", index: 3 }],
    ["arrows in a menu of disabled items stay put", { key: "ArrowDown" }, none, -1, false, { kind: "none" }],
    ["Enter activates an item", { key: "Enter" }, menu, 2, false, { kind: "activate", index: 2 }],
    ["Space activates an item", { key: " " }, menu, 0, false, { kind: "activate", index: 0 }],
    ["Enter opens a submenu", { key: "Enter" }, menu, 3, false, { kind: "open", index: 3 }],
    ["Enter on no item does nothing", { key: "Enter" }, menu, -1, false, { kind: "none" }],
    ["Enter on a disabled item does nothing", { key: "Enter" }, menu, 1, false, { kind: "none" }],
    ["ArrowRight opens a submenu", { key: "ArrowRight" }, menu, 3, false, { kind: "open", index: 3 }],
    ["ArrowRight on a plain item does nothing", { key: "ArrowRight" }, menu, 0, false, { kind: "none" }],
    ["ArrowRight on a disabled submenu does nothing", { key: "ArrowRight" }, [item("Sub", { submenu: true, disabled: true })], 0, false, { kind: "none" }],
    ["ArrowLeft in a submenu goes back", { key: "ArrowLeft" }, menu, 0, true, { kind: "back" }],
    ["ArrowLeft in the outermost menu does nothing", { key: "ArrowLeft" }, menu, 0, false, { kind: "none" }],
    ["Escape closes the outermost menu", { key: "Escape" }, menu, 0, false, { kind: "close" }],
    ["Escape in a submenu goes back only", { key: "Escape" }, menu, 0, true, { kind: "back" }],
    ["a letter jumps to the next item starting with it", { key: "c" }, menu, 0, false, { kind: "focus", index: 2 }],
    ["a letter wraps round the end", { key: "c" }, menu, 2, false, { kind: "focus", index: 0 }],
    ["a capital letter matches too", { key: "R" }, menu, 0, false, { kind: "focus", index: 3 }],
    ["a letter skips disabled items", { key: "d" }, menu, 0, false, { kind: "none" }],
    ["a letter from no item starts at the top", { key: "c" }, menu, -1, false, { kind: "focus", index: 0 }],
    ["a letter matches the text without its leading space", { key: "s" }, [item("Copy"), item("  Soft")], 0, false, { kind: "focus", index: 1 }],
    ["a letter of a non-Latin script matches", { key: "ä" }, [item("Copy"), item("Ändern")], 0, false, { kind: "focus", index: 1 }],
    ["Tab is not the menu's", { key: "Tab" }, menu, 0, false, null],
    ["a key with Ctrl is not the menu's", { key: "c", ctrlKey: true }, menu, 0, false, null],
    ["an arrow with Alt is not the menu's", { key: "ArrowDown", altKey: true }, menu, 0, false, null],
    ["a key with Meta is not the menu's", { key: "r", metaKey: true }, menu, 0, false, null],
    ["a function key is not the menu's", { key: "F5" }, menu, 0, false, null],
  ])("%s", (_, key, items, at, nested, expected) => {
    expect(menuKey(key, items, at, nested)).toEqual(expected);
  });
});
