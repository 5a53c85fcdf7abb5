// Call benchmarks in Chromium against a running devstack (with its LiveKit server) and the built
// front end, run from web/:  npx vitest run -c ../bench/calls/vitest.config.mjs
// They print figures and assert nothing about time.
export default {
  test: {
    root: new URL(".", import.meta.url).pathname,
    environment: "node",
    include: ["*.bench.test.ts"],
    testTimeout: 1_800_000,
    hookTimeout: 1_800_000,
  },
};
