// Name matching and grouping for pickers, contacts and search, pinyin-aware once the converter is loaded.

/** Gives the pinyin syllables of a text (no tones, non-Chinese runs kept together). */
export type PinyinConverter = (text: string) => string[];
type PinyinModule = typeof import("pinyin-pro");

const CJK = /[\u4e00-\u9fa5]/;
// eslint-disable-next-line qevo/page-locale -- names sort and group by pinyin in every language
const collator = new Intl.Collator("zh-Hans-u-co-pinyin");
// Each character is the first (in pinyin collation) of the letter below it; I, U and V start no syllable.
const BOUNDARIES = Array.from("吖八嚓哒妸发旮哈丌咔垃妈拏喔妑七呥扨他穵夕丫帀");
const BOUNDARY_LETTERS = "ABCDEFGHJKLMNOPQRSTWXYZ";

let converter: PinyinConverter | null = null;
let converterAt = 0;
let loader: Promise<void> | null = null;
const pinyinCache = new Map<string, { full: string; initials: string }>();
const letterCache = new Map<string, string>();

export function pinyinConverter(mod: PinyinModule): PinyinConverter {
  return (text) => mod.pinyin(text, { toneType: "none", type: "array", mode: "surname", nonZh: "consecutive" });
}

/** Installs a converter (or none); the background loader then leaves it alone. */
export function setPinyinConverter(next: PinyinConverter | null): void {
  loader ??= Promise.resolve();
  install(next);
}

function install(next: PinyinConverter | null): void {
  converter = next;
  converterAt++;
  // Letters worked out by the collation fallback would otherwise stay wrong for the page's life.
  letterCache.clear();
  pinyinCache.clear();
}

/** Starts loading the converter once; resolves when it is there (or failed to load). */
export function loadPinyin(): Promise<void> {
  loader ??= import("pinyin-pro").then(
    (mod) => install(pinyinConverter(mod)),
    (err: unknown) => console.warn("[pinyin] converter unavailable", err),
  );
  return loader;
}

const WARM_SLICE_MS = 6;

function later(step: () => void): void {
  if (typeof requestIdleCallback === "function") requestIdleCallback(step, { timeout: 200 });
  else setTimeout(step, 0);
}

/**
 * Works out the pinyin of the texts a few milliseconds at a time while the page is idle, then calls
 * `done`, so the first search over a long list does not convert it all at once. The returned function
 * stops it.
 */
export function warmPinyin(texts: readonly string[], done: () => void): () => void {
  let stopped = false;
  let at = 0;
  const step = () => {
    if (stopped) return;
    const until = performance.now() + WARM_SLICE_MS;
    while (at < texts.length && (at % 32 !== 0 || performance.now() < until)) {
      const text = texts[at++]!;
      if (CJK.test(text)) pinyinOf(text);
    }
    if (at < texts.length) later(step);
    else done();
  };
  void loadPinyin().then(() => later(step));
  return () => {
    stopped = true;
  };
}

export function hasPinyin(): boolean {
  return converter !== null;
}

function pinyinOf(text: string): { full: string; initials: string } | null {
  if (!converter) {
    void loadPinyin();
    return null;
  }
  let hit = pinyinCache.get(text);
  if (!hit) {
    const syllables = converter(text)
      .map((s) => s.trim().toLowerCase())
      .filter((s) => s !== "");
    hit = { full: syllables.join(""), initials: syllables.map((s) => s[0]).join("") };
    pinyinCache.set(text, hit);
  }
  return hit;
}

export function compareNames(a: string, b: string): number {
  return collator.compare(a, b);
}

function upperLetter(text: string): string {
  const c = text.charAt(0).toUpperCase();
  return c >= "A" && c <= "Z" ? c : "#";
}

function groupLetter(ch: string): string {
  if (/^[A-Za-z]$/.test(ch)) return ch.toUpperCase();
  if (!CJK.test(ch)) return "#";
  const cached = letterCache.get(ch);
  if (cached) return cached;
  let letter = "#";
  const py = pinyinOf(ch);
  if (py) {
    letter = upperLetter(py.full);
  } else {
    for (let i = 0; i < BOUNDARIES.length; i++) {
      if (collator.compare(BOUNDARIES[i], ch) <= 0) letter = BOUNDARY_LETTERS[i];
      else break;
    }
  }
  letterCache.set(ch, letter);
  return letter;
}

