// Sanitising typical message bodies in Debian's Chromium, the engine the desktop view runs on.
// Run from web/: node ../bench/chat-core/sanitize-chromium.mjs
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
// The tools come from the front end's pinned packages.
const fromWeb = createRequire(join(here, "../../web/package.json"));
const { build } = fromWeb("esbuild");
const { chromium } = fromWeb("playwright-core");
const entry = `
  import { sanitizeHtml } from ${JSON.stringify(join(here, "../../web/core/sanitize.ts"))};
  window.runBench = (count, rounds) => {
    const bodies = [];
    for (let i = 0; i < count; i++) {
      bodies.push('<p><strong>第 ' + i + ' 条</strong> 消息，带 <code>code</code> 和 <a href="https://example.com/' + i + '">链接</a></p>' +
        '<ul><li>一</li><li>二 <em>强调</em></li></ul><img src="mxc://hs.example/m' + i + '" alt="图">');
    }
    const times = [];
    for (let r = 0; r < rounds; r++) {
      const start = performance.now();
      for (const b of bodies) sanitizeHtml(b);
      times.push((performance.now() - start) / count);
    }
    times.sort((a, b) => a - b);
    return times[Math.floor(times.length / 2)];
  };
`;
// The text pairs are not what is measured: a stand-in keeps the language packs out of the bundle.
const i18nStub = {
  name: "i18n-stub",
  setup(b) {
    b.onResolve({ filter: /shell\/i18n$/ }, () => ({ path: "i18n", namespace: "stub" }));
    b.onLoad({ filter: /.*/, namespace: "stub" }, () => ({
      contents: "export const t = (zh, _en, v) => v ? zh.replace(/\\{(\\w+)\\}/g, (m, k) => k in v ? String(v[k]) : m) : zh;",
      loader: "js",
    }));
  },
};
const out = await build({
  stdin: { contents: entry, resolveDir: join(here, "../../web"), loader: "ts" },
  bundle: true,
  write: false,
  format: "iife",
  plugins: [i18nStub],
  nodePaths: [join(here, "../../web/node_modules")],
});
const profile = mkdtempSync(join(tmpdir(), "qevo-bench-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
try {
  const page = context.pages()[0] ?? (await context.newPage());
  await page.setContent("<!doctype html><html><body></body></html>");
  await page.addScriptTag({ content: out.outputFiles[0].text });
  const perBody = await page.evaluate(() => window.runBench(10_000, 7));
  console.log(`[bench] sanitizeHtml in Chromium: median ${(perBody * 1000).toFixed(1)} µs per message body over 10,000 bodies (aim < 20 µs)`);
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
}
