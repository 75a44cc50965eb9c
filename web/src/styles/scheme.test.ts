import { describe, expect, it } from "vitest";
import { chosenScheme } from "./scheme";

describe("the page's scheme", () => {
  it.each<[string | undefined, boolean, string]>([
    ["dark", false, "dark"], // the desktop prefers dark, the web view's media query says light
    ["light", true, "light"],
    [undefined, true, "dark"], // a browser: its own preference
    [undefined, false, "light"],
    ["sepia", true, "dark"], // nothing the page knows: as if none was reported
  ])("desktop %s, media dark %s: %s", (desktop, mediaDark, want) => expect(chosenScheme(desktop, mediaDark)).toBe(want));
});
