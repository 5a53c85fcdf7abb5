// Text pairs: the Chinese source text is the key of the language packs; English is written beside it.
import { createElement, Fragment, type ReactNode } from "react";
import { packs as packTable, type Pack } from "../langs";

export type Values = Record<string, string | number | null | undefined>;

export const LANGS = [
  { code: "zh", name: "简体中文" },
  { code: "zh-Hant", name: "繁體中文" },
  { code: "en", name: "English" },
  { code: "ja", name: "日本語" },
  { code: "ko", name: "한국어" },
  { code: "vi", name: "Tiếng Việt" },
  { code: "th", name: "ไทย" },
  { code: "id", name: "Bahasa Indonesia" },
  { code: "ms", name: "Bahasa Melayu" },
  { code: "es", name: "Español" },
  { code: "fr", name: "Français" },
  { code: "de", name: "Deutsch" },
  { code: "pt", name: "Português" },
  { code: "ru", name: "Русский" },
] as const;

export type LangCode = (typeof LANGS)[number]["code"];

const STORAGE_KEY = "qevo.lang";
const NOTE_BAR = "｜";
const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

/** Reads a language tag ("zh-TW", "pt-BR", "en-GB") as one of the codes, or null. */
export function readLangTag(tag: string | null | undefined): LangCode | null {
  const lower = (tag ?? "").trim().toLowerCase();
  if (!lower) return null;
  if (/^zh-(hant|tw|hk|mo)/.test(lower)) return "zh-Hant";
  const head = lower.slice(0, 2);
  return LANGS.find((l) => l.code.toLowerCase() === head)?.code ?? null;
}

export interface LangSources {
  search: string;
  storage: () => Storage;
  languages: readonly string[];
  language: string;
}

/** The first source that names a known language wins: ?lang, the stored choice, the browser, then English. */
export function pickLang(src: LangSources): LangCode {
  const fromQuery = readLangTag(new URLSearchParams(src.search).get("lang"));
  try {
    const storage = src.storage();
    if (fromQuery) {
      storage.setItem(STORAGE_KEY, fromQuery);
      return fromQuery;
    }
    const stored = readLangTag(storage.getItem(STORAGE_KEY));
    if (stored) return stored;
  } catch {
    // Storage blocked: the address still carries a choice; else the browser's languages decide.
  }
  if (fromQuery) return fromQuery;
  const list = src.languages.length ? src.languages : [src.language];
  for (const tag of list) {
    const code = readLangTag(tag);
    if (code) return code;
  }
  return "en";
}

export function localeOf(code: LangCode): string {
  return code === "zh" ? "zh-CN" : code === "zh-Hant" ? "zh-TW" : code;
}

/** The text to show before placeholders are filled. */
export function baseText(code: LangCode, pack: Pack, zh: string, en: string): string {
  if (code === "zh") {
    const bar = zh.indexOf(NOTE_BAR);
    return bar >= 0 ? zh.slice(0, bar) : zh;
  }
  if (code === "en") return en;
  return Object.prototype.hasOwnProperty.call(pack, zh) ? pack[zh] : en;
}

export function fill(text: string, values?: Values): string {
  if (!values) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name] ?? "") : whole,
  );
}

/** Splits a text at its placeholders; names found in `nodes` become those nodes, all else stays text. */
export function splitPlaceholders(text: string, nodes: Record<string, ReactNode>): ReactNode[] {
  const pieces: ReactNode[] = [];
  let last = 0;
  for (const match of text.matchAll(PLACEHOLDER)) {
    const at = match.index ?? 0;
    if (!Object.prototype.hasOwnProperty.call(nodes, match[1])) continue;
    if (at > last) pieces.push(text.slice(last, at));
    pieces.push(nodes[match[1]]);
    last = at + match[0].length;
  }
  if (last < text.length) pieces.push(text.slice(last));
  return pieces.map((piece, i) => createElement(Fragment, { key: i }, piece));
}

function browserSources(): LangSources {
  const nav = typeof navigator === "undefined" ? undefined : navigator;
  return {
    search: typeof location === "undefined" ? "" : location.search,
    storage: () => localStorage,
    languages: nav?.languages ?? [],
    language: nav?.language ?? "",
  };
}

export const lang: LangCode = pickLang(browserSources());
export const locale: string = localeOf(lang);

if (typeof document !== "undefined") document.documentElement.lang = locale;

let pack: Pack = {};

let packIn = false;
const packListeners = new Set<() => void>();

// How long the page waits for its pack before it goes on in English.
export const PACK_WAIT_MS = 4000;

/** The pack if it comes within `ms`, else null; one that comes later is left for the next start. */
export function packWithin(load: Promise<Pack | null>, ms: number): Promise<Pack | null> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), ms);
    load.then(
      (loaded) => resolve(loaded),
      () => resolve(null),
    ).finally(() => clearTimeout(timer));
  });
}

export const ready: Promise<void> = packWithin(loadPack(lang), PACK_WAIT_MS).then((loaded) => {
  if (loaded) pack = loaded;
  packIn = true;
  for (const l of [...packListeners]) l();
});

/** Whether the texts are in the page's language yet: what a view drawn before `ready` waits for. */
export const packLoaded = (): boolean => packIn;

export function subscribePack(listener: () => void): () => void {
  packListeners.add(listener);
  return () => packListeners.delete(listener);
}

async function loadPack(code: LangCode): Promise<Pack | null> {
  const load = code === "zh" || code === "en" ? undefined : packTable[`./locales/${code}.ts`];
  if (!load) return null;
  try {
    return (await load()).default;
  } catch {
    // A pack that cannot be fetched leaves every text in English.
    return null;
  }
}

export function t(zh: string, en: string, values?: Values): string {
  return fill(baseText(lang, pack, zh, en), values);
}

export function tx(zh: string, en: string, nodes: Record<string, ReactNode>): ReactNode[] {
  return splitPlaceholders(baseText(lang, pack, zh, en), nodes);
}

/** Stores the choice and reloads in place; the address keeps ?lang so the choice survives blocked storage. */
export function switchLang(code: LangCode): void {
  try {
    localStorage.setItem(STORAGE_KEY, code);
  } catch {
    // The query parameter still carries the choice.
  }
  const url = new URL(location.href);
  url.searchParams.set("lang", code);
  location.replace(url.toString());
}
