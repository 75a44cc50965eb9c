import { describe, expect, it } from "vitest";
import { errors } from "./errors.svelte";

const CONFLICT = "CONFLICT (content): Merge conflict in a.txt\nAutomatic merge failed; fix conflicts and then commit the result.";

describe("a status with no conflicted file", () => {
  it.each([
    { name: "ends a conflict stop shown before its read began", before: CONFLICT, after: null, left: "" },
    { name: "keeps a conflict stop shown after its read began", before: "", after: CONFLICT, left: CONFLICT },
    {
      name: "keeps another error",
      before: "fatal: Unable to create '.git/index.lock': File exists.",
      after: null,
      left: "fatal: Unable to create '.git/index.lock': File exists.",
    },
  ])("$name", ({ before, after, left }) => {
    errors.reset();
    errors.set(before);
    const mark = errors.mark;
    if (after !== null) errors.set(after);
    errors.endConflictStop(mark);
    expect(errors.text).toBe(left);
  });
});
