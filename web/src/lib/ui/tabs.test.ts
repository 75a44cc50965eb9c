import { describe, expect, it } from "vitest";
import { tabAfterKey } from "./tabs";

describe("tabAfterKey", () => {
  const ids = ["general", "accounts", "identities"];
  it.each([
    ["general", "ArrowRight", "accounts"],
    ["identities", "ArrowRight", "general"],
    ["general", "ArrowLeft", "identities"],
    ["accounts", "ArrowLeft", "general"],
    ["accounts", "Home", "general"],
    ["accounts", "End", "identities"],
    ["accounts", "ArrowDown", null],
    ["accounts", "Enter", null],
    // A selection no longer in the list starts from the first tab.
    ["gone", "ArrowRight", "accounts"],
  ])("from %s, %s goes to %s", (current, key, next) => {
    expect(tabAfterKey(ids, current, key)).toBe(next);
  });

  it("an empty list has nowhere to go", () => {
    expect(tabAfterKey([], "x", "ArrowRight")).toBeNull();
  });
});
