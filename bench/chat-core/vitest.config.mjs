// Chat-core benchmarks, run from web/: npx vitest run -c ../bench/chat-core/vitest.config.mjs
// They print medians and assert nothing about time.
export default {
  test: {
    root: new URL(".", import.meta.url).pathname,
    environment: "happy-dom",
    include: ["*.bench.test.ts"],
    testTimeout: 300_000,
  },
};
