import { defineConfig } from "vitest/config";

// Browser end-to-end tests: Chromium against the built front end served by a running devstack
// (devstack/up). One file at a time; each test makes its own people and rooms.
export default defineConfig({
  // Keep vitest's cache out of the source tree (web/node_modules is ignored).
  cacheDir: `${import.meta.dirname}/../node_modules/.vite-e2e`,
  test: {
    root: import.meta.dirname,
    environment: "node",
    include: ["**/*.test.ts"],
    globalSetup: ["./running.ts"],
    setupFiles: ["./isolate.ts"],
    fileParallelism: false,
    testTimeout: 90_000,
    hookTimeout: 60_000,
  },
});
