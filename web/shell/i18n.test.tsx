import { isValidElement, type ReactElement } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { baseText, fill, LANGS, localeOf, PACK_WAIT_MS, packWithin, pickLang, readLangTag, splitPlaceholders, t } from "./i18n";

function memoryStorage(init: Record<string, string> = {}): Storage {
  localStorage.clear();
  for (const [k, v] of Object.entries(init)) localStorage.setItem(k, v);
  return localStorage;
}

describe("choosing the language", () => {
  it("lists the fourteen languages in order", () => {
    expect(LANGS.map((l) => l.code)).toEqual(["zh", "zh-Hant", "en", "ja", "ko", "vi", "th", "id", "ms", "es", "fr", "de", "pt", "ru"]);
    expect(["zh", "zh-Hant", "de"].map((c) => localeOf(c as "zh"))).toEqual(["zh-CN", "zh-TW", "de"]);
  });

  it.each([
    [" zh-TW ", "zh-Hant"],
    ["zh-Hant-HK", "zh-Hant"],
    ["zh-mo", "zh-Hant"],
    ["zh-Hans-CN", "zh"],
    ["pt-BR", "pt"],
    ["EN-gb", "en"],
    ["nb-NO", null],
    ["", null],
  ])("reads the tag %j as %j", (tag, code) => {
    expect(readLangTag(tag)).toBe(code);
  });

  it.each([
    ["?lang=zh-TW", { "qevo.lang": "ja" }, ["fr"], "zh-Hant", "zh-Hant"],
    ["?lang=xx", { "qevo.lang": "ja" }, ["fr"], "ja", "ja"],
    ["", {}, ["en-GB", "fr"], "en", undefined],
    ["", {}, ["nb"], "en", undefined],
    ["", { "qevo.lang": "klingon" }, ["de-AT"], "de", "klingon"],
  ])("with %j, stored %j and browser %j picks %j", (search, stored, languages, code, after) => {
    const storage = memoryStorage(stored);
    expect(pickLang({ search, storage: () => storage, languages, language: "" })).toBe(code);
    expect(storage.getItem("qevo.lang") ?? undefined).toBe(after);
  });

  it.each([
    ["storage cannot be reached", () => {
      throw new Error("SecurityError");
    }],
    ["storage refuses writes", () => ({ setItem: () => {
      throw new Error("QuotaExceededError");
    }, getItem: () => null }) as unknown as Storage],
  ])("still follows ?lang when %s, and the browser without it", (_name, blocked) => {
    expect(pickLang({ search: "?lang=ja", storage: blocked, languages: [], language: "ko-KR" })).toBe("ja");
    expect(pickLang({ search: "", storage: blocked, languages: [], language: "ko-KR" })).toBe("ko");
  });
});

describe("text pairs", () => {
  const pack = { "修改｜时间": "Ändern (Zeit)", "个": "" };

  it.each([
    ["zh", "修改｜时间", "修改"],
    ["en", "修改｜时间", "Change"],
    ["de", "修改｜时间", "Ändern (Zeit)"],
    ["de", "修改｜状态", "Change"],
    ["de", "个", ""],
    ["ja", "修改｜时间", "Change"],
  ] as const)("in %s shows %j as %j", (code, zh, shown) => {
    expect(baseText(code, code === "de" ? pack : {}, zh, "Change")).toBe(shown);
  });

  it("fills known placeholders, empties null ones and keeps unknown ones", () => {
    expect(fill("{n} 条未读", { n: 3 })).toBe("3 条未读");
    expect(fill("{n} 条未读", {})).toBe("{n} 条未读");
    expect(fill("{n} 条未读", { n: null })).toBe(" 条未读");
    expect(fill("{a}{b_1}{c}", { a: "x", b_1: 2 })).toBe("x2{c}");
    expect(t("共 {n} 人", "{n} people", { n: 4 })).toMatch(/4/);
  });

  it("splits at placeholders that have a node and keeps the others as text", () => {
    const bold = <b>Ann</b>;
    const pieces = splitPlaceholders("{name} joined {team} at {time}", { name: bold, time: "9:00" }) as ReactElement<{ children: unknown }>[];
    expect(pieces.map((p) => p.key)).toEqual(["0", "1", "2"]);
    expect(pieces.map((p) => p.props.children)).toEqual([bold, " joined {team} at ", "9:00"]);
    expect(pieces.every((p) => isValidElement(p))).toBe(true);
  });
});

describe("waiting for the pack", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  const settle = async (load: () => Promise<Record<string, string> | null>, ms: number) => {
    vi.useFakeTimers();
    let got: unknown = "pending";
    void packWithin(load(), PACK_WAIT_MS).then((p) => (got = p));
    await vi.advanceTimersByTimeAsync(ms);
    return got;
  };

  it("takes a pack that comes in time and goes on in English when it stalls, fails or comes late", async () => {
    const de = { 设置: "Einstellungen" };
    const stall = () => new Promise<null>(() => undefined);
    expect(await settle(() => Promise.resolve(de), 0)).toBe(de);
    expect(await settle(stall, PACK_WAIT_MS - 1)).toBe("pending");
    expect(await settle(stall, PACK_WAIT_MS)).toBeNull();
    expect(await settle(() => Promise.reject(new Error("offline")), 0)).toBeNull();
    const late = () => new Promise<Record<string, string>>((resolve) => setTimeout(() => resolve(de), PACK_WAIT_MS + 1000));
    expect(await settle(late, PACK_WAIT_MS + 2000)).toBeNull();
  });
});
