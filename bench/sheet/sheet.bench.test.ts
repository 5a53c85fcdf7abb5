// readXlsx of deflated workbooks with 10,000 and 20,000 member rows (and how soon one of 100,000
// is refused), parseDelimited of a 20,000-row CSV, and the import page's own flow on 10,000 rows, in
// Chromium with its JavaScript heap capped at 250 MB.
import { afterAll, expect, test } from "vitest";
import { launch, type Browser } from "../../web/e2e/browser";
import { loadModule } from "../../web/e2e/pageBundle";
import { zip } from "../../web/e2e/zipFixture";

type Codec = typeof import("./pageEntry");
const RUNS = Number(process.env.QEVO_BENCH_RUNS ?? 5);
const MAIN = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"';
const HEADER = ["姓名*", "邮箱", "账号", "部门", "职位", "工号", "手机", "直属上级", "入职日期", "办公地点"];

let browser: Browser | undefined;
afterAll(() => browser?.close());

const person = (i: number) => [`员工${i}`, `user${i}@acme.example`, "", `研发中心/平台部/组${i % 300}`, i % 10 ? "工程师" : "经理", `E${100000 + i}`, `138${String(i).padStart(8, "0")}`, `user${i % 97}@acme.example`, "2024-03-01", "上海"];

// Shared strings for the header and repeated texts, numbers inline: the way spreadsheet programs save.
function workbook(rows: number): Buffer {
  const strings: string[] = [];
  const index = new Map<string, number>();
  const sst = (s: string) => {
    let at = index.get(s);
    if (at === undefined) index.set(s, (at = strings.push(s) - 1));
    return at;
  };
  const body: string[] = [];
  for (let r = 0; r <= rows; r++) {
    const cells = (r === 0 ? HEADER : person(r)).map((text, c) => {
      const ref = String.fromCharCode(65 + c) + (r + 1);
      return text === "" ? "" : `<c r="${ref}" t="s"><v>${sst(text)}</v></c>`;
    });
    body.push(`<row r="${r + 1}">${cells.join("")}</row>`);
  }
  const shared = `<sst ${MAIN} count="${strings.length}">${strings.map((s) => `<si><t>${s}</t></si>`).join("")}</sst>`;
  return zip([
    { name: "xl/sharedStrings.xml", data: Buffer.from(shared) },
    { name: "xl/worksheets/sheet1.xml", data: Buffer.from(`<?xml version="1.0"?><worksheet ${MAIN}><sheetData>${body.join("")}</sheetData></worksheet>`) },
  ]);
}

const csv = (rows: number) => [HEADER, ...Array.from({ length: rows }, (_, i) => person(i + 1))].map((r) => r.map((c) => (c.includes(",") ? `"${c}"` : c)).join(",")).join("\r\n");

test("sheet codec", async () => {
  browser = await launch({ args: ["--js-flags=--max-old-space-size=250"] });
  const page = browser.page;
  await loadModule(page, "../bench/sheet/pageEntry.ts", "codec");
  const figures: Record<string, unknown> = {};
  for (const rows of [10_000, 20_000, 100_000]) {
    const file = workbook(rows);
    figures[`readXlsx ${rows}`] = await page.evaluate(
      async ({ b64, runs }) => {
        const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
        const codec = (window as never as { codec: Codec }).codec;
        const times: number[] = [];
        let count: number | string = 0;
        for (let i = 0; i < runs; i++) {
          const start = performance.now();
          // Past the rows the service takes, the time is that of the refusal.
          count = await codec.readXlsx(bytes).then((table) => table.length, (e: Error) => e.message);
          times.push(performance.now() - start);
        }
        times.sort((a, b) => a - b);
        const heap = (performance as never as { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? 0;
        return { bytes: bytes.length, rows: count, medianMs: Math.round(times[times.length >> 1]!), maxMs: Math.round(times.at(-1)!), heapMB: Math.round(heap / 1e6) };
      },
      { b64: file.toString("base64"), runs: RUNS },
    );
  }
  const text = csv(20_000);
  figures["parseDelimited 20000"] = await page.evaluate(
    ({ text, runs }) => {
      const codec = (window as never as { codec: Codec }).codec;
      const times: number[] = [];
      let count = 0;
      for (let i = 0; i < runs; i++) {
        const start = performance.now();
        count = codec.parseDelimited(text).length;
        times.push(performance.now() - start);
      }
      times.sort((a, b) => a - b);
      return { chars: text.length, rows: count, medianMs: Math.round(times[times.length >> 1]!), maxMs: Math.round(times.at(-1)!) };
    },
    { text, runs: RUNS },
  );
  // The page's flow from the chosen file to the table it sends: read, then fill empty account cells
  // from the members' addresses, every address found or none of them.
  const file = workbook(10_000).toString("base64");
  for (const found of [true, false]) {
    figures[`import flow 10000, ${found ? "every" : "no"} address found`] = await page.evaluate(
      async ({ b64, runs, found }) => {
        const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
        const codec = (window as never as { codec: Codec }).codec;
        const members = new Map(Array.from({ length: 10_000 }, (_, i) => [`${found ? "user" : "other"}${i + 1}@acme.example`, `@user${i + 1}:acme.example`]));
        const times: number[] = [];
        let missing = 0;
        for (let i = 0; i < runs; i++) {
          const start = performance.now();
          const table = await codec.readSheetFile(new File([bytes], "roster.xlsx"));
          missing = codec.matchEmails(table, members).missing.length;
          times.push(performance.now() - start);
        }
        times.sort((a, b) => a - b);
        return { missing, medianMs: Math.round(times[times.length >> 1]!), maxMs: Math.round(times.at(-1)!) };
      },
      { b64: file, runs: RUNS, found },
    );
  }
  console.log(JSON.stringify(figures, null, 2));
  expect(browser.errors).toEqual([]);
});
