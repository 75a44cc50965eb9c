import { afterEach, describe, expect, it } from "vitest";
import type { Component } from "svelte";
import { dialogs } from "./dialogs.svelte";

type Props = { name: string; onclose: (result?: number) => void };
const Fake = (() => {}) as unknown as Component<Props>;

const closeOf = (index: number) => dialogs.shown[index].props.onclose as (r?: unknown) => void;

describe("dialogs", () => {
  afterEach(() => dialogs.reset());

  it("shows a dialog until it closes and resolves with what it passed", async () => {
    const result = dialogs.open(Fake, { name: "a" });
    expect(dialogs.anyOpen).toBe(true);
    expect(dialogs.shown[0].props.name).toBe("a");
    closeOf(0)(42);
    expect(dialogs.anyOpen).toBe(false);
    await expect(result).resolves.toBe(42);
  });

  it("closes only its own dialog, once", async () => {
    const first = dialogs.open(Fake, { name: "a" });
    const second = dialogs.open(Fake, { name: "b" });
    const closeFirst = closeOf(0);
    closeFirst(1);
    closeFirst(2);
    expect(dialogs.shown.map((d) => d.props.name)).toEqual(["b"]);
    closeOf(0)();
    await expect(first).resolves.toBe(1);
    await expect(second).resolves.toBeUndefined();
  });

  it("keeps a property given as a getter live", () => {
    let name = "before";
    void dialogs.open(Fake, {
      get name() {
        return name;
      },
    });
    name = "after";
    expect(dialogs.shown[0].props.name).toBe("after");
  });

  it.each<[string, (p: Record<string, unknown>) => void, string | null]>([
    ["confirmed", (p) => (p.onconfirm as (v: string) => void)("name"), "name"],
    ["closed", (p) => (p.onclose as () => void)(), null],
  ])("a prompt that is %s resolves with its text or null", async (_, act, expected) => {
    const answer = dialogs.prompt({ title: "T", message: "M" });
    act(dialogs.shown[0].props);
    await expect(answer).resolves.toBe(expected);
    expect(dialogs.anyOpen).toBe(false);
  });
});
