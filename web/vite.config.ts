import { defineConfig } from "vitest/config";
import type { Plugin } from "vite";
import { svelte } from "@sveltejs/vite-plugin-svelte";
import { scaled } from "./tests/e2e/time-factor.ts";

/** Links the open repository's views (the chunk of src/workarea.ts and the chunks it imports)
 *  from the document as module preloads: the web view fetches and compiles them while the frame
 *  starts, and evaluates them only when the page imports them. A launch onto a saved tab then
 *  finds them in, instead of starting their fetch once its first frame is painted. Chunks the
 *  entry imports are linked by the build itself already. */
function preloadWorkArea(): Plugin {
  return {
    name: "tessork-preload-work-area",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, ctx) {
        const chunks = Object.values(ctx.bundle ?? {}).filter((c) => c.type === "chunk");
        const root = chunks.find((c) => c.facadeModuleId?.endsWith("/src/workarea.ts"));
        if (!root) throw new Error("no chunk for src/workarea.ts: the open repository's views are no longer split off");
        const entry = new Set(chunks.filter((c) => c.isEntry).flatMap((c) => [c.fileName, ...c.imports]));
        const files: string[] = [];
        const visit = (name: string) => {
          if (entry.has(name) || files.includes(name)) return;
          files.push(name);
          for (const dep of chunks.find((c) => c.fileName === name)?.imports ?? []) visit(dep);
        };
        visit(root.fileName);
        // Their styles are fetched too: the import waits for each chunk's stylesheet to load.
        const styles = files.flatMap((f) => [...(chunks.find((c) => c.fileName === f)?.viteMetadata?.importedCss ?? [])]);
        return [
          ...files.map((f) => ({ rel: "modulepreload", crossorigin: true, href: `/${f}` })),
          ...styles.map((f) => ({ rel: "preload", as: "style", crossorigin: true, href: `/${f}` })),
        ].map((attrs) => ({ tag: "link", attrs, injectTo: "head" as const }));
      },
    },
  };
}

// The page is served by the backend from its own scheme, so every file is a plain asset of
// one origin: no inline module preload polyfill (the policy allows no unhashed inline script).
export default defineConfig({
  plugins: [svelte(), preloadWorkArea()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  test: {
    include: ["src/**/*.test.ts"],
    environment: "node",
    // ctest reserves three cores for these tests while others run beside them.
    maxWorkers: 3,
    // Vitest's own limits (5 s a test, 10 s a hook), grown on a busy machine as the browser
    // specs' are (tests/e2e/time-factor.ts).
    testTimeout: scaled(5_000),
    hookTimeout: scaled(10_000),
  },
});
