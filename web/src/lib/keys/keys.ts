// Key combinations written as text ("Ctrl+Shift+H", "Ctrl+Plus", "?"), matched against key
// presses, and shown as key caps.
//
// "Ctrl" is the Control or the Meta (Command) key, "Control" the Control key itself. A named
// modifier must be held and an unnamed one must not, with two allowances: Shift is free for a key
// that is a symbol ("?", "+", "`"), because typing the symbol may take Shift, and a letter
// matches in either case.

export interface Chord {
  /** "ctrl": Control or Meta; "control": Control only (Meta not held); null: neither held. */
  ctrl: "ctrl" | "control" | null;
  shift: boolean;
  alt: boolean;
  /** The key as KeyboardEvent.key gives it, letters lower-cased. */
  key: string;
}

/** What a key press carries that matching needs (a KeyboardEvent has all of it). */
export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

/** Key names in chord text for keys whose KeyboardEvent name is awkward to write. */
const NAMED_KEYS: Record<string, string> = {
  Plus: "+",
  Space: " ",
  Backquote: "`",
  Esc: "Escape",
};

/** The chord a text names, or null when the text is not one (an unknown modifier, no key). */
export function parseChord(text: string): Chord | null {
  const parts = text.split("+");
  // "Ctrl++" ends in an empty part for the "+" key itself.
  if (parts.length > 1 && parts.at(-1) === "" && parts.at(-2) === "") parts.splice(-2, 2, "+");
  const keyText = parts.pop() ?? "";
  if (keyText === "") return null;
  const chord: Chord = { ctrl: null, shift: false, alt: false, key: "" };
  for (const mod of parts) {
    if (mod === "Ctrl" && chord.ctrl === null) chord.ctrl = "ctrl";
    else if (mod === "Control" && chord.ctrl === null) chord.ctrl = "control";
    else if (mod === "Shift" && !chord.shift) chord.shift = true;
    else if (mod === "Alt" && !chord.alt) chord.alt = true;
    else return null;
  }
  const key = NAMED_KEYS[keyText] ?? keyText;
  chord.key = key.length === 1 ? key.toLowerCase() : key;
  return chord;
}

function isSymbol(key: string): boolean {
  return key.length === 1 && !/[\p{L}\p{N} ]/u.test(key);
}

/** Whether the key press is the chord. */
export function matchesChord(chord: Chord, press: KeyPress): boolean {
  const key = press.key.length === 1 ? press.key.toLowerCase() : press.key;
  if (key !== chord.key) return false;
  if (chord.ctrl === "ctrl" && !(press.ctrlKey || press.metaKey)) return false;
  if (chord.ctrl === "control" && !(press.ctrlKey && !press.metaKey)) return false;
  if (chord.ctrl === null && (press.ctrlKey || press.metaKey)) return false;
  if (press.altKey !== chord.alt) return false;
  return press.shiftKey === chord.shift || (isSymbol(chord.key) && !chord.shift);
}

/** The key caps a chord text is shown with: "Ctrl+Plus" -> ["Ctrl", "+"]. */
export function chordCaps(text: string): string[] {
  const chord = parseChord(text);
  if (chord === null) return [text];
  const caps: string[] = [];
  if (chord.ctrl) caps.push("Ctrl");
  if (chord.shift) caps.push("Shift");
  if (chord.alt) caps.push("Alt");
  caps.push(keyCapText(chord.key));
  return caps;
}

/** How a key (KeyboardEvent.key) is written on a key cap. */
export function keyCapText(key: string): string {
  switch (key) {
    case " ":
      return "Space";
    case "Escape":
      return "Esc";
    case "ArrowUp":
      return "↑";
    case "ArrowDown":
      return "↓";
    case "ArrowLeft":
      return "←";
    case "ArrowRight":
      return "→";
    default:
      return key.length === 1 ? key.toUpperCase() : key;
  }
}

/** Whether the element takes typed text (an input, a text area, a select or editable content). */
export function takesText(el: unknown, withSelect = true): boolean {
  if (typeof el !== "object" || el === null) return false;
  const e = el as { tagName?: string; isContentEditable?: boolean };
  const tag = (e.tagName ?? "").toUpperCase();
  return tag === "INPUT" || tag === "TEXTAREA" || (withSelect && tag === "SELECT") || e.isContentEditable === true;
}
