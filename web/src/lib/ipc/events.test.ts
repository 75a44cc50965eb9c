import { describe, expect, it, vi } from "vitest";
import { EventHub } from "./events";

describe("EventHub", () => {
  it("delivers to every listener of the event, in subscription order", () => {
    const hub = new EventHub();
    const seen: string[] = [];
    hub.on("menu", (id) => seen.push(`a:${id}`));
    hub.on("menu", (id) => seen.push(`b:${id}`));
    hub.on("op-progress", (p) => seen.push(`p:${p.line}`));
    hub.deliver("menu", "zoom-in");
    expect(seen).toEqual(["a:zoom-in", "b:zoom-in"]);
  });

  it("the unsubscribe removes only its own subscription, and twice is harmless", () => {
    const hub = new EventHub();
    const handler = vi.fn();
    const first = hub.on("menu", handler);
    hub.on("menu", handler);
    first();
    first();
    hub.deliver("menu", "open");
    expect(handler).toHaveBeenCalledTimes(1);
    expect(hub.listenerCount("menu")).toBe(1);
  });

  it("a throwing listener does not keep the others from the event", () => {
    const hub = new EventHub();
    const after = vi.fn();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    hub.on("repo-changed", () => {
      throw new Error("boom");
    });
    hub.on("repo-changed", after);
    hub.deliver("repo-changed", { path: "/r", kind: "worktree" });
    expect(after).toHaveBeenCalledWith({ path: "/r", kind: "worktree" });
    error.mockRestore();
  });

  it.each([["unknown"], [""], [null], [42], ["Menu"]])("drops an event named %j", (name) => {
    const hub = new EventHub();
    const handler = vi.fn();
    hub.on("menu", handler);
    hub.deliver(name, "x");
    expect(handler).not.toHaveBeenCalled();
  });

  it("a listener that unsubscribes during delivery does not disturb that delivery", () => {
    const hub = new EventHub();
    const seen: string[] = [];
    const off = hub.on("menu", () => {
      seen.push("a");
      off();
    });
    hub.on("menu", () => seen.push("b"));
    hub.deliver("menu", "x");
    hub.deliver("menu", "y");
    expect(seen).toEqual(["a", "b", "b"]);
  });
});
