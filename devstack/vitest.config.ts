import { defineConfig } from "vitest/config";

// These tests talk to a running devstack (devstack/up), so they run one file at a time.
export default defineConfig({
  test: {
    environment: "node",
    include: ["test/**/*.test.ts"],
    globalSetup: ["test/running.ts"],
    setupFiles: ["test/isolate.ts"],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
