// Syntax colours and changed-word marks of one diff line, as pieces of plain text. The highlighter
// only tokenizes (its HTML output is never used), each line on its own, with 16 grammars.
import "./prism-manual";
import Prism from "prismjs/components/prism-core";
import "prismjs/components/prism-markup";
import "prismjs/components/prism-css";
import "prismjs/components/prism-clike";
import "prismjs/components/prism-javascript";
import "prismjs/components/prism-typescript";
import "prismjs/components/prism-rust";
import "prismjs/components/prism-python";
import "prismjs/components/prism-go";
import "prismjs/components/prism-json";
import "prismjs/components/prism-yaml";
import "prismjs/components/prism-toml";
import "prismjs/components/prism-bash";
import "prismjs/components/prism-markdown";
import "prismjs/components/prism-sql";
import "prismjs/components/prism-c";
import "prismjs/components/prism-cpp";
import type { HighlightRange } from "./words";

const BY_EXTENSION: Record<string, string> = {
  rs: "rust",
  ts: "typescript",
  mts: "typescript",
  cts: "typescript",
  js: "javascript",
  mjs: "javascript",
  cjs: "javascript",
  jsx: "javascript",
  svelte: "markup",
  html: "markup",
  svg: "markup",
  xml: "markup",
  css: "css",
  py: "python",
  go: "go",
  json: "json",
  yaml: "yaml",
  yml: "yaml",
  toml: "toml",
  sh: "bash",
  bash: "bash",
  zsh: "bash",
  md: "markdown",
  sql: "sql",
  c: "c",
  h: "c",
  cpp: "cpp",
  cc: "cpp",
  cxx: "cpp",
  hpp: "cpp",
};

export function languageForPath(path: string): string | null {
  const dot = path.lastIndexOf(".");
  const ext = (dot >= 0 ? path.slice(dot + 1) : path).toLowerCase();
  return Object.hasOwn(BY_EXTENSION, ext) ? BY_EXTENSION[ext] : null;
}

export interface LinePiece {
  text: string;
  kind: string | null;
  changed: boolean;
}

type Stream = string | Prism.Token | (string | Prism.Token)[];

function flatten(stream: Stream, kind: string | null, out: { text: string; kind: string | null }[]): void {
  if (typeof stream === "string") {
    if (stream.length > 0) out.push({ text: stream, kind });
  } else if (Array.isArray(stream)) {
    for (const s of stream) flatten(s, kind, out);
  } else {
    flatten(stream.content as Stream, stream.type, out);
  }
}

function tokens(content: string, grammar: string | null): { text: string; kind: string | null }[] {
  const g = grammar !== null && Object.hasOwn(Prism.languages, grammar) ? Prism.languages[grammar] : undefined;
  if (!g) return [{ text: content, kind: null }];
  try {
    const out: { text: string; kind: string | null }[] = [];
    flatten(Prism.tokenize(content, g), null, out);
    return out;
  } catch {
    return [{ text: content, kind: null }];
  }
}

export function renderLinePieces(content: string, grammar: string | null, ranges: readonly HighlightRange[] | null = null): LinePiece[] {
  if (content.length === 0) return [];
  const toks = tokens(content, grammar);
  if (!ranges || ranges.length === 0) return toks.map((t) => ({ ...t, changed: false }));
  const out: LinePiece[] = [];
  let a = 0;
  for (const t of toks) {
    const b = a + t.text.length;
    let p = a;
    while (p < b) {
      const inside = ranges.find((r) => r.start <= p && p < r.end);
      let end: number;
      if (inside) end = Math.min(b, inside.end);
      else {
        const next = ranges.find((r) => r.start > p);
        end = next ? Math.min(b, next.start) : b;
      }
      out.push({ text: content.slice(p, end), kind: t.kind, changed: inside !== undefined });
      p = end;
    }
    a = b;
  }
  return out;
}
