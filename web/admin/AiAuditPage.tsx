// The AI audit: what each person's AI read, sent and was blocked from (never message bodies), with
// usage by client, filters that reload at once, and a CSV export with the same filters.
import { useState } from "react";
import { downloadDirectoryFile, manageApi, type AdminIdentity } from "../chat/people/DirectoryClient";
import { t, tx } from "../shell/i18n";
import { PeoplePicker } from "../shell/PeoplePicker";
import { Avatar, Button, Spinner, Tag, errorText, fieldStyle, toast, type TagTone } from "../shell/ui";
import { LoadEarlier, consoleTime, useAuditPages } from "./ConsoleKit";
import { footnote } from "./PolicyKit";
import { auditDetail, withoutTrailingParens, type AiAuditItem } from "./policyModel";
import "./admin.css";

const DAY_MS = 86_400_000;
const PERIODS: Array<[string, () => string]> = [
  ["1", () => t("24 小时", "24 hours")],
  ["7", () => t("7 天", "7 days")],
  ["30", () => t("30 天", "30 days")],
  ["90", () => t("90 天", "90 days")],
];

export const AI_AUDIT_CATEGORIES: Array<[string, () => string, TagTone]> = [
  ["", () => t("全部动作", "All actions"), "gray"],
  ["read", () => t("读取", "Read"), "gray"],
  ["send", () => t("发出 / 执行", "Sent / executed"), "blue"],
  ["blocked", () => t("被拦", "Blocked"), "red"],
  ["flow_ask", () => t("越级待确认", "Over-reach awaiting approval"), "amber"],
  ["ask", () => t("待本人确认", "Awaiting the person’s approval"), "amber"],
  ["flow_release", () => t("本人知情放行", "Knowingly allowed by the person"), "violet"],
  ["approved", () => t("本人批准 / 拒绝", "Approved / declined by the person"), "green"],
  ["injection", () => t("提示注入告警", "Prompt injection alert"), "red"],
  ["grant", () => t("授权 / 暂停", "Authorized / paused"), "gray"],
];

export const categoryTone = (category: string): TagTone => AI_AUDIT_CATEGORIES.find(([k]) => k === category && k)?.[2] ?? "gray";

interface Stats {
  people: number;
  total: number;
  blocked: number;
  flow_ask: number;
  injection: number;
  by_client: Array<{ client: string; label: string; people: number; total: number; reads: number; sends: number; blocked: number; flow_ask: number }>;
}

interface Filters {
  days: string;
  category: string;
  client: string;
  user: string;
}

export function aiAuditQuery(f: Filters, now: number): Record<string, string | number> {
  const from = now - Number(f.days) * DAY_MS;
  return { from, stats_from: from, user: f.user, client: f.client, category: f.category, limit: 100 };
}

export const aiAuditCsvName = (now: number) => `${t("AI审计", "AI-audit")}-${new Date(now).toISOString().slice(0, 10)}.csv`;

function Tile({ label, value, tone }: { label: string; value: number; tone?: "red" | "amber" }) {
  const colour = value > 0 && tone === "red" ? "var(--danger)" : value > 0 && tone === "amber" ? "var(--warn, #f59e0b)" : "var(--ink)";
  return (
    <div data-tile={label} style={{ flex: "1 1 140px", border: "1px solid var(--line)", borderRadius: 10, padding: 12 }}>
      <div style={{ fontSize: 12, color: "var(--ink-3)" }}>{label}</div>
      <div style={{ fontSize: 22, fontWeight: 600, color: colour }}>{value}</div>
    </div>
  );
}

