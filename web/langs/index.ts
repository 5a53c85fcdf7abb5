// Pack table: one lazily loaded module per language, so only the chosen language's pack is fetched.
// A pack's default export maps the full Chinese source text (note included) to its translation.
export type Pack = Record<string, string>;

export const packs: Record<string, () => Promise<{ default: Pack }>> = import.meta.glob<{ default: Pack }>(
  "./locales/*.ts",
);
