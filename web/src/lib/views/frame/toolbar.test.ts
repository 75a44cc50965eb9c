import { describe, expect, it } from "vitest";
import { unreadErrorsTitle } from "./toolbar";

describe("the toolbar's red dot", () => {
  it.each([
    [1, "1 unread error"],
    [3, "3 unread errors"],
  ])("%i unread", (n, want) => expect(unreadErrorsTitle(n)).toBe(want));
});