export function nameInitials(text: string): string {
  const trimmed = text.trim();
  if (CJK.test(trimmed)) {
    const py = pinyinOf(trimmed);
    if (py) return py.initials.toUpperCase();
  }
  let out = "";
  let inRun = false;
  for (const ch of trimmed) {
    if (/[A-Za-z0-9]/.test(ch)) {
      if (!inRun) out += ch.toUpperCase();
      inRun = true;
      continue;
    }
    inRun = false;
    if (CJK.test(ch)) out += groupLetter(ch);
  }
  return out;
}

export function nameGroupLetter(name: string): string {
  const first = Array.from(name.trim().replace(/^@/, ""))[0];
  if (!first) return "#";
  return upperLetter(groupLetter(first));
}

function inOrder(query: string, field: string): boolean {
  let at = 0;
  for (const ch of query) {
    at = field.indexOf(ch, at);
    if (at < 0) return false;
    at += ch.length;
  }
  return true;
}

/** A field made ready for scoring once: lower-cased, with its pinyin when it has CJK and the converter is loaded. */
export interface NameKey {
  lower: string;
  pinyin: { full: string; initials: string } | null;
}

/** A query made ready for scoring many keys: trimmed and lower-cased, and without its spaces. */
export interface NameQuery {
  text: string;
  spaceless: string;
}

function nameKey(field: string): NameKey {
  return { lower: field.toLowerCase(), pinyin: CJK.test(field) ? pinyinOf(field) : null };
}

/** The query to score with, or null for a blank one. */
export function nameQuery(query: string): NameQuery | null {
  const text = query.trim().toLowerCase();
  return text ? { text, spaceless: text.replace(/\s+/g, "") } : null;
}

export function keyScore(query: NameQuery, key: NameKey): number {
  const { text: q, spaceless } = query;
  const f = key.lower;
  if (f === q) return 100;
  if (f.startsWith(q)) return 80;
  if (f.includes(q)) return 60;
  const py = key.pinyin;
  if (py) {
    if (spaceless && py.full.startsWith(spaceless)) return 55;
    if (py.initials.startsWith(q)) return 50;
    if (spaceless.length >= 2 && py.full.includes(spaceless)) return 45;
    if (py.initials.includes(q)) return 40;
  }
  return inOrder(q, f) ? 20 : 0;
}

/**
 * Whether whatever matches `next` also matches `previous`, so a search for `next` need only look at
 * the previous matches. A longer query finds a subset under every rule but one: a single letter is too
 * short to be looked for inside the full pinyin, while two letters are.
 */
function narrows(previous: NameQuery, next: NameQuery): boolean {
  return previous.spaceless.length >= 2 && next.text.startsWith(previous.text);
}

/** The key of a field worth scoring: none for an empty one. */
export function fieldKey(field: string | null | undefined): NameKey | null {
  return field ? nameKey(field) : null;
}

/** The best score of the query over the keys. */
export function bestScore(query: NameQuery, keys: ReadonlyArray<NameKey | null>): number {
  let best = 0;
  for (const key of keys) {
    if (key) best = Math.max(best, keyScore(query, key));
  }
  return best;
}

/** How well a query matches the best of the fields: 0 for no match, 1 for a blank query. */
export function matchScore(query: string, ...fields: Array<string | null | undefined>): number {
  const q = nameQuery(query);
  return q ? bestScore(q, fields.map(fieldKey)) : 1;
}

export interface Indexed<T, E> {
  item: T;
  entry: E;
}

/**
 * A list searched key by key: each item's fields are made ready once (again when the pinyin converter
 * arrives), and a query that extends the previous one scores only what that one matched. `score` must
 * give 0 for every item it would give 0 for a query that `narrows` to this one.
 */
export class SearchIndex<T, E> {
  readonly entries: ReadonlyArray<Indexed<T, E>>;
  private readonly madeAt = converterAt;
  private last: { query: NameQuery; hits: Array<Indexed<T, E> & { score: number }> } | null = null;

  constructor(items: readonly T[], prepare: (item: T) => E, private readonly score: (query: NameQuery, entry: E) => number) {
    this.entries = items.map((item) => ({ item, entry: prepare(item) }));
  }

  /** False once the pinyin converter has changed since the fields were made ready. */
  get current(): boolean {
    return this.madeAt === converterAt;
  }

  /** The items scoring above 0, in the list's order, with their scores. */
  search(query: NameQuery): Array<Indexed<T, E> & { score: number }> {
    const from = this.last && narrows(this.last.query, query) ? this.last.hits : this.entries;
    const hits: Array<Indexed<T, E> & { score: number }> = [];
    // The previous hits are in the list's order, so ties keep ranking the same way.
    for (const x of from) {
      const score = this.score(query, x.entry);
      if (score > 0) hits.push({ item: x.item, entry: x.entry, score });
    }
    this.last = { query, hits };
    return hits;
  }
}
