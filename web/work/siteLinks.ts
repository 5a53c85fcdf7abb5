// Which site a chat message points at: the server's "com.dovrask.site" key, else the first site
// address in its text. Every drawn message passes through here, so results are cached per event
// and the origin template is asked for at most once a minute until it is known.
import type { MatrixEvent } from "matrix-js-sdk";
import { isSlug, parseSiteSlug, sitesInfo } from "./SitesApi";

export const SITE_KEY = "com.dovrask.site";
export const SLUG_CACHE_MAX = 5_000;
export const TEMPLATE_RETRY_MS = 60_000;

const URL_RE = /https?:\/\/[^\s<>"']+/g;

export interface SlugFinder {
  find(event: MatrixEvent): string | null;
  template(): string | null;
}

export function makeSlugFinder(loadTemplate: () => Promise<string | undefined>, now: () => number = Date.now): SlugFinder {
  const cache = new Map<string, string | null>();
  let template: string | null = null;
  let lastTry = -Infinity;
  const ask = () => {
    if (template !== null || now() - lastTry < TEMPLATE_RETRY_MS) return;
    lastTry = now();
    loadTemplate().then(
      (t) => {
        if (typeof t === "string" && t) template = t;
      },
      () => undefined,
    );
  };
  const scan = (content: Record<string, unknown>): string | null => {
    const marked = content[SITE_KEY] as { slug?: unknown } | undefined;
    if (marked && typeof marked === "object" && isSlug(marked.slug)) return marked.slug;
    const body = typeof content.body === "string" ? content.body : "";
    for (const m of body.matchAll(URL_RE)) {
      const slug = parseSiteSlug(m[0], template);
      if (slug) return slug;
    }
    return null;
  };
  return {
    template: () => template,
    find(event) {
      const id = event.getId();
      if (id && cache.has(id)) return cache.get(id)!;
      ask();
      const slug = scan((event.getContent() ?? {}) as Record<string, unknown>);
      if (id) {
        if (cache.size >= SLUG_CACHE_MAX) cache.delete(cache.keys().next().value!);
        cache.set(id, slug);
      }
      return slug;
    },
  };
}

export const slugFinder = makeSlugFinder(() => sitesInfo().then((i) => i.origin_template));
