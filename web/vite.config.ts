import { defineConfig } from "vitest/config";
import { svelte } from "@sveltejs/vite-plugin-svelte";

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
  },
});
