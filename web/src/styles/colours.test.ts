// Every colour on the page comes from the palette in styles/index.css, where the light and the
// dark look are each written once. Components name tokens; a colour typed into a component, or
// a dark-mode block of its own, would drift from the other scheme the next time the palette moves.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const src = fileURLToPath(new URL("..", import.meta.url));
const styles = join(src, "styles");

function files(dir: string, ext: RegExp): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = join(dir, e.name);
    if (e.isDirectory()) return p === styles ? [] : files(p, ext);
    return ext.test(e.name) ? [p] : [];
  });
}

/** The text with comments blanked out (lines kept), so a colour named in a comment is no use. */
function withoutComments(text: string): string {
  const blank = (m: string) => m.replace(/[^\n]/g, " ");
  return text.replace(/\/\*[\s\S]*?\*\//g, blank).replace(/<!--[\s\S]*?-->/g, blank);
}

const HEX = /(?<![&\w-])#(?:[0-9a-f]{8}|[0-9a-f]{6}|[0-9a-f]{3,4})\b/gi;
const FUNCTION = /\b(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch)\(/gi;
const NAMED = /(?<![-\w.])(?:white|black)\b(?![-\w(])/gi;
/** A literal is let through only as the fallback of a token: `var(--x, #fff)`. */
const FALLBACK = /var\(--[\w-]+,\s*(?:#[0-9a-f]{3,8}|(?:rgba?|hsla?)\([^)]*\))\s*\)/gi;

interface Hit {
  at: string;
  text: string;
}

function lineOf(text: string, index: number): number {
  return text.slice(0, index).split("\n").length;
}

/** Colour literals in a component: all of its <style> and every style attribute or directive. */
export function colourLiterals(name: string, source: string): Hit[] {
  const text = withoutComments(source).replace(FALLBACK, (m) => m.replace(/[^\n]/g, " "));
  const regions: [number, number][] = [];
  for (const m of text.matchAll(/<style[^>]*>([\s\S]*?)<\/style>/g)) regions.push([m.index, m.index + m[0].length]);
  for (const m of text.matchAll(/\sstyle(?::[\w-]+)?=("[^"]*"|'[^']*'|\{[^}]*\})/g)) regions.push([m.index, m.index + m[0].length]);
  const hits: Hit[] = [];
  for (const [from, to] of regions) {
    const part = text.slice(from, to);
    for (const pattern of [HEX, FUNCTION, NAMED]) {
      for (const m of part.matchAll(pattern)) {
        const line = lineOf(text, from + m.index);
        hits.push({ at: `${name}:${line}`, text: source.split("\n")[line - 1].trim() });
      }
    }
  }
  return hits.sort((a, b) => a.at.localeCompare(b.at, undefined, { numeric: true }));
}

/** Blocks that restyle for one scheme: only the palette may have them. */
export function schemeBlocks(name: string, source: string): Hit[] {
  const text = withoutComments(source);
  const lines = source.split("\n");
  return [...text.matchAll(/prefers-color-scheme|:global\(\s*\.dark\b|\[data-theme|\[data-scheme|\.theme-dark\b/g)].map((m) => {
    const line = lineOf(text, m.index);
    return { at: `${name}:${line}`, text: lines[line - 1].trim() };
  });
}

type Palette = Map<string, string>;

// The dark palette: the root's with the dark scheme chosen, and below an element that is dark in
// either scheme.
const DARK_ROOT = ':root[data-scheme="dark"],\n.scheme-dark {';

/** The light palette (`:root`) and the dark one (`:root` with the dark scheme chosen). */
export function palettes(css: string): { light: Palette; dark: Palette } {
  const declarations = (block: string) => new Map([...block.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
  const dark = css.indexOf(DARK_ROOT);
  const root = css.slice(css.indexOf(":root {"), dark);
  const darkRoot = css.slice(dark, css.indexOf("\n}", dark));
  const light = declarations(root);
  return { light, dark: new Map([...light, ...declarations(darkRoot)]) };
}

function resolve(palette: Palette, token: string): string {
  let value = palette.get(token);
  for (let hops = 0; value?.startsWith("var("); hops++) {
    if (hops > 8) throw new Error(`${token} refers round in a circle`);
    value = palette.get(value.slice(4, -1).trim());
  }
  if (value === undefined) throw new Error(`${token} is not in the palette`);
  return value;
}

function channels(hex: string): number[] {
  let h = hex.replace("#", "");
  if (h.length <= 4) h = [...h].map((c) => c + c).join("");
  return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16) / 255);
}

/** The contrast ratio of two opaque colours as accessibility guidelines define it. */
export function contrast(a: string, b: string): number {
  const luminance = (hex: string) => {
    const [r, g, bl] = channels(hex).map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

const components = files(src, /\.svelte$/);
const name = (f: string) => relative(src, f);

describe("colours come only from the palette", () => {
  it("finds the components", () => expect(components.length).toBeGreaterThan(40));

  it("no component types a colour of its own", () => {
    const hits = components.flatMap((f) => colourLiterals(name(f), readFileSync(f, "utf8")));
    expect(hits.map((h) => `${h.at}  ${h.text}`)).toEqual([]);
  });

  it("no component restyles for the dark scheme itself", () => {
    const hits = [...components, ...files(src, /\.(ts|css)$/).filter((f) => !f.endsWith(".test.ts"))].flatMap((f) =>
      schemeBlocks(name(f), readFileSync(f, "utf8")),
    );
    expect(hits.map((h) => `${h.at}  ${h.text}`)).toEqual([]);
  });

  it("every token a component names without a fallback is in the palette or its own", () => {
    const palette = palettes(readFileSync(join(styles, "index.css"), "utf8")).light;
    const unknown = components.flatMap((f) => {
      const text = withoutComments(readFileSync(f, "utf8"));
      const own = new Set([...text.matchAll(/(--[\w-]+)\s*:|style:(--[\w-]+)/g)].map((m) => m[1] ?? m[2]));
      return [...text.matchAll(/var\((--[\w-]+)\s*\)/g)]
        .filter((m) => !palette.has(m[1]) && !own.has(m[1]))
        .map((m) => `${name(f)}:${lineOf(text, m.index)}  ${m[1]}`);
    });
    expect(unknown).toEqual([]);
  });

  it.each([
    ["a hex literal", ".a { color: #c62828; }", ["x.svelte:1"]],
    ["a short hex literal", ".a {\n  border: 1px solid #ccc;\n}", ["x.svelte:2"]],
    ["an rgb() colour", ".a { background: rgb(0 0 0 / 60%); }", ["x.svelte:1"]],
    ["an hsl() colour", ".a { color: hsla(0, 0%, 0%, 0.5); }", ["x.svelte:1"]],
    ["a named white", ".a { color: white; }", ["x.svelte:1"]],
    ["a colour inside color-mix", ".a { background: color-mix(in srgb, #d33 16%, transparent); }", ["x.svelte:1"]],
    ["a token", ".a { color: var(--error); }", []],
    ["a token's fallback", ".a { color: var(--error, #c62828); }", []],
    ["a comment", "/* was #c62828 */ .a { white-space: nowrap; }", []],
  ])("the scan sees %s in a <style>", (_, css, at) => {
    expect(colourLiterals("x.svelte", `<style>${css}</style>`).map((h) => h.at)).toEqual(at);
  });

  it.each([
    ["a style attribute", `<div style="color: #fff"></div>`, ["x.svelte:1"]],
    ["a style directive", `<div style:background="rgb(1, 2, 3)"></div>`, ["x.svelte:1"]],
    ["a character reference in text", `<span>stash@&#123;0&#125;</span>`, []],
    ["a colour-like word in text", `<p>#add the file, then #fed</p>`, []],
  ])("the scan looks at %s", (_, markup, at) => {
    expect(colourLiterals("x.svelte", markup).map((h) => h.at)).toEqual(at);
  });

  it("the scan sees a dark block of a component's own", () => {
    const source = "<style>\n  .a { color: var(--x); }\n  @media (prefers-color-scheme: dark) {\n    .a { color: var(--y); }\n  }\n</style>";
    expect(schemeBlocks("x.svelte", source).map((h) => h.at)).toEqual(["x.svelte:3"]);
  });
});

describe("the palette", () => {
  const css = readFileSync(join(styles, "index.css"), "utf8");
  const { light, dark } = palettes(css);

  it("writes the dark look once", () => {
    expect(withoutComments(css).split(DARK_ROOT)).toHaveLength(2);
    expect(dark.get("--page-bg")).not.toBe(light.get("--page-bg"));
  });

  it("has one error red", () => {
    for (const palette of [light, dark]) {
      const reds = ["--error", "--error-text", "--danger-text", "--validation-text", "--status-deleted", "--status-conflicted"];
      expect(new Set(reds.map((t) => resolve(palette, t)))).toEqual(new Set([resolve(palette, "--error")]));
    }
  });

  // Text and the backgrounds it is read on; every pair keeps at least 4.5:1 in both looks.
  const texts = [
    "--page-text",
    "--text-secondary",
    "--error",
    "--warning-text",
    "--success-text",
    "--accent-text",
    "--link-text",
    "--violet-text",
    "--pink-text",
    "--cyan-text",
    "--gold-text",
  ];
  const grounds = ["--page-bg", "--surface", "--surface-sunken", "--dialog-bg", "--menu-bg", "--input-bg"];
  const pairs: [string, string][] = [
    ...texts.flatMap((t) => grounds.map((g): [string, string] => [t, g])),
    ["--page-text", "--hover-bg"],
    ["--text-secondary", "--hover-bg"],
    ["--page-text", "--selection-bg"],
    ["--page-text", "--code-bg"],
    ["--page-text", "--diff-added-bg"],
    ["--page-text", "--diff-removed-bg"],
    ["--link-text", "--selection-bg"],
    ["--nav-active-text", "--nav-active-bg"],
    ["--error", "--error-bg"],
    ["--warning-text", "--warning-bg"],
    ["--success-text", "--success-bg"],
    ["--accent-text", "--accent-bg"],
    ["--violet-text", "--violet-bg"],
    ["--diff-hunk-text", "--diff-hunk-bg"],
    // The hunk buttons sit on the hunk header.
    ["--hunk-button-text", "--diff-hunk-bg"],
    ["--hunk-button-danger-text", "--diff-hunk-bg"],
    ...["--primary-bg", "--accent", "--error-solid", "--success-solid", "--warning-solid", "--neutral-solid"].map((g): [string, string] => [
      "--primary-text",
      g,
    ]),
  ];
  it.each(
    pairs.flatMap(
      ([t, g]) =>
        [
          ["light", t, g],
          ["dark", t, g],
        ] as const,
    ),
  )("%s: %s on %s reads at 4.5:1 or more", (look, text, ground) => {
    const palette = look === "light" ? light : dark;
    expect(contrast(resolve(palette, text), resolve(palette, ground))).toBeGreaterThanOrEqual(4.5);
  });

  it("measures contrast as the guidelines do", () => {
    expect(contrast("#000", "#fff")).toBeCloseTo(21, 5);
    expect(contrast("#777", "#fff")).toBeCloseTo(4.48, 2);
  });
});
