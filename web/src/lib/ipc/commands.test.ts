import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, expectTypeOf, it } from "vitest";
import { COMMAND_NAMES } from "./commands";
import type { GraphPage, Settings } from "./types";

// The backend's command table: every row begins a line with {"command_name",
const tableFile = fileURLToPath(new URL("../../../../app/commands/table.cpp", import.meta.url));

export function tableNames(source: string): string[] {
  return [...source.matchAll(/^\s*\{"([a-z0-9_]+)",/gm)].map((m) => m[1]);
}

describe("the page's command map", () => {
  const backend = tableNames(readFileSync(tableFile, "utf8"));

  it("reads a plausible table", () => {
    expect(backend.length).toBeGreaterThan(50);
    expect(new Set(backend).size).toBe(backend.length);
  });

  it("names exactly the backend's commands", () => {
    expect([...COMMAND_NAMES].sort()).toEqual([...backend].sort());
  });

  it.each([
    ['  {"open_repo", Run::worker, &Session::open},', ["open_repo"]],
    ['{"a_b2", x},\n// {"commented", x},\n    {"c", y},', ["a_b2", "c"]],
    ['  call({"not_a_row", 1});', []],
  ])("extracts the rows of %j", (source, names) => {
    expect(tableNames(source)).toEqual(names);
  });
});

describe("invoke is typed by the command's name", () => {
  it("takes each command's arguments and gives its answer", async () => {
    const { invoke } = await import("./ipc");
    expectTypeOf(invoke<"graph_page">).returns.toEqualTypeOf<Promise<GraphPage>>();
    expectTypeOf(invoke<"graph_page">)
      .parameter(1)
      .toEqualTypeOf<{ path: string } & { start: number; count: number }>();
    expectTypeOf(invoke<"get_settings">).returns.toEqualTypeOf<Promise<Settings>>();
    // A command without arguments may be called without an object; one with arguments may not.
    const calls = () => {
      void invoke("get_settings");
      void invoke("list_recent_repos", {});
      // @ts-expect-error graph_page needs its arguments
      void invoke("graph_page");
      // @ts-expect-error a wrongly typed argument
      void invoke("graph_page", { path: "/r", start: "0", count: 1 });
      // @ts-expect-error no such command
      void invoke("no_such_command", {});
    };
    expect(typeof calls).toBe("function");
  });
});
