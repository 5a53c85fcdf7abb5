// Chat page benchmarks in Chromium against a running devstack (devstack/up) and the built front end
// (web/dist), run from web/:  npx vitest run -c ../bench/chat-ui/vitest.config.mjs
// QEVO_BENCH_ROOMS sets the size of the conversation list (default 5,000). They print figures and
// assert nothing about time.
export default {
  test: {
    root: new URL(".", import.meta.url).pathname,
    environment: "node",
    include: ["*.bench.test.ts"],
    testTimeout: 1_800_000,
    hookTimeout: 1_800_000,
  },
};
