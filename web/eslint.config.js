// The page's lint rules: the recommended sets of JavaScript, TypeScript and Svelte 5, with the
// TypeScript parser inside components' scripts. Formatting is Prettier's alone.
import js from "@eslint/js";
import svelte from "eslint-plugin-svelte";
import globals from "globals";
import ts from "typescript-eslint";
import svelteConfig from "./svelte.config.js";

export default ts.config(
  { ignores: ["dist/", "node_modules/", "test-results/", "playwright-report/"] },
  js.configs.recommended,
  ...ts.configs.recommended,
  ...svelte.configs.recommended,
  {
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
  },
  {
    files: ["**/*.svelte", "**/*.svelte.ts"],
    languageOptions: {
      parserOptions: { extraFileExtensions: [".svelte"], parser: ts.parser, svelteConfig },
    },
  },
  {
    rules: {
      // A name starting with "_" is a parameter kept for its position.
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
      // Large caches (graph pages, their slots, measured fonts) are plain maps read through a
      // version counter on purpose: 200,000 rows must not become reactive proxies.
      "svelte/prefer-svelte-reactivity": "off",
      // {" "} and {"{"} keep a space or a brace that the markup's formatting would otherwise move.
      "svelte/no-useless-mustaches": "off",
    },
  },
);
