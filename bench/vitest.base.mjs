// The vitest settings every benchmark folder shares: run from web/ with
//   npx vitest run -c ../bench/<folder>/vitest.config.mjs
// Benchmarks print figures and assert nothing about time.
export function benchConfig(configUrl, { environment = "node", timeout = 1_800_000 } = {}) {
  return {
    // Vitest's cache goes to the build folder, not beside the benchmark.
    cacheDir: new URL("../build/bench-cache/" + new URL(".", configUrl).pathname.split("/").at(-2), import.meta.url).pathname,
    test: {
      root: new URL(".", configUrl).pathname,
      environment,
      include: ["*.bench.test.ts"],
      testTimeout: timeout,
      hookTimeout: timeout,
    },
  };
}
