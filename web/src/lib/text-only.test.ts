// Names, paths, summaries, git output and error texts come from outside the page: every view
// renders them as text. No component or module may hand a text to the HTML parser.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const src = fileURLToPath(new URL("..", import.meta.url));

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = join(dir, e.name);
    if (e.isDirectory()) return sources(p);
    return /\.(svelte|ts)$/.test(e.name) && !e.name.endsWith(".test.ts") ? [p] : [];
  });
}

describe("the page renders outside text as text", () => {
  const files = sources(src);
  it("finds the page's sources", () => expect(files.length).toBeGreaterThan(20));
  it.each([["{@html"], ["innerHTML"], ["outerHTML"], ["insertAdjacentHTML"], ["document.write"]])("no %s anywhere", (needle) => {
    expect(files.filter((f) => readFileSync(f, "utf8").includes(needle)).map((f) => f.slice(src.length))).toEqual([]);
  });
});
