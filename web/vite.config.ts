import { readFileSync } from "node:fs";
import { resolve } from "node:path";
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

// The desktop call window's page is an entry of its own: it loads nothing of the chat. The app's
// entry keeps the name "index". Library builds of parts of the app (the tests' harnesses) keep
// their own entry.
function pages(): Plugin {
  return {
    name: "qevo-pages",
    config: (c) => (c.build?.lib ? undefined : { build: { rollupOptions: { input: { index: resolve(import.meta.dirname, "index.html"), call: resolve(import.meta.dirname, "call.html") } } } }),
  };
}

// The licences of what the build ships. Vite gathers those of the libraries bundled into the
// scripts; the Opus encoder comes as WebAssembly files it does not see, so its wrapper's licence
// and libopus's BSD notice are added here.
const LICENCES = "licenses.txt";
const opus = JSON.parse(readFileSync(resolve(import.meta.dirname, "node_modules/@evan/opus/package.json"), "utf8")) as { version: string; license: string };
const FILE_LICENCES = [
  { name: `@evan/opus - ${opus.version} (${opus.license})`, file: "node_modules/@evan/opus/LICENSE" },
  { name: "libopus, compiled into @evan/opus (BSD-3-Clause)", file: "licenses/libopus.txt" },
];
function fileLicences(): Plugin {
  return {
    name: "qevo-file-licences",
    generateBundle: {
      order: "post",
      handler(_, bundle) {
        const gathered = bundle[LICENCES];
        if (gathered?.type !== "asset") return;
        const added = FILE_LICENCES.map(({ name, file }) => `\n## ${name}\n\n${readFileSync(resolve(import.meta.dirname, file), "utf8").trim()}\n`);
        gathered.source = String(gathered.source) + added.join("");
      },
    },
  };
}

// The host's build writes its settings into the configuration document and names the result
// in QEVO_APP_CONFIG; without it (type checks, tests, dev server) the committed document is used.
const appConfigAlias = process.env.QEVO_APP_CONFIG
  ? [{ find: /^.*\/host\/context\/app_config\.json$/, replacement: process.env.QEVO_APP_CONFIG }]
  : [];

export default defineConfig({
  root: import.meta.dirname,
  base: "/",
  plugins: [react(), stubMatrixCrypto(), pages(), fileLicences()],
  resolve: { alias: appConfigAlias },
  // A library's JSON data (the homoglyph table of the Matrix library) would otherwise become a
  // module with one export per key, which the page then copies key by key as the library starts.
  json: { namedExports: false, stringify: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // Inline assets would become data: URLs; keep every file a real asset so the host can hash scripts.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    license: { fileName: LICENCES },
    rollupOptions: {
      output: {
        // The configuration copy is a module of its own, so its file changes only with the configuration.
        manualChunks(id: string) {
          if (id.endsWith("/shell/AppConfigCopy.ts") || /app_config\.json$/.test(id)) return "AppConfigCopy";
          return undefined;
        },
      },
    },
  },
  server: { port: 5173, strictPort: true },
});
