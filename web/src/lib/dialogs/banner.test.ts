import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TimedBanner } from "./banner.svelte";

describe("the timed success banner", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("goes after its time", () => {
    const b = new TimedBanner(4000);
    b.show("Tracking *.psd");
    vi.advanceTimersByTime(3999);
    expect(b.text).toBe("Tracking *.psd");
    vi.advanceTimersByTime(1);
    expect(b.text).toBe("");
  });

  it("keeps a different text shown meanwhile for its own time", () => {
    const b = new TimedBanner(4000);
    b.show("Unlocked a");
    vi.advanceTimersByTime(2000);
    b.show("Unlocked b");
    vi.advanceTimersByTime(2000);
    expect(b.text).toBe("Unlocked b");
    vi.advanceTimersByTime(2000);
    expect(b.text).toBe("");
  });

  it("lets the first timer remove the same text shown again", () => {
    const b = new TimedBanner(4000);
    b.show("Unlocked a");
    vi.advanceTimersByTime(2000);
    b.show("Unlocked a");
    vi.advanceTimersByTime(2000);
    expect(b.text).toBe("");
  });

  it("stops its timers when disposed", () => {
    const b = new TimedBanner(4000);
    b.show("x");
    b.dispose();
    vi.advanceTimersByTime(5000);
    expect(b.text).toBe("x");
  });
});
