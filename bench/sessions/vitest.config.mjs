// Session benchmarks against a running devstack (devstack/up), run from web/:
//   npx vitest run -c ../bench/sessions/vitest.config.mjs
// They print figures and assert nothing about time.
export default {
  test: {
    root: new URL(".", import.meta.url).pathname,
    environment: "node",
    include: ["*.bench.test.ts"],
    testTimeout: 600_000,
    hookTimeout: 600_000,
  },
};
