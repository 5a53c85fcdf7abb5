import { describe, expect, test } from "vitest";
import { guessLanguage } from "./LanguageDetector";

describe("language guess", () => {
  test.each([
    ["ok", null],
    ["a", null],
    ["Good morning everyone", "en"],
    ["大家早上好", "zh"],
    // Five kana and two ideographs read as Japanese, not Chinese.
    ["ありがとう日本", "ja"],
    ["你好 ok", "zh"],
    ["好 ok", "zh"],
    ["好 hello there", "en"],
    ["안녕하세요", "ko"],
    ["สวัสดีครับ", "th"],
    ["مرحبا بكم", "ar"],
    ["Привет всем", "ru"],
    ["Xin chào các bạn", "vi"],
    ["Cảm ơn", "vi"],
    // Addresses, e-mail, mentions and code say nothing about the language.
    ["https://example.com/a/very/long/path", null],
    ["someone@example.com", null],
    ["@alice:acme.test 好的", "zh"],
    ["```\nconst answer = 42;\n``` 好的", "zh"],
    ["`npm install` 好", null],
    ["`npm install` 好的", "zh"],
    ["see https://example.com 谢谢你", "zh"],
  ])("%j → %s", (text, want) => {
    expect(guessLanguage(text)).toBe(want);
  });
});
