import { defineConfig } from "vitest/config";
import { svelte } from "@sveltejs/vite-plugin-svelte";
import { scaled } from "./tests/e2e/time-factor";

// The page is served by the backend from its own scheme, so every file is a plain asset of
// one origin: no inline module preload polyfill (the policy allows no unhashed inline script).
export default defineConfig({
  plugins: [svelte()],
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
