// The assistant's per-message language guess and the triage signature, run from web/:
//   npx vitest run -c ../bench/assist/vitest.config.mjs
// It prints figures and asserts nothing about time.
export default {
  cacheDir: new URL("../../build/bench-cache/assist", import.meta.url).pathname,
  test: {
    root: new URL(".", import.meta.url).pathname,
    environment: "happy-dom",
    include: ["*.bench.test.ts"],
    testTimeout: 600_000,
  },
};
