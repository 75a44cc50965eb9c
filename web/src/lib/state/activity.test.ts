import { beforeEach, describe, expect, it } from "vitest";
import { ActivityLog, MAX_ENTRIES, type ActivityEntry } from "./activity.svelte";

class FakeClock {
  mono = 1000;
  wallMs = 1_700_000_000_000;
  monotonic = () => this.mono;
  wall = () => this.wallMs;
}

const entry = (id: string): ActivityEntry => ({ id, timestamp: 0, level: "info", category: "git", title: id, status: "running" });

describe("ActivityLog", () => {
  let clock: FakeClock;
  let log: ActivityLog;
  beforeEach(() => {
    clock = new FakeClock();
    log = new ActivityLog(clock);
  });

  it("keeps the newest 300 entries, newest first", () => {
    for (let i = 1; i <= MAX_ENTRIES + 1; i++) log.addEntry(entry(`e${i}`));
    expect(log.entries).toHaveLength(MAX_ENTRIES);
    expect(log.latestEntry?.id).toBe("e301");
    expect(log.entries.at(-1)?.id).toBe("e2");
    // The first entry added was selected, since nothing was; it is gone, an update finds nothing.
    log.updateEntry("e1", { title: "late" });
    expect(log.entries.some((e) => e.id === "e1")).toBe(false);
  });

  it("selects an added entry only when nothing is selected", () => {
    log.addEntry(entry("a"));
    log.addEntry(entry("b"));
    expect(log.selectedEntryId).toBe("a");
  });

  it("starts a running entry, selects it and completes it with a trimmed output and a duration", () => {
    const h = log.startCommand({ title: "Push main", command: "git push origin main", repoPath: "/r", category: "sync" });
    expect(log.selectedEntryId).toBe(h.entry.id);
    expect(log.latestEntry).toMatchObject({ level: "info", status: "running", category: "sync", timestamp: clock.wallMs, repoPath: "/r" });
    clock.mono += 12.6;
    h.complete("  done\n");
    expect(log.latestEntry).toMatchObject({ status: "completed", level: "success", durationMs: 13, output: "done" });
  });

  it.each<[string, string | null | undefined]>([
    ["empty", ""],
    ["blank", "  \n "],
    ["null", null],
    ["none", undefined],
  ])("leaves the output out when it is %s", (_, output) => {
    log.startCommand({ title: "t" }).complete(output);
    expect("output" in log.latestEntry!).toBe(false);
    expect(log.latestEntry!.category).toBe("git");
    expect(log.latestEntry!.durationMs).toBe(1);
  });

  it("opens the drawer at a failed entry by default", () => {
    const h = log.startCommand({ title: "Pull" });
    log.startCommand({ title: "other" });
    h.fail("rejected: non-fast-forward");
    expect(log.drawerOpen).toBe(true);
    expect(log.selectedEntryId).toBe(h.entry.id);
    expect(log.unreadErrorCount).toBe(0);
    expect(log.entries.find((e) => e.id === h.entry.id)).toMatchObject({ status: "failed", level: "error", error: "rejected: non-fast-forward" });
  });

  it.each<[string, boolean | undefined, boolean | undefined, boolean, number]>([
    ["fail's flag wins over the start's", true, false, false, 1],
    ["the start's flag counts when fail gives none", false, undefined, false, 1],
    ["fail's own flag opens the drawer", false, true, true, 0],
  ])("%s", (_, atStart, atFail, drawerOpen, unread) => {
    const h = log.startCommand({ title: "t", openDrawerOnError: atStart });
    h.fail(new Error("boom"), "partial", atFail);
    expect(log.drawerOpen).toBe(drawerOpen);
    expect(log.unreadErrorCount).toBe(unread);
    expect(log.latestEntry).toMatchObject({ error: "boom", output: "partial" });
  });

  it("leaves the drawer shut at a stop on a conflict, which counts as unread", () => {
    const h = log.startCommand({ title: "Merge" });
    h.fail("CONFLICT (content): Merge conflict in f\nAutomatic merge failed; fix conflicts and then commit the result.");
    expect(log.drawerOpen).toBe(false);
    expect(log.unreadErrorCount).toBe(1);
  });

  it("counts no unread error while the drawer is open", () => {
    log.openDrawer();
    log.startCommand({ title: "t" }).fail("x", undefined, false);
    expect(log.unreadErrorCount).toBe(0);
  });

  it("clears the unread count when the drawer opens, and everything on clear", () => {
    log.startCommand({ title: "t" }).fail("x", undefined, false);
    expect(log.unreadErrorCount).toBe(1);
    log.toggleDrawer();
    expect(log.unreadErrorCount).toBe(0);
    log.toggleDrawer();
    expect(log.drawerOpen).toBe(false);
    log.clearLogs();
    expect([log.entries.length, log.selectedEntryId, log.latestEntry]).toEqual([0, null, null]);
  });

  it("replaces the list on update so views see a new value", () => {
    const h = log.startCommand({ title: "t" });
    const before = log.entries;
    log.updateEntry(h.entry.id, { title: "u" });
    expect(log.entries).not.toBe(before);
    expect(log.latestEntry?.title).toBe("u");
  });
});
