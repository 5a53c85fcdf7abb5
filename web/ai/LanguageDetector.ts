// A small language guess from the scripts a message is written in. It only decides whether to offer
// or run a translation, so it stays cheap and errs towards "no language" on short or mixed texts.

const CODE = /```[\s\S]*?```|`[^`]*`/g;
const ADDRESS = /https?:\/\/\S+/g;
const EMAIL = /\S+@\S+\.\S+/g;
const MENTION = /@[\p{L}\p{N}_.-]+(?::[\p{L}\p{N}_.-]+)?/gu;

/** The text without code, web addresses, e-mail addresses and mentions, none of which says what language a person wrote in. */
export function cleanForGuess(text: string): string {
  let out = text;
  if (out.includes("`")) out = out.replace(CODE, " ");
  if (out.includes("http")) out = out.replace(ADDRESS, " ");
  if (out.includes("@")) out = out.replace(EMAIL, " ").replace(MENTION, " ");
  return out;
}

function isVietnamese(c: number): boolean {
  // ă Ă â Â đ Đ ê Ê ô Ô ơ Ơ ư Ư, and the precomposed letters with tone marks.
  return c === 0x103 || c === 0x102 || c === 0xe2 || c === 0xc2 || c === 0x111 || c === 0x110 || c === 0xea || c === 0xca ||
    c === 0xf4 || c === 0xd4 || c === 0x1a1 || c === 0x1a0 || c === 0x1b0 || c === 0x1af || (c >= 0x1ea0 && c <= 0x1ef9);
}

/** The language code the text looks written in, or null when it cannot tell. */
export function guessLanguage(text: string): string | null {
  const s = cleanForGuess(text);
  let k = 0, c = 0, h = 0, l = 0, th = 0, a = 0, y = 0;
  let vi = false;
  for (let i = 0; i < s.length; i++) {
    const ch = s.charCodeAt(i);
    if (ch < 0x80) {
      if ((ch >= 65 && ch <= 90) || (ch >= 97 && ch <= 122)) l++;
      continue;
    }
    if (ch >= 0xc0 && ch <= 0x24f) l++;
    else if (ch >= 0x3040 && ch <= 0x30ff) k++;
    else if (ch >= 0x3400 && ch <= 0x9fff) c++;
    else if (ch >= 0xac00 && ch <= 0xd7af) h++;
    else if (ch >= 0x0e00 && ch <= 0x0e7f) th++;
    else if (ch >= 0x0600 && ch <= 0x06ff) a++;
    else if (ch >= 0x0400 && ch <= 0x04ff) y++;
    if (!vi && isVietnamese(ch)) vi = true;
  }
  const n = k + c + h + l + th + a + y;
  if (n < 2) return null;
  if (k >= 2 && 5 * k >= c) return "ja";
  if (2 * h >= n) return "ko";
  if (2 * th >= n) return "th";
  if (2 * a >= n) return "ar";
  if (2 * y >= n) return "ru";
  if (c >= 1 && 3 * c >= l) return "zh";
  if (l < 3) return c > 0 ? "zh" : null;
  if (vi) return "vi";
  return "en";
}

export const LanguageDetector = { guess: guessLanguage };