export default function AiAuditPage({ role }: { role: AdminIdentity }) {
  const [filters, setFilters] = useState<Filters>({ days: "7", category: "", client: "", user: "" });
  const [stats, setStats] = useState<Stats | null>(null);
  const allowed = role.role === "super" || role.perms.includes("audit") || role.perms.includes("ai_audit");
  const set = (patch: Partial<Filters>) => setFilters((f) => ({ ...f, ...patch }));
  const range = PERIODS.find(([d]) => d === filters.days)?.[1]() ?? "";

  const pages = useAuditPages<AiAuditItem>((before) => manageApi.aiAudit({ ...aiAuditQuery(filters, Date.now()), ...(before ? { before } : {}) }), filters, {
    enabled: allowed,
    onFirst: (r) => setStats((r.stats as Stats | undefined) ?? null),
  });
  const { items, error } = pages;

  if (!allowed) return <div style={{ padding: 24, color: "var(--ink-2)" }}>{t("你没有「查看审计日志」权限。", "You don’t have permission to view audit logs.")}</div>;

  const exportCsv = () => {
    const now = Date.now();
    downloadDirectoryFile(manageApi.aiAuditCsvPath(aiAuditQuery(filters, now)), aiAuditCsvName(now)).catch((e: unknown) => toast(errorText(e), "err"));
  };

  const control = { ...fieldStyle, width: "auto" };
  const cell = { padding: "6px 8px", textAlign: "left" as const };
  return (
    <div style={{ padding: 20, maxWidth: 960 }}>
      <div data-privacy className="ai-audit-page-privacy">
        {tx(
          "这里能看到{what}，{not}——正文只在员工本人的客户端里。这个页面用来管住各家 AI，不是监控员工的工具。",
          "Here you can see {what}, {not} — message bodies stay only in each employee’s own app. This page is for governing AIs, not for monitoring employees.",
          { what: <b key="w">{t("谁的 AI 在什么时候给谁发了消息、读了哪个会话、被拦了什么", "whose AI messaged whom and when, which chats it read, and what was blocked")}</b>, not: <b key="n">{t("看不到消息正文", "but not message bodies")}</b> },
        )}
        {role.role === "sub" && t("你是子管理员，只看得到自己管理范围内的人。", " You’re a sub-admin and only see people in your scope.")}
      </div>
      <div style={{ display: "flex", gap: 8, flexWrap: "wrap", alignItems: "center", marginBottom: 12 }}>
        <select aria-label={t("时间范围", "Time range")} value={filters.days} onChange={(e) => set({ days: e.target.value })} style={control}>
          {PERIODS.map(([days, label]) => (
            <option key={days} value={days}>
              {t("最近 {range}", "Last {range}", { range: label() })}
            </option>
          ))}
        </select>
        <select aria-label={t("动作", "Action")} value={filters.category} onChange={(e) => set({ category: e.target.value })} style={control}>
          {AI_AUDIT_CATEGORIES.map(([k, label]) => (
            <option key={k} value={k}>
              {label()}
            </option>
          ))}
        </select>
        <select aria-label={t("AI 客户端", "AI client")} value={filters.client} onChange={(e) => set({ client: e.target.value })} style={control}>
          <option value="">{t("全部 AI 客户端", "All AI clients")}</option>
          {(stats?.by_client ?? []).map((c) => (
            <option key={c.client} value={c.client}>
              {withoutTrailingParens(c.label)}
            </option>
          ))}
        </select>
        <div style={{ minWidth: 180 }}>
          <PeoplePicker single value={filters.user ? [filters.user] : []} onChange={(ids) => set({ user: ids[0] ?? "" })} placeholder={t("按人筛选", "Filter by person")} />
        </div>
        <Button onClick={exportCsv}>{t("导出 CSV", "Export CSV")}</Button>
      </div>
      {error ? (
        <div style={{ color: "var(--danger)" }}>{error}</div>
      ) : (
        <>
          {stats && (
            <section aria-label={t("AI 用量统计", "AI usage")} style={{ marginBottom: 16 }}>
              <div style={{ fontSize: 15, fontWeight: 600, marginBottom: 8 }}>{t("AI 用量统计", "AI usage")}</div>
              <div style={{ display: "flex", gap: 8, flexWrap: "wrap" }}>
                <Tile label={t("AI 调用（{range}，{n} 人）", "AI calls ({range}, {n} people)", { range, n: stats.people })} value={stats.total} />
                <Tile label={t("被拦", "Blocked")} value={stats.blocked} tone="red" />
                <Tile label={t("越级待确认", "Over-reach awaiting approval")} value={stats.flow_ask} tone="amber" />
                <Tile label={t("提示注入告警", "Prompt injection alert")} value={stats.injection} tone="red" />
              </div>
              {stats.by_client.length > 0 && (
                <table aria-label={t("按 AI 客户端", "By AI client")} style={{ width: "100%", borderCollapse: "collapse", fontSize: 13, marginTop: 12 }}>
                  <thead>
                    <tr style={{ color: "var(--ink-3)" }}>
                      {[t("AI 客户端", "AI client"), t("人数", "People"), t("调用", "Calls"), t("读取", "Read"), t("发出", "Sent"), t("被拦", "Blocked"), t("越级", "Over-reach")].map((h) => (
                        <th key={h} style={cell}>
                          {h}
                        </th>
                      ))}
                    </tr>
                  </thead>
                  <tbody>
                    {stats.by_client.map((c) => (
                      <tr key={c.client} data-client={c.client} style={{ borderTop: "1px solid var(--line)" }}>
                        {[withoutTrailingParens(c.label), c.people, c.total, c.reads, c.sends, c.blocked, c.flow_ask].map((v, i) => (
                          <td key={i} style={cell}>
                            {v}
                          </td>
                        ))}
                      </tr>
                    ))}
                  </tbody>
                </table>
              )}
            </section>
          )}
          <section aria-label={t("AI 审计记录", "AI audit log")}>
            <div style={{ fontSize: 15, fontWeight: 600, marginBottom: 4 }}>{t("AI 审计记录", "AI audit log")}</div>
            {items === null ? (
              <Spinner />
            ) : items.length === 0 ? (
              <div style={{ padding: 24, textAlign: "center", color: "var(--ink-3)" }}>{t("这段时间没有记录", "No records in this period")}</div>
            ) : (
              items.map((item) => (
                <div key={item.id} data-ai-audit-item={item.category} style={{ display: "flex", gap: 10, padding: "10px 0", borderTop: "1px solid var(--line)" }}>
                  <Avatar id={item.user_id} name={item.name} size={32} />
                  <div style={{ flex: 1, minWidth: 0 }}>
                    <div style={{ display: "flex", alignItems: "center", gap: 6, flexWrap: "wrap", fontSize: 14 }}>
                      <b>{item.name}</b>
                      <Tag tone="violet">{"✦ " + item.agent}</Tag>
                      <Tag tone={categoryTone(item.category)}>{item.category_label}</Tag>
                      <span>{item.action_label}</span>
                      <span style={{ marginLeft: "auto", fontSize: 12, color: "var(--ink-3)" }}>{consoleTime(item.at)}</span>
                    </div>
                    <div style={{ fontSize: 12, color: "var(--ink-2)", marginTop: 2, wordBreak: "break-word" }}>{auditDetail(item)}</div>
                  </div>
                </div>
              ))
            )}
            <LoadEarlier pages={pages} />
          </section>
        </>
      )}
      <p style={footnote}>
        {t(
          "「越级待确认」= AI 要发出的内容可能超出收件人的权限，已转成委托卡等员工本人确认；「本人知情放行」= 员工看过后批准。时间按本机时区显示，导出的 CSV 用 UTC，同样不含正文。",
          "“Over-reach awaiting approval” = content the AI wanted to send may exceed the recipient’s permissions, so it became a request card for the employee to confirm; “Knowingly allowed” = the employee approved after reviewing. Times are in this device’s time zone; exported CSVs use UTC and also contain no message bodies.",
        )}
      </p>
    </div>
  );
}
