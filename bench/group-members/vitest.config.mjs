// Group members page benchmark in Chromium against a running devstack (devstack/up) and the built
// front end (web/dist), run from web/:  npx vitest run -c ../bench/group-members/vitest.config.mjs
// It prints figures and asserts nothing about time.
export default {
  // Keep vitest's cache out of the source tree (web/node_modules is ignored).
  cacheDir: new URL("../../web/node_modules/.vite-bench", import.meta.url).pathname,
  test: {
    root: new URL(".", import.meta.url).pathname,
    environment: "node",
    include: ["*.bench.test.ts"],
    testTimeout: 1_800_000,
    hookTimeout: 1_800_000,
  },
};
