// Front-end modules loaded into a blank Chromium page, for code that needs the browser's own XML
// parser or streams but no running app.
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";

const web = fileURLToPath(new URL("..", import.meta.url));

// Puts the entry module's exports on window[name]. The language packs are left out: the page
// speaks the locale the browser was launched with and falls back to the built-in texts.
export async function loadModule(page: Page, entry: string, name: string): Promise<void> {
  // esbuild comes with the front end's packages.
  const { build } = createRequire(web + "package.json")("esbuild") as typeof import("esbuild");
  const bundle = await build({
    entryPoints: [web + entry],
    bundle: true,
    write: false,
    format: "iife",
    globalName: name,
    nodePaths: [web + "node_modules"],
    logLevel: "silent",
    plugins: [
      {
        name: "no-language-packs",
        setup(b) {
          b.onResolve({ filter: /\/langs$/ }, () => ({ path: "langs", namespace: "stub" }));
          b.onLoad({ filter: /.*/, namespace: "stub" }, () => ({ contents: "export const packs = {};", loader: "js" }));
        },
      },
    ],
  });
  await page.setContent("<!doctype html><meta charset=utf-8><body></body>");
  await page.addScriptTag({ content: bundle.outputFiles[0]!.text });
}
