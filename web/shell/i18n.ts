// Text pairs: the Chinese source text is the key of the language packs; English is written beside it.
export type Values = Record<string, string | number>;

export const lang: string = "zh";

function fill(text: string, values?: Values): string {
  if (!values) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) =>
    name in values ? String(values[name]) : whole,
  );
}

export function t(zh: string, en: string, values?: Values): string {
  const bar = zh.indexOf("｜");
  const shown = lang === "zh" ? (bar >= 0 ? zh.slice(0, bar) : zh) : en;
  return fill(shown, values);
}
