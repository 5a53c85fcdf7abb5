// The console's place: #/ops/<page>[/<slug>][?query], each path segment URI-decoded.
export const PAGE_KEYS = ["overview", "orgs", "requests", "pending", "announce", "pricing", "errors", "feedback", "users", "audit", "settings"] as const;
export type PageKey = (typeof PAGE_KEYS)[number];

export interface OpsRoute {
  page: PageKey;
  slug: string;
  query: Record<string, string>;
}

function decode(segment: string): string {
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

export function parseRoute(hash: string): OpsRoute {
  const text = hash.replace(/^#\/?/, "");
  const cut = text.indexOf("?");
  const path = cut < 0 ? text : text.slice(0, cut);
  const segments = path.split("/").filter(Boolean).map(decode);
  const second = segments[1] ?? "";
  const page = (PAGE_KEYS as readonly string[]).includes(second) ? (second as PageKey) : "overview";
  const query = Object.fromEntries(new URLSearchParams(cut < 0 ? "" : text.slice(cut + 1)));
  return { page, slug: page === "orgs" ? (segments[2] ?? "") : "", query };
}

export function routeHash(page: PageKey, slug?: string, query?: Record<string, string>): string {
  let hash = `#/ops/${page}`;
  if (slug) hash += `/${encodeURIComponent(slug)}`;
  const q = query ? new URLSearchParams(Object.entries(query).filter(([, v]) => v !== "")).toString() : "";
  if (q) hash += `?${q}`;
  return hash;
}

export function go(page: PageKey, slug?: string, query?: Record<string, string>): void {
  window.location.hash = routeHash(page, slug, query);
}
