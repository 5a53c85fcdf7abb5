// Size of the built front end as the host embeds it: every file of web/dist, raw and Brotli at the
// packer's quality (11), with the style sheets and scripts apart. Run from the repository root after a build.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const root = process.argv[2] ?? "web/dist";
const files = [];
const walk = (dir) => readdirSync(dir).forEach((name) => {
  const path = join(dir, name);
  if (statSync(path).isDirectory()) walk(path);
  else files.push(path);
});
walk(root);
const sums = {};
for (const path of files) {
  const bytes = readFileSync(path);
  const br = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  const kind = path.endsWith(".css") ? "css" : path.endsWith(".js") ? "js" : "other";
  for (const key of ["all", kind]) {
    sums[key] ??= { files: 0, raw: 0, brotli: 0 };
    sums[key].files += 1;
    sums[key].raw += bytes.length;
    sums[key].brotli += br;
  }
}
const kib = (n) => (n / 1024).toFixed(1);
for (const [kind, s] of Object.entries(sums)) console.log(`${kind}\t${s.files} files\traw ${kib(s.raw)} KiB\tbrotli ${kib(s.brotli)} KiB`);
console.log("root", relative(process.cwd(), root));
