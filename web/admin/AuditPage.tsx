// The admin audit log: pages backwards through a period, filtered by category, actor, AI and text,
// and exported as CSV with the same filters.
import { useState } from "react";
import { downloadDirectoryFile, manageApi, manageQuery, type AdminIdentity } from "../chat/people/DirectoryClient";
import { t } from "../shell/i18n";
import { PeoplePicker } from "../shell/PeoplePicker";
import { Avatar, Button, Spinner, Tag, errorText, fieldStyle, toast, type TagTone } from "../shell/ui";
import { LoadEarlier, consoleTime, useAuditPages } from "./ConsoleKit";

export interface AuditItem {
  id: string;
  actor: string;
  actor_name: string;
  ai?: string;
  confirmed?: boolean;
  action_label: string;
  decision?: string;
  at: number | string;
  summary: string;
  target?: string;
  source: "org" | "ai";
}

const DAY_MS = 86_400_000;
const PERIODS: Array<[string, () => string]> = [
  ["1", () => t("24 小时", "24 hours")],
  ["7", () => t("7 天", "7 days")],
  ["30", () => t("30 天", "30 days")],
  ["90", () => t("90 天", "90 days")],
  ["365", () => t("一年", "1 year")],
];

export function decisionTone(decision: string): TagTone {
  if (/拒绝|禁止|失败|异常|超频/.test(decision)) return "red";
  if (decision.includes("确认")) return "amber";
  return "gray";
}

export interface AuditFilters {
  days: string;
  source: string;
  actor: string;
  aiOnly: boolean;
  q: string;
}

export function auditQuery(f: AuditFilters, now: number): Record<string, string | number | boolean> {
  return { from: now - Number(f.days) * DAY_MS, actor: f.actor, source: f.source, ai_only: f.aiOnly, q: f.q.trim(), limit: 100 };
}

export function auditCsvName(now: number): string {
  return `${t("审计日志", "audit-log")}-${new Date(now).toISOString().slice(0, 10)}.csv`;
}

function Row({ item }: { item: AuditItem }) {
  return (
    <div data-audit-item={item.id} style={{ display: "flex", gap: 10, padding: "10px 0", borderTop: "1px solid var(--line)" }}>
      <Avatar id={item.actor} name={item.actor_name} size={32} />
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ display: "flex", alignItems: "center", gap: 6, flexWrap: "wrap", fontSize: 14 }}>
          <b>{item.actor_name}</b>
          {item.ai && <Tag tone="violet">{"✦ " + t("经 {agent}", "Via {agent}", { agent: item.ai }) + (item.confirmed ? " · " + t("本人已确认", "Confirmed by sender") : "")}</Tag>}
          <span>{item.action_label}</span>
          {item.decision && <Tag tone={decisionTone(item.decision)}>{item.decision}</Tag>}
          <span style={{ marginLeft: "auto", fontSize: 12, color: "var(--ink-3)" }}>{consoleTime(item.at)}</span>
        </div>
        <div style={{ fontSize: 13, color: "var(--ink-2)", marginTop: 2, wordBreak: "break-word" }}>{item.summary}</div>
        {item.source === "ai" && item.target && <div style={{ fontSize: 12, color: "var(--ink-3)", marginTop: 2 }}>{t("对象：", "Target: ") + item.target}</div>}
      </div>
    </div>
  );
}

export default function AuditPage({ role }: { role: AdminIdentity }) {
  const [filters, setFilters] = useState<AuditFilters>({ days: "7", source: "", actor: "", aiOnly: false, q: "" });
  const allowed = role.role === "super" || role.perms.includes("audit");
  const set = (patch: Partial<AuditFilters>) => setFilters((f) => ({ ...f, ...patch }));

  // A search waits for the typing to pause.
  const pages = useAuditPages<AuditItem>((before) => manageApi.audit({ ...auditQuery(filters, Date.now()), ...(before ? { before } : {}) }), filters, { enabled: allowed, delayMs: filters.q.trim() ? 250 : 0 });
  const { items, error } = pages;

  if (!allowed) return <div style={{ padding: 24, color: "var(--ink-2)" }}>{t("你没有「查看审计日志」权限。", "You don’t have permission to view audit logs.")}</div>;

  const exportCsv = () => {
    const now = Date.now();
    const path = `/manage/audit${manageQuery({ ...auditQuery(filters, now), limit: 10000, format: "csv" })}`;
    downloadDirectoryFile(path, auditCsvName(now)).catch((e: unknown) => toast(errorText(e), "err"));
  };

  const control = { ...fieldStyle, width: "auto" };
  return (
    <div style={{ padding: 20, maxWidth: 960 }}>
      <div style={{ display: "flex", gap: 8, flexWrap: "wrap", alignItems: "center", marginBottom: 12 }}>
        <select aria-label={t("时间范围", "Time range")} value={filters.days} onChange={(e) => set({ days: e.target.value })} style={control}>
          {PERIODS.map(([days, label]) => (
            <option key={days} value={days}>
              {t("最近 {range}", "Last {range}", { range: label() })}
            </option>
          ))}
        </select>
        {role.role === "super" && (
          <select aria-label={t("类别", "Category")} value={filters.source} onChange={(e) => set({ source: e.target.value })} style={control}>
            <option value="">{t("全部类别", "All categories")}</option>
            <option value="org">{t("组织管理", "Organization management")}</option>
            <option value="ai">{t("AI 代办", "AI actions")}</option>
          </select>
        )}
        <div style={{ minWidth: 180 }}>
          <PeoplePicker single value={filters.actor ? [filters.actor] : []} onChange={(ids) => set({ actor: ids[0] ?? "" })} placeholder={t("操作人", "Actor")} />
        </div>
        <label style={{ display: "flex", alignItems: "center", gap: 4, fontSize: 13 }}>
          <input type="checkbox" checked={filters.aiOnly} onChange={(e) => set({ aiOnly: e.target.checked })} />
          {t("只看经 AI 的", "Only via AI")}
        </label>
        <input type="search" aria-label={t("搜索审计", "Search audit")} placeholder={t("搜索内容", "Search content")} value={filters.q} onChange={(e) => set({ q: e.target.value })} style={{ ...control, flex: 1, minWidth: 140 }} />
        <Button onClick={exportCsv}>{t("导出 CSV", "Export CSV")}</Button>
      </div>
      <section aria-label={t("审计记录", "Audit records")}>
        {error ? (
          <div style={{ color: "var(--danger)" }}>{error}</div>
        ) : items === null ? (
          <Spinner />
        ) : items.length === 0 ? (
          <div style={{ padding: 24, textAlign: "center", color: "var(--ink-3)" }}>{t("这段时间没有记录", "No records in this period")}</div>
        ) : (
          items.map((item) => <Row key={item.id} item={item} />)
        )}
        <LoadEarlier pages={pages} />
      </section>
      <p style={{ fontSize: 12, color: "var(--ink-3)", lineHeight: 1.6, marginTop: 16 }}>
        {t(
          "「经 某某」= 由成员授权的 AI 发起；「本人已确认」= AI 提交的委托卡由本人在客户端批准后才执行。时间按本机时区显示，导出的 CSV 用 UTC。",
          "“Via X” = started by an AI a member authorized; “Confirmed by sender” = the AI’s request card ran only after the person approved it in their app. Times are in this device’s time zone; exported CSVs use UTC.",
        )}
      </p>
    </div>
  );
}
