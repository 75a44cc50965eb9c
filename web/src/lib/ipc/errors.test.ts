import { describe, expect, it } from "vitest";
import { errorText } from "./errors";

describe("errorText", () => {
  it.each<[unknown, string]>([
    // The backend's text, byte for byte, spaces and lines included.
    ["fatal: bad revision 'x'\nusage: git …", "fatal: bad revision 'x'\nusage: git …"],
    [new Error("bad"), "bad"],
    [new TypeError("x is undefined"), "x is undefined"],
    [42, "42"],
    [null, "null"],
  ])("%o gives %j", (error, text) => expect(errorText(error)).toBe(text));
});
