import { describe, expect, it } from "vitest";
import { kept, keptList, sameValue } from "./keep";

describe("sameValue", () => {
  it.each([
    [{ a: 1, b: [1, "x", null] }, { b: [1, "x", null], a: 1 }, true],
    [{ a: 1 }, { a: 1, b: undefined }, false],
    [{ a: [1, 2] }, { a: [2, 1] }, false],
    [[], {}, false],
    [null, {}, false],
    [{ n: null }, { n: 0 }, false],
    ["x", "x", true],
  ])("%j against %j: %s", (a, b, same) => {
    expect(sameValue(a, b)).toBe(same);
  });
});

describe("kept", () => {
  it("keeps the shown object for an equal answer and takes a different one", () => {
    const shown = { rowCount: 3, lanes: [1] };
    expect(kept(shown, { rowCount: 3, lanes: [1] })).toBe(shown);
    const next = { rowCount: 4, lanes: [1] };
    expect(kept(shown, next)).toBe(next);
  });
});

describe("keptList", () => {
  const ref = (name: string, targetId: string) => ({ name, targetId });
  const key = (r: { name: string }) => r.name;
  const shown = [ref("a", "1"), ref("b", "2"), ref("c", "3")];

  it("gives the shown list itself when every item came back as it was", () => {
    expect(keptList(shown, [ref("a", "1"), ref("b", "2"), ref("c", "3")], key)).toBe(shown);
  });

  it.each([
    ["one moved", [ref("a", "1"), ref("b", "9"), ref("c", "3")], [true, false, true]],
    ["one added", [ref("a", "1"), ref("a2", "5"), ref("b", "2"), ref("c", "3")], [true, false, true, true]],
    ["one gone", [ref("a", "1"), ref("c", "3")], [true, true]],
    ["reordered", [ref("c", "3"), ref("a", "1"), ref("b", "2")], [true, true, true]],
  ])("%s: a new list that keeps the unchanged items' objects", (_, next, keptItems) => {
    const out = keptList(shown, next, key);
    expect(out).not.toBe(shown);
    expect(out).toEqual(next);
    expect(out.map((item) => shown.includes(item))).toEqual(keptItems);
  });
});
