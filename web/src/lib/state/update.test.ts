import { describe, expect, it } from "vitest";
import type { UpdateProgress } from "../ipc/events";
import { applyProgress, downloadSizeText, downloadingText, NO_CHANNEL_TEXT, NO_PROGRESS, releaseDay, retryOffered, upToDateText } from "./update";

describe("the error card's Retry", () => {
  it.each([
    [NO_CHANNEL_TEXT, false],
    ["the update server answered 503", true],
    ["The update's signature does not verify.", true],
  ])("%j offers Retry: %s", (error, offered) => expect(retryOffered(error)).toBe(offered));
});

describe("update card texts", () => {
  it.each([
    ["2026-12-01T10:00:00Z", "2026-12-01"],
    ["2026-12-01", "2026-12-01"],
    ["", null],
    [null, null],
  ])("the day of %j is %j", (date, day) => expect(releaseDay(date)).toBe(day));

  it("names the running version", () => expect(upToDateText("v0.2.0")).toBe("Tessork is up to date (v0.2.0)."));

  it.each([
    [{ downloaded: 0, total: 0, percent: 0 }, "Downloading update… 0%", null],
    [{ downloaded: 1572864, total: 12582912, percent: 13 }, "Downloading update… 13%", "1.5 MB / 12.0 MB"],
    [{ downloaded: 52428, total: 104857, percent: 50 }, "Downloading update… 50%", "0.0 MB / 0.1 MB"],
  ])("%j reads %j and %j", (p, text, size) => {
    expect(downloadingText(p)).toBe(text);
    expect(downloadSizeText(p)).toBe(size);
  });
});

describe("download progress", () => {
  const run = (events: UpdateProgress[]) => events.reduce(applyProgress, NO_PROGRESS);
  const started = (contentLength: number | null): UpdateProgress => ({ event: "Started", data: { contentLength } });
  const chunk = (chunkLength: number): UpdateProgress => ({ event: "Progress", data: { chunkLength } });

  it.each<[string, UpdateProgress[], { downloaded: number; total: number; percent: number }]>([
    ["nothing yet", [started(1000)], { downloaded: 0, total: 1000, percent: 0 }],
    ["a third, rounded", [started(3000), chunk(1000)], { downloaded: 1000, total: 3000, percent: 33 }],
    ["rounded up", [started(1000), chunk(995)], { downloaded: 995, total: 1000, percent: 100 }],
    ["never above 100", [started(100), chunk(80), chunk(80)], { downloaded: 160, total: 100, percent: 100 }],
    ["no length announced: 0 %", [started(null), chunk(500)], { downloaded: 500, total: 0, percent: 0 }],
    ["finished: the total", [started(1000), chunk(400), { event: "Finished" }], { downloaded: 1000, total: 1000, percent: 100 }],
    ["finished without a length", [started(null), chunk(400), { event: "Finished" }], { downloaded: 0, total: 0, percent: 100 }],
  ])("%s", (_why, events, expected) => expect(run(events)).toEqual(expected));
});
