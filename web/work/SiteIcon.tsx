// The icon of a site: its own emoji, else the site glyph in a colour picked from the slug.
export const SITE_ICON_COLORS = ["#6d5efc", "#0ea5e9", "#10b981", "#f59e0b", "#ef4444", "#3b82f6", "#14b8a6", "#a855f7"];

/** The slug's colour: the sum of its characters' first code units, mod 8. */
export function siteIconColor(slug: string): string {
  let sum = 0;
  for (let i = 0; i < slug.length; i++) sum += slug.charCodeAt(i);
  return SITE_ICON_COLORS[sum % SITE_ICON_COLORS.length]!;
}

export function SiteIcon({ site, size = 40 }: { site: { slug: string; icon?: string | null }; size?: number }) {
  const box = { width: size, height: size, flex: "none", borderRadius: Math.round(size / 4), display: "grid", placeItems: "center" } as const;
  if (site.icon) {
    return (
      <span aria-hidden="true" style={{ ...box, background: "var(--surface-2, #f3f4f6)", fontSize: Math.round(size * 0.55), lineHeight: 1 }}>
        {site.icon}
      </span>
    );
  }
  const color = siteIconColor(site.slug);
  return (
    <span aria-hidden="true" style={{ ...box, background: color }}>
      <svg width={size * 0.55} height={size * 0.55} viewBox="0 0 24 24" fill="none" stroke="#fff" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round">
        <rect x="3" y="4" width="18" height="16" rx="2" />
        <path d="M3 9h18M8 14h3M8 17h6" />
      </svg>
    </span>
  );
}
