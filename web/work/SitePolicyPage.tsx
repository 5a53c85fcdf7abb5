// The organisation's site policy: who may create sites, what sites may open up to, and the plan's
// quota. Each change sends only that field; the reply is the policy shown from then on.
import { useEffect, useState } from "react";
import { locale, t } from "../shell/i18n";
import { fixed } from "../shell/uiFormat";
import { Button, ErrorState, LoadingBlock, errorText, fieldStyle, toast } from "../shell/ui";
import { sitesFetch, type SitePolicy } from "./SitesApi";
import { Section, hint } from "./siteSettingsParts";
import { useWorkQuery } from "./WorkApi";

/** Department names as typed: split at either comma, trimmed, empties dropped. */
export function deptList(text: string): string[] {
  return text
    .split(/[,，]/)
    .map((s) => s.trim())
    .filter(Boolean);
}

const MB = 1_048_576;
const GB = 1_073_741_824;

export function storageLine(p: SitePolicy): string {
  const siteBytes = p.storage?.by_ns?.site?.bytes ?? p.usage?.attach_bytes ?? 0;
  let line = t("站点占 {n}MB", "Sites use {n}MB", { n: fixed(siteBytes / MB, 1) });
  if (p.storage) {
    const limit = p.storage.limit ? fixed(p.storage.limit / GB, 0) + "GB" : t("不限", "unlimited");
    line += " · " + t("组织共 {used}GB / {limit}", "Org total {used}GB / {limit}", { used: fixed((p.storage.used ?? 0) / GB, 2), limit });
  }
  return line;
}

export function SitePolicyPage({ go }: { go: (path: string) => void }) {
  const query = useWorkQuery(() => sitesFetch<SitePolicy>("/admin/policy"), []);
  const [policy, setPolicy] = useState<SitePolicy | null>(null);
  const [depts, setDepts] = useState("");
  useEffect(() => {
    if (query.data) {
      setPolicy(query.data);
      setDepts((query.data.creator_depts_text ?? []).join("，"));
    }
  }, [query.data]);
  if (query.error && !query.data) return <ErrorState error={query.error as { message?: string }} />;
  if (!policy) return <LoadingBlock />;
  const save = (patch: Partial<SitePolicy>) =>
    sitesFetch<SitePolicy>("/admin/policy", { method: "PUT", body: patch }).then(
      (next) => (setPolicy(next), toast(t("已保存", "Saved"))),
      (e: unknown) => toast(errorText(e), "err"),
    );
  const q = policy.quota ?? {};
  const row = (label: string, value: string) => (
    <div style={{ display: "flex", gap: 12, margin: "4px 0" }}>
      <span style={{ ...hint, width: 180 }}>{label}</span>
      <span>{value}</span>
    </div>
  );
  const switches: Array<[keyof SitePolicy, string]> = [
    ["allow_public", t("允许公开链接（不登录也能看）", "Allow public links (viewable without signing in)")],
    ["allow_partner", t("允许共享给合作公司成员", "Allow sharing with partner company members")],
    ["allow_external_hosts", t("允许站点连接外部网站（外连白名单）", "Allow sites to connect to external websites (allowlist)")],
    ["allow_notify", t("允许站点发通知", "Allow sites to send notifications")],
  ];
  return (
    <div style={{ padding: 20, maxWidth: 760 }}>
      <Button size="sm" onClick={() => go("work/sites")}>
        {t("‹ 站点", "‹ Sites")}
      </Button>
      <h2>{t("站点 · 组织策略", "Sites · Organization policy")}</h2>
      <Section title={t("谁能建站点", "Who can create sites")}>
        {(
          [
            ["all", t("所有成员", "All members")],
            ["admins", t("只有组织管理员", "Organization admins only")],
            ["depts", t("指定部门", "Specific departments")],
          ] as const
        ).map(([value, label]) => (
          <label key={value} style={{ display: "flex", gap: 6, alignItems: "center", margin: "4px 0" }}>
            <input type="radio" name="creators" checked={policy.creators === value} onChange={() => void save({ creators: value })} />
            {label}
          </label>
        ))}
        {policy.creators === "depts" && (
          <input aria-label={t("部门名，逗号分隔", "Department names, comma-separated")} placeholder={t("部门名，逗号分隔", "Department names, comma-separated")} value={depts} onChange={(e) => setDepts(e.target.value)} onBlur={() => void save({ creator_depts: deptList(depts) })} style={{ ...fieldStyle, width: "100%", boxSizing: "border-box" }} />
        )}
      </Section>
      <Section title={t("开放范围", "Scope")}>
        {switches.map(([key, label]) => (
          <label key={key} style={{ display: "flex", gap: 6, alignItems: "center", margin: "4px 0" }}>
            <input type="checkbox" checked={!!policy[key]} onChange={(e) => void save({ [key]: e.target.checked })} />
            {label}
          </label>
        ))}
        <p style={hint}>{t("员工的 AI 对全公司、合作公司、公开、外连开放站点时，一律先问员工本人确认。", "When an employee’s AI opens a site to the whole company, partners, the public or external sites, it always asks the employee first.")}</p>
      </Section>
      <Section title={t("套餐配额（{plan}）", "Plan quota ({plan})", { plan: q.label ?? "" })}>
        {row(t("站点数", "Sites"), `${policy.usage?.sites ?? 0} / ${q.sites ?? ""}`)}
        {row(t("每个站点数据", "Data per site"), t("{n} 条", "{n} rows", { n: (q.rows_per_site ?? 0).toLocaleString(locale) }))}
        {row(t("附件（计入组织存储空间）", "Attachments (count toward org storage)"), storageLine(policy))}
        {row(t("单个附件", "Per attachment"), `${q.file_mb ?? 0}MB`)}
        {row(t("页面代码", "Page code"), t("每站点 {n}MB", "{n}MB per site", { n: q.code_mb ?? 0 }))}
        {row(t("公开链接", "Public links"), q.public_link ? t("可用", "Available") : t("不可用", "Unavailable"))}
      </Section>
    </div>
  );
}
