// Only the checks that catch real faults: promises nobody waits for or whose failure vanishes,
// hooks that break React's rules or read stale values, and dates or numbers written in another
// language than the page's. scripts/lint runs it from the top folder so that the stand-in's sources
// (../devstack/src, with their own tsconfig) are covered too.
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";
import pageLocale from "./lint/pageLocale.js";

const here = import.meta.dirname;

export default [
  { ignores: ["**/node_modules/**", "**/dist/**"] },
  {
    files: ["**/*.ts", "**/*.tsx"],
    languageOptions: {
      parser: tseslint.parser,
      // Each file is checked with its nearest tsconfig: web's or devstack's.
      parserOptions: { projectService: true, tsconfigRootDir: here },
    },
    plugins: { "@typescript-eslint": tseslint.plugin, "react-hooks": reactHooks },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    rules: {
      "@typescript-eslint/no-floating-promises": "error",
      "@typescript-eslint/no-misused-promises": "error",
      "@typescript-eslint/await-thenable": "error",
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
  {
    // Dates, times, numbers and amounts in the page's language, not the browser's or a fixed one.
    files: ["**/*.ts", "**/*.tsx"],
    // The stand-in is no page, and tests may spell out what a given language writes.
    ignores: ["**/devstack/**", "**/*.test.ts", "**/*.test.tsx", "**/e2e/**"],
    plugins: { qevo: { rules: { "page-locale": pageLocale } } },
    rules: { "qevo/page-locale": "error" },
  },
];
