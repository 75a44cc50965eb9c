import { describe, expect, it } from "vitest";
import { blameProgress, historyProgress } from "./progress";

describe("file history and blame progress", () => {
  it.each([
    [1, "Reading the history… 1 commit so far"],
    [40, "Reading the history… 40 commits so far"],
  ])("history with %i commits read", (n, want) => expect(historyProgress(n)).toBe(want));

  it.each([
    [1, 1, "Blaming… 1 of 1 line still open"],
    [12, 300, "Blaming… 12 of 300 lines still open"],
  ])("blame with %i of %i lines open", (open, lines, want) => expect(blameProgress(open, lines)).toBe(want));
});
