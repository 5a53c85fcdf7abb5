// The sites linked to a group, as rows of its info page; loaded on first use so the chat does not carry
// the sites client. Any failure shows no rows.
import { useEffect, useState } from "react";
import { t } from "../../shell/i18n";
import { sitePath, sitesByRoom, sitesFetch, type SiteDetail, type SiteSummary } from "../../work/SitesApi";
import { SiteIcon } from "../../work/SiteIcon";
import { Row } from "./GroupRow";

type LinkedSite = SiteSummary & { openComments: number };

/** The linked sites with their open comments; a site whose details fail counts none. */
async function linkedSites(roomId: string): Promise<LinkedSite[]> {
  const { sites } = await sitesByRoom(roomId);
  return Promise.all(
    sites.map((s) =>
      sitesFetch<SiteDetail>(sitePath(s.slug)).then(
        (d) => ({ ...s, openComments: Number(d.collab?.open_comments) || 0 }),
        () => ({ ...s, openComments: 0 }),
      ),
    ),
  );
}

/** What follows a site's name: the pages the user owns and the open comments, each when there are any. */
export function siteExtras(site: Pick<LinkedSite, "my_pages" | "openComments">): string[] {
  const mine = (site.my_pages ?? []).map((p) => p.title).filter(Boolean);
  const out: string[] = [];
  if (mine.length) out.push(t("我负责「{items}」", "I own “{items}”", { items: mine.join(t("、", ", ")) }));
  if (site.openComments > 0) out.push(t("{n} 条批注", "{n} comments", { n: site.openComments }));
  return out;
}

export default function GroupSites({ roomId }: { roomId: string }) {
  const [sites, setSites] = useState<LinkedSite[]>([]);
  useEffect(() => {
    let live = true;
    setSites([]);
    linkedSites(roomId).then((s) => live && setSites(s), () => undefined);
    return () => { live = false; };
  }, [roomId]);
  const open = (slug: string) => (window.location.hash = "#/work/sites/" + encodeURIComponent(slug));
  const named = (s: LinkedSite, text: string) => (
    <span style={{ display: "inline-flex", alignItems: "center", gap: 6, maxWidth: "100%" }}>
      <SiteIcon site={s} size={18} />
      <span style={{ overflow: "hidden", textOverflow: "ellipsis" }}>{text}</span>
    </span>
  );
  if (sites.length === 1) {
    const s = sites[0]!;
    return <Row data="site" label={t("这件事的站点", "Site for this work")} sub={named(s, [s.name, ...siteExtras(s)].join(" · "))} onClick={() => open(s.slug)} />;
  }
  return (
    <>
      {sites.map((s) => (
        <Row key={s.slug} data="site" label={named(s, [t("站点", "Site"), s.name].join(" · "))} sub={siteExtras(s).join(" · ")} onClick={() => open(s.slug)} />
      ))}
    </>
  );
}
