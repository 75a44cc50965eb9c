import { describe, expect, it } from "vitest";
import { promptError, promptValid } from "./prompt";

const noSpaces = (v: string) => (v.includes(" ") ? "No spaces" : null);

describe("promptValid", () => {
  it.each<[string, string, boolean, ((v: string) => string | null) | undefined, boolean]>([
    ["empty, required", "", true, undefined, false],
    ["blank, required", "   ", true, undefined, false],
    ["text, required", "x", true, undefined, true],
    ["empty, not required", "", false, undefined, true],
    ["validation sees the untrimmed text", " x ", true, noSpaces, false],
    ["validation passes", "x", true, noSpaces, true],
    ["validation fails on an optional value", "a b", false, noSpaces, false],
  ])("%s", (_, value, required, validation, valid) => {
    expect(promptValid(value, required, validation)).toBe(valid);
  });
});

describe("promptError", () => {
  it.each<[string, string | null]>([
    ["a b", "No spaces"],
    ["ab", null],
  ])("%j gives %j", (value, error) => {
    expect(promptError(value, noSpaces)).toBe(error);
  });

  it("treats an empty answer of the validation as none", () => {
    expect(promptError("x", () => "")).toBeNull();
    expect(promptError("x")).toBeNull();
  });
});
