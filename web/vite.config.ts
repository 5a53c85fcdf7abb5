import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";

// End-to-end crypto is never started; the SDK's lazy import of it would pull its WebAssembly into
// the build, which the host's script policy refuses anyway.
function stubMatrixCrypto(): Plugin {
  const stub = "\0matrix-crypto-stub";
  return {
    name: "stub-matrix-crypto",
    enforce: "pre",
    resolveId(source, importer) {
      if (importer?.includes("matrix-js-sdk") && /rust-crypto\/index(\.js)?$/.test(source)) return stub;
      return null;
    },
    load(id) {
      if (id !== stub) return null;
      return 'export function initRustCrypto() { throw new Error("end-to-end encryption is not available"); }';
    },
  };
}

export default defineConfig({
  root: __dirname,
  base: "/",
  plugins: [react(), stubMatrixCrypto()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // Inline assets would become data: URLs; keep every file a real asset so the host can hash scripts.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  server: { port: 5173, strictPort: true },
});
