// The page's layers run one way: views, dialogs and keys -> actions -> state -> ipc. A module of
// state/ reaches only state/ and ipc/; a module of ipc/ only ipc/. An action opens dialogs, so
// actions/ reaches ipc/, state/, actions/ and, of dialogs/, only the dialog manager and the dialog
// components it hands to it: whatever else an action needs lives in actions/ or below, never in
// dialogs/, views/, keys/ or ui/. Packages (svelte, node:*) are outside the layers.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const lib = fileURLToPath(new URL(".", import.meta.url));

/** Every module specifier a source names: static imports, re-exports and dynamic imports. */
function specifiers(text: string): string[] {
  const found: string[] = [];
  for (const m of text.matchAll(/(?:^|[\s;}])(?:import|export)\s[^"'`;]*?from\s*["']([^"']+)["']/g)) found.push(m[1]);
  for (const m of text.matchAll(/(?:^|[\s;])import\s*["']([^"']+)["']/g)) found.push(m[1]);
  for (const m of text.matchAll(/\bimport\(\s*["']([^"']+)["']\s*\)/g)) found.push(m[1]);
  return found;
}

/** Why `target` (a path inside lib, "/"-separated) may not be imported from layer `from`, or null. */
function refusal(from: string, target: string): string | null {
  const layer = target.split("/")[0];
  if (from === "ipc") return layer === "ipc" ? null : `ipc/ reaches ${layer}/`;
  if (from === "state") return layer === "ipc" || layer === "state" ? null : `state/ reaches ${layer}/`;
  if (from === "actions") {
    if (["ipc", "state", "actions"].includes(layer)) return null;
    if (layer === "dialogs" && (target === "dialogs/dialogs.svelte" || target.endsWith(".svelte"))) return null;
    return `actions/ reaches ${target}`;
  }
  return null;
}

/** The refusals of one source file of lib, each as "file: reason". */
function breaks(file: string): string[] {
  const from = relative(lib, file).split(sep)[0];
  return specifiers(readFileSync(file, "utf8"))
    .filter((s) => s.startsWith("."))
    .flatMap((s) => {
      const target = relative(lib, resolve(dirname(file), s))
        .split(sep)
        .join("/");
      if (target.startsWith("..")) return [`${relative(lib, file)}: leaves lib for ${s}`];
      const why = refusal(from, target);
      return why === null ? [] : [`${relative(lib, file)}: ${why}`];
    });
}

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = join(dir, e.name);
    if (e.isDirectory()) return sources(p);
    return /\.(svelte|ts)$/.test(e.name) ? [p] : [];
  });
}

describe("the layer rule", () => {
  it.each<[string, string, boolean]>([
    ["state", "ipc/ipc", true],
    ["state", "state/refs", true],
    ["state", "actions/repoactions.svelte", false],
    ["state", "dialogs/pullrequest/create", false],
    ["state", "views/welcome/clone", false],
    ["state", "keys/registry.svelte", false],
    ["state", "ui/refs", false],
    ["ipc", "ipc/types", true],
    ["ipc", "state/errors.svelte", false],
    ["actions", "state/repository.svelte", true],
    ["actions", "actions/repoactions", true],
    ["actions", "dialogs/dialogs.svelte", true],
    ["actions", "dialogs/pullrequest/CreatePullRequestDialog.svelte", true],
    ["actions", "dialogs/gitflow", false],
    ["actions", "dialogs/pullrequest/open", false],
    ["actions", "views/bisect/bisect.svelte", false],
    ["actions", "views/pullrequest/pullrequest", false],
    ["views", "actions/refs-actions.svelte", true],
    ["dialogs", "state/refs", true],
  ])("%s/ importing %s is allowed: %s", (from, target, allowed) => {
    expect(refusal(from, target) === null).toBe(allowed);
  });

  it.each<[string, string[]]>([
    ['import { a } from "../dialogs/x";', ["../dialogs/x"]],
    ["import type { A, B } from '../views/y';", ["../views/y"]],
    ['import {\n  a,\n  b,\n} from "./z";', ["./z"]],
    ['export * from "../keys/k";', ["../keys/k"]],
    ['export { a } from "../ui/u";', ["../ui/u"]],
    ['import "../styles/s.css";', ["../styles/s.css"]],
    ['const m = await import("../actions/a");', ["../actions/a"]],
    ['<script lang="ts">\n  import X from "../dialogs/X.svelte";\n</script>', ["../dialogs/X.svelte"]],
    ['// from "../views/v" in a comment is no import', []],
  ])("finds the modules %j names", (text, want) => {
    expect(specifiers(text)).toEqual(want);
  });
});

describe("the page's modules keep the layer rule", () => {
  const files = ["ipc", "state", "actions"].flatMap((d) => sources(join(lib, d)));
  it("finds the layers' sources", () => expect(files.length).toBeGreaterThan(20));
  it("no import runs up a layer", () => expect(files.flatMap(breaks)).toEqual([]));
});
