// Only the checks that catch real faults: promises nobody waits for or whose failure vanishes,
// and hooks that break React's rules or read stale values. scripts/lint runs it from the top
// folder so that the stand-in's sources (../devstack/src, with their own tsconfig) are covered too.
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";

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
    // Without a locale these follow the browser's language instead of the one the page shows.
    files: ["**/*.ts", "**/*.tsx"],
    ignores: ["**/devstack/**"],
    rules: {
      "no-restricted-syntax": [
        "error",
        {
          selector: "CallExpression[callee.property.name=/^toLocale(Date|Time)?String$/]:matches([arguments.length=0], [arguments.0.type='Identifier'][arguments.0.name='undefined'])",
          message: "Pass the page's `locale` (shell/i18n) as the first argument.",
        },
        {
          selector:
            ":matches(CallExpression, NewExpression)[callee.object.name='Intl'][callee.property.name=/^(Collator|DateTimeFormat|DisplayNames|DurationFormat|ListFormat|NumberFormat|PluralRules|RelativeTimeFormat|Segmenter)$/]:matches([arguments.length=0], [arguments.0.type='Identifier'][arguments.0.name='undefined'])",
          message: "Pass the page's `locale` (shell/i18n) as the first argument.",
        },
      ],
    },
  },
];
