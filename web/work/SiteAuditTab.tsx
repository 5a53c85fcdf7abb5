// The audit tab of a site's settings: the newest 200 entries, with who, how (a page of the site or
// someone's AI) and what.
import { locale, t } from "../shell/i18n";
import { ErrorState, LoadingBlock, Tag } from "../shell/ui";
import { sitePath, sitesFetch } from "./SitesApi";
import { hint } from "./siteSettingsParts";
import { useWorkQuery } from "./WorkApi";
import { viaLabel } from "../shell/uiFormat";

export interface AuditRow {
  id: string;
  actor_name?: string;
  via?: string;
  action: string;
  at: number;
  summary?: string;
}

// text-pairs
const ACTIONS: Record<string, [string, string]> = {
  "page.create": ["建页面", "Created page"],
  "page.update": ["改页面", "Changed page"],
  "files.update": ["改页面", "Changed page"],
  "page.delete": ["删页面", "Deleted page"],
  "page.permissions": ["页面授权", "Page permissions"],
  "site.create": ["新建站点｜审计", "Created site"],
  "site.update": ["改信息", "Changed info"],
  "site.delete": ["删除｜审计", "Deleted"],
  "site.restore": ["恢复｜审计", "Restored"],
  "site.publish": ["发布｜审计", "Published"],
  "site.rollback": ["回滚｜审计", "Rolled back"],
  "schema.create": ["建数据表", "Created table"],
  "schema.update": ["改数据表", "Changed table"],
  "schema.drop": ["删数据表", "Deleted table"],
  "permissions.update": ["改权限", "Changed permissions"],
  "data.insert": ["新增数据", "Added data"],
  "data.update": ["修改数据", "Changed data"],
  "data.delete": ["删除数据", "Deleted data"],
  "data.export": ["导出｜审计", "Exported"],
  "file.upload": ["上传附件｜审计", "Uploaded attachment"],
  notify: ["发通知", "Sent notification"],
  "session.public": ["公开访问", "Public access"],
};

/** An unknown action shows as its key. */
export function auditActionLabel(action: string): string {
  const pair = Object.hasOwn(ACTIONS, action) ? ACTIONS[action] : undefined;
  return pair ? t(pair[0], pair[1]) /* text-pairs */ : action;
}

/** "经 {agent}" for an "ai:" marker, with " · 本人已确认" for "|confirmed"; null for other markers. */
export function aiMarkerText(via: string | undefined): string | null {
  return via?.startsWith("ai:") ? viaLabel(via) : null;
}

export function SiteAuditTab({ slug }: { slug: string }) {
  const rows = useWorkQuery(() => sitesFetch<{ items?: AuditRow[] }>(sitePath(slug) + "/audit?limit=200").then((r) => r.items ?? []), [slug]);
  if (rows.error && !rows.data) return <ErrorState error={rows.error as { message?: string }} onRetry={rows.reload} />;
  if (!rows.data) return <LoadingBlock />;
  if (rows.data.length === 0) return <p style={hint}>{t("还没有记录", "No records yet")}</p>;
  return (
    <div>
      {rows.data.map((r) => {
        const ai = aiMarkerText(r.via);
        return (
          <div key={r.id} data-audit={r.action} style={{ padding: "8px 0", borderBottom: "1px solid var(--line)" }}>
            <div style={{ display: "flex", gap: 6, alignItems: "center", flexWrap: "wrap" }}>
              <strong>{r.actor_name}</strong>
              {ai && <Tag tone="violet">{"✦ " + ai}</Tag>}
              {r.via === "page" && <Tag>{t("页面｜来源", "Page")}</Tag>}
              <span>{auditActionLabel(r.action)}</span>
              <span style={hint}>{new Date(r.at).toLocaleString(locale)}</span>
            </div>
            {r.summary && <div style={hint}>{r.summary}</div>}
          </div>
        );
      })}
    </div>
  );
}
