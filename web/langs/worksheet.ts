// Writes the translators' worksheet: every text with its English uses and call sites, in pack order,
// the texts used with more than one English text listed first.
// Usage: npx tsx langs/worksheet.ts <out-dir>   (scripts/build writes build/langs/)
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { compareKeys } from "./check";
import { extract, type TextUse } from "./extract";

interface Row {
  zh: string;
  /** The English texts of its uses, and every call site. */
  en: string[];
  sites: string[];
  /** Each English text with the call sites that use it. */
  uses: Array<{ en: string; sites: string[] }>;
}

function worksheetRows(texts: ReadonlyMap<string, readonly TextUse[]>): Row[] {
  return [...texts.keys()].sort(compareKeys).map((zh) => {
    const byEnglish = new Map<string, string[]>();
    for (const u of texts.get(zh)!) byEnglish.set(u.en, [...(byEnglish.get(u.en) ?? []), u.site]);
    const uses = [...byEnglish].map(([en, sites]) => ({ en, sites }));
    return { zh, en: uses.map((u) => u.en), sites: uses.flatMap((u) => u.sites), uses };
  });
}

function markdown(rows: Row[], faults: string[]): string {
  const line = (r: Row) => [`- ${JSON.stringify(r.zh)}`, ...r.uses.map((u) => `  - ${JSON.stringify(u.en)} — ${u.sites.join(", ")}`)].join("\n");
  const multi = rows.filter((r) => r.en.length > 1);
  return [
    "# Interface texts",
    "",
    `${rows.length} texts: ${rows.filter((r) => /\{[A-Za-z0-9_]+\}/.test(r.zh)).length} with placeholders, ` +
      `${rows.filter((r) => r.zh.includes("｜")).length} with a note, ${multi.length} used with more than one English text.`,
    "Each pack maps every Chinese text below (note included) to one translation that fits all of its uses.",
    ...(faults.length ? ["", "## Texts the extractor could not read", "", ...faults.map((f) => `- ${f}`)] : []),
    "",
    "## Texts used with more than one English text",
    "",
    ...multi.map(line),
    "",
    "## All texts",
    "",
    ...rows.map(line),
    "",
  ].join("\n");
}

const out = process.argv[2] ?? join(import.meta.dirname, "../../build/langs");
const { texts, faults } = extract(join(import.meta.dirname, ".."));
const rows = worksheetRows(texts);
mkdirSync(out, { recursive: true });
writeFileSync(join(out, "worksheet.md"), markdown(rows, faults));
writeFileSync(join(out, "worksheet.json"), JSON.stringify(rows, null, 1) + "\n");
for (const f of faults) console.warn(`worksheet: ${f}`);
