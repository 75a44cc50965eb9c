import { describe, expect, it } from "vitest";
import type { BlameCommit, BlameProgress } from "../ipc/events";
import { emptyBlame, mergeBlame, type BlameView } from "./blame";

const commit = (n: number): BlameCommit => ({
  id: String(n).repeat(40).slice(0, 40),
  shortId: String(n).repeat(8).slice(0, 8),
  authorName: `author ${n}`,
  time: 1700000000 + n,
  summary: `change ${n}`,
});
const at = { path: "/r", file: "f.txt", ticket: 7 };
const ev = (e: Partial<BlameProgress>): BlameProgress => ({ ...at, ...e });
const lines = (n: number) => Array.from({ length: n }, (_, i) => `l${i + 1}`);

/** Each line's short id, "-" while open. */
const shown = (v: BlameView) => v.rows.map((r) => r.commit?.shortId.slice(0, 1) ?? "-").join("");

describe("merging a streamed blame", () => {
  it.each<[string, BlameProgress[], string, number]>([
    ["the lines alone are all open", [ev({ lines: lines(4) })], "----", 4],
    [
      "stretches fill their lines, commits keeping their indexes across events",
      [
        ev({ lines: lines(5) }),
        ev({ commits: [commit(1)], stretches: [[2, 2, 0]] }),
        ev({
          commits: [commit(2)],
          stretches: [
            [1, 1, 1],
            [4, 2, 0],
          ],
        }),
      ],
      "21111",
      0,
    ],
    ["stretches before the lines wait for them", [ev({ commits: [commit(1)], stretches: [[1, 2, 0]] }), ev({ lines: lines(3) })], "11-", 1],
    [
      "lines past the end and an unknown commit fill nothing beyond what they can",
      [
        ev({ lines: lines(3) }),
        ev({
          commits: [commit(1)],
          stretches: [
            [3, 5, 0],
            [1, 1, 4],
            [0, 1, 0],
          ],
        }),
      ],
      "--1",
      2,
    ],
    [
      "a stretch named twice counts its lines once",
      [
        ev({ lines: lines(2) }),
        ev({
          commits: [commit(1)],
          stretches: [
            [1, 2, 0],
            [1, 2, 0],
          ],
        }),
      ],
      "11",
      0,
    ],
    [
      "an older blame's events, or another file's, change nothing",
      [
        ev({ lines: lines(2) }),
        ev({ ticket: 6, commits: [commit(1)], stretches: [[1, 2, 0]] }),
        ev({ file: "g.txt", commits: [commit(1)], stretches: [[1, 2, 0]] }),
        ev({ path: "/other", commits: [commit(1)], stretches: [[1, 2, 0]] }),
      ],
      "--",
      2,
    ],
    [
      "a second text does not reopen blamed lines",
      [ev({ lines: lines(1) }), ev({ commits: [commit(3)], stretches: [[1, 1, 0]] }), ev({ lines: ["x"] })],
      "3",
      0,
    ],
    ["an empty file starts with nothing to blame", [ev({ lines: [] })], "", 0],
  ])("%s", (_name, events, expected, open) => {
    const view = events.reduce(mergeBlame, emptyBlame(at.path, at.file, at.ticket));
    expect(shown(view)).toBe(expected);
    expect(view.open).toBe(open);
    expect(view.started).toBe(events.some((e) => e.lines && e.ticket === at.ticket && e.file === at.file && e.path === at.path));
  });

  it("keeps the rows it did not change, and the view itself for an event not its own", () => {
    const start = mergeBlame(emptyBlame(at.path, at.file, at.ticket), ev({ lines: lines(3) }));
    const next = mergeBlame(start, ev({ commits: [commit(1)], stretches: [[2, 1, 0]] }));
    expect(next.rows[0]).toBe(start.rows[0]);
    expect(next.rows[1]).not.toBe(start.rows[1]);
    expect(next.rows[1].content).toBe("l2");
    expect(mergeBlame(next, ev({ ticket: 8, lines: lines(9) }))).toBe(next);
  });
});
