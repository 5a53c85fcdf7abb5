// Search ranking benchmark in Chromium, run from web/:  npx vitest run -c ../bench/search/vitest.config.mjs
// It prints figures and asserts nothing about time.
export default {
  // Vitest's cache goes to the build folder, not beside the benchmark.
  cacheDir: new URL("../../build/bench-cache/search", import.meta.url).pathname,
  test: {
    root: new URL(".", import.meta.url).pathname,
    environment: "node",
    include: ["*.bench.test.ts"],
    testTimeout: 600_000,
  },
};
