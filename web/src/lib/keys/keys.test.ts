import { describe, expect, it } from "vitest";
import { chordCaps, keyCapText, matchesChord, parseChord, takesText, type KeyPress } from "./keys";

/** A key press written as "Ctrl+Shift+K": the last part is KeyboardEvent.key, "Meta" the Command key. */
function press(text: string): KeyPress {
  const parts = text === "+" ? ["+"] : text.endsWith("++") ? [...text.slice(0, -2).split("+"), "+"] : text.split("+");
  const key = parts.pop()!;
  return {
    key,
    ctrlKey: parts.includes("Ctrl"),
    metaKey: parts.includes("Meta"),
    shiftKey: parts.includes("Shift"),
    altKey: parts.includes("Alt"),
  };
}

describe("chord text", () => {
  it.each([
    ["Ctrl+K", { ctrl: "ctrl", shift: false, alt: false, key: "k" }],
    ["Ctrl+Shift+H", { ctrl: "ctrl", shift: true, alt: false, key: "h" }],
    ["Control+Shift+Tab", { ctrl: "control", shift: true, alt: false, key: "Tab" }],
    ["Ctrl+Plus", { ctrl: "ctrl", shift: false, alt: false, key: "+" }],
    ["Ctrl++", { ctrl: "ctrl", shift: false, alt: false, key: "+" }],
    ["Ctrl+Backquote", { ctrl: "ctrl", shift: false, alt: false, key: "`" }],
    ["?", { ctrl: null, shift: false, alt: false, key: "?" }],
    ["F5", { ctrl: null, shift: false, alt: false, key: "F5" }],
    ["Alt+Space", { ctrl: null, shift: false, alt: true, key: " " }],
  ] as const)("%s", (text, chord) => expect(parseChord(text)).toEqual(chord));

  it.each(["", "Ctrl+", "Hyper+K", "Ctrl+Ctrl+K", "Shift+Shift+A"])("%j is no chord", (text) => expect(parseChord(text)).toBeNull());
});

describe("matching a key press", () => {
  it.each([
    // Ctrl is Control or Meta; Control is the Control key only.
    ["Ctrl+K", "Ctrl+k", true],
    ["Ctrl+K", "Meta+k", true],
    ["Ctrl+K", "Ctrl+K", true], // Caps Lock: the upper-case key without Shift
    ["Ctrl+K", "Ctrl+Shift+K", false],
    ["Ctrl+K", "k", false],
    ["Ctrl+K", "Ctrl+Alt+k", false],
    ["Control+Tab", "Ctrl+Tab", true],
    ["Control+Tab", "Meta+Tab", false],
    ["Control+Tab", "Ctrl+Shift+Tab", false],
    ["Control+Shift+Tab", "Ctrl+Shift+Tab", true],
    ["Ctrl+W", "Ctrl+W", true],
    ["Ctrl+O", "Meta+O", true],
    ["Ctrl+Shift+H", "Ctrl+Shift+H", true],
    ["Ctrl+Shift+H", "Ctrl+Shift+h", true],
    ["Ctrl+Shift+H", "Ctrl+H", false],
    ["Ctrl+Shift+H", "Ctrl+h", false],
    // digits are exact: Ctrl+Shift+1 or Ctrl+Alt+1 is not Ctrl+1
    ["Ctrl+1", "Ctrl+1", true],
    ["Ctrl+1", "Ctrl+Shift+1", false],
    ["Ctrl+1", "Ctrl+Alt+1", false],
    // symbols may need Shift to be typed
    ["?", "Shift+?", true],
    ["?", "?", true],
    ["?", "Ctrl+?", false],
    ["?", "Alt+?", false],
    ["?", "Meta+?", false],
    ["Ctrl+Plus", "Ctrl+Shift++", true],
    ["Ctrl+=", "Ctrl+=", true],
    ["Ctrl+-", "Ctrl+-", true],
    ["Ctrl+Backquote", "Ctrl+`", true],
    ["Ctrl+/", "Ctrl+Shift+/", true],
    ["F5", "F5", true],
    ["F5", "Shift+F5", false],
  ])("%s against %s: %s", (chord, key, want) => expect(matchesChord(parseChord(chord)!, press(key))).toBe(want));
});

describe("key caps", () => {
  it.each([
    ["Ctrl+Shift+H", ["Ctrl", "Shift", "H"]],
    ["Ctrl+Plus", ["Ctrl", "+"]],
    ["Ctrl+Backquote", ["Ctrl", "`"]],
    ["Ctrl+/", ["Ctrl", "/"]],
    ["F5", ["F5"]],
    ["Esc", ["Esc"]],
    ["not a chord++x", ["not a chord++x"]],
  ])("%s", (text, caps) => expect(chordCaps(text)).toEqual(caps));

  it.each([
    [" ", "Space"],
    ["Escape", "Esc"],
    ["ArrowUp", "↑"],
    ["ArrowDown", "↓"],
    ["k", "K"],
    ["Enter", "Enter"],
  ])("key %j is written %s", (key, cap) => expect(keyCapText(key)).toBe(cap));
});

describe("text fields", () => {
  it.each([
    [{ tagName: "INPUT" }, true, true],
    [{ tagName: "textarea" }, true, true],
    [{ tagName: "SELECT" }, true, false],
    [{ tagName: "DIV", isContentEditable: true }, true, true],
    [{ tagName: "BUTTON" }, false, false],
    [null, false, false],
  ])("%j takes text: %s (with selects), %s (without)", (el, withSelect, without) => {
    expect(takesText(el)).toBe(withSelect);
    expect(takesText(el, false)).toBe(without);
  });
});
