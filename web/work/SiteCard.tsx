// The card under a message that points at a site: the site as the reader may see it, or the
// no-access text. Everything the server or sender wrote is drawn as text.
import { useEffect, useState } from "react";
import { t } from "../shell/i18n";
import { roleLabel, sitePath, sitesFetch, type SiteDetail } from "./SitesApi";
import { SiteIcon } from "./SiteIcon";
import "./work.css";

type Load = { state: "loading" } | { state: "failed" } | { state: "ok"; detail: SiteDetail };

export function SiteCard({ slug, body }: { slug: string; body: string }) {
  const [load, setLoad] = useState<Load>({ state: "loading" });
  useEffect(() => {
    let live = true;
    setLoad({ state: "loading" });
    sitesFetch<SiteDetail>(sitePath(slug)).then(
      (detail) => live && setLoad({ state: "ok", detail }),
      () => live && setLoad({ state: "failed" }),
    );
    return () => {
      live = false;
    };
  }, [slug]);
  const site = load.state === "ok" ? load.detail.site : undefined;
  const title = load.state === "ok" ? site?.name || slug : load.state === "failed" ? t("站点", "Site") : "…";
  const second =
    load.state === "ok"
      ? site?.description || t("{name} 的站点", "{name}’s site", { name: load.detail.permissions?.owner?.name ?? "" })
      : load.state === "failed"
        ? t("你没有这个站点的权限，可以找发链接的人开通", "You don’t have access to this site. Ask whoever sent the link")
        : t("加载中", "Loading");
  const version = site?.published_version;
  const third =
    load.state === "ok"
      ? t("我是{role}", "I’m {role}", { role: roleLabel(load.detail.role) }) + (version ? " · v" + version : " · " + t("未发布", "Unpublished"))
      : "";
  return (
    <div>
      {body && <div style={{ whiteSpace: "pre-wrap", wordBreak: "break-word" }}>{body}</div>}
      <div data-site-card={slug} className="site-card">
        <SiteIcon site={{ slug, icon: site?.icon }} size={40} />
        <div style={{ flex: 1, minWidth: 0 }}>
          <div style={{ fontWeight: 600, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{title}</div>
          <div style={{ fontSize: 12, color: "var(--ink-3)" }}>{second}</div>
          {third && <div style={{ fontSize: 12, color: "var(--ink-3)" }}>{third}</div>}
        </div>
        {load.state === "ok" && (
          <button type="button" onClick={() => (window.location.hash = "#/work/sites/" + encodeURIComponent(slug))} className="site-card-button">
            {t("打开", "Open")}
          </button>
        )}
      </div>
    </div>
  );
}
