// Display formats and labels shared by the operator pages.
import { useCallback, useState, type ReactNode } from "react";
import { lang, locale, t } from "../shell/i18n";
import { Tag, errorText, toast, type TagTone } from "../shell/ui";
import type { Json } from "./OpsApi";

const two = (n: number) => String(n).padStart(2, "0");

export function count(n: unknown): string {
  const v = Number(n) || 0;
  if (lang === "zh") {
    if (Math.abs(v) >= 100_000) return `${Math.round(v / 10_000)} 万`;
    if (Math.abs(v) >= 10_000) return `${(Math.round(v / 1000) / 10).toFixed(1)} 万`;
    return v.toLocaleString(locale);
  }
  return v.toLocaleString(locale, v >= 10_000 ? { notation: "compact" } : {});
}

export function bytes(n: unknown): string {
  let v = Number(n) || 0;
  if (!v) return "0";
  const units = ["B", "KB", "MB", "GB", "TB"];
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return `${(v >= 100 || i === 0 ? Math.round(v) : Math.round(v * 10) / 10).toLocaleString(locale)} ${units[i]}`;
}

const asDate = (v: unknown): Date | null => {
  if (v === null || v === undefined || v === "") return null;
  const d = new Date(v as string | number);
  return Number.isNaN(d.getTime()) ? null : d;
};

export function date(v: unknown): string {
  const d = asDate(v);
  return d ? `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}` : "—";
}

export function time(v: unknown): string {
  const d = asDate(v);
  return d ? `${date(d)} ${two(d.getHours())}:${two(d.getMinutes())}` : "—";
}

/** MM-DD of a YYYY-MM-DD day (or of any date). */
export function monthDay(v: unknown): string {
  if (typeof v === "string" && /^\d{4}-\d{2}-\d{2}/.test(v)) return v.slice(5, 10);
  const d = asDate(v);
  return d ? `${two(d.getMonth() + 1)}-${two(d.getDate())}` : "—";
}

const SIGNS: Record<string, string> = { CNY: "¥", USD: "$", SGD: "S$" };

export function money(amount: unknown, currency = "CNY"): string {
  if (amount === null || amount === undefined) return t("另议", "Negotiable");
  const v = Number(amount) || 0;
  return (SIGNS[currency] ?? "") + v.toLocaleString(locale, { maximumFractionDigits: 2 });
}

// text-pairs
export const PLANS: Record<string, [string, string]> = {
  free: ["免费版", "Free"],
  team: ["团队版", "Team"],
  business: ["商业版", "Business"],
  enterprise: ["企业版", "Enterprise"],
};
export const planLabel = (p: unknown): string => (PLANS[String(p)] ? t(...PLANS[String(p)]!) : String(p ?? "—")); // text-pairs

// text-pairs
export const ORG_STATUS: Record<string, [TagTone, string, string]> = {
  pending_review: ["violet", "待审核", "Pending review"],
  rejected: ["gray", "未通过", "Not approved"],
  active: ["green", "正常", "Normal"],
  provisioning: ["blue", "开通中", "Provisioning"],
  failed: ["red", "开通失败", "Provisioning failed"],
  suspended: ["amber", "已暂停", "Suspended"],
  deleted: ["gray", "已删除", "Deleted"],
};
// text-pairs
const HEALTH: Record<string, [TagTone, string, string]> = {
  ok: ["green", "正常", "Normal"],
  down: ["red", "连不上", "Unreachable"],
  stale: ["amber", "未上报", "Not reporting"],
  unknown: ["gray", "未检测", "Not checked"],
};

function toneTag(table: Record<string, [TagTone, string, string]>, key: unknown): ReactNode {
  const hit = table[String(key)];
  return hit ? <Tag tone={hit[0]}>{t(hit[1], hit[2])}</Tag> : <Tag>{String(key ?? "—")}</Tag>; // text-pairs
}

export const StatusTag = ({ status }: { status: unknown }) => <>{toneTag(ORG_STATUS, status)}</>;
export const HealthTag = ({ health }: { health: unknown }) => <>{toneTag({ ...ORG_STATUS, ...HEALTH }, health)}</>;

// text-pairs
const TAGS: Record<string, [string, string]> = { test: ["测试", "Test"], internal: ["内部", "Internal"], vip: ["重点客户", "Key account"] };

export function OrgTags({ org }: { org: Json }) {
  const tags = Array.isArray(org.tags) ? (org.tags as string[]) : [];
  return (
    <span style={{ display: "inline-flex", gap: 4, flexWrap: "wrap" }}>
      {org.verified === true && <Tag tone="blue">{t("已认证", "Verified")}</Tag>}
      {org.flagged === true && <Tag tone="red">{t("风险", "Risk")}</Tag>}
      {tags.map((tag) => (
        <Tag key={tag} tone={tag === "vip" ? "violet" : "gray"}>
          {TAGS[tag] ? t(...TAGS[tag]!) /* text-pairs */ : tag}
        </Tag>
      ))}
    </span>
  );
}

// text-pairs
const PLATFORMS: Record<string, [string, string]> = {
  windows: ["Windows", "Windows"],
  mac: ["Mac", "Mac"],
  android: ["安卓", "Android"],
  ios: ["iOS", "iOS"],
  web: ["网页", "Web"],
  linux: ["Linux", "Linux"],
  other: ["其他", "Other"],
};
export const platformLabel = (p: unknown): string => (PLATFORMS[String(p)] ? t(...PLATFORMS[String(p)]!) : String(p ?? "")); // text-pairs

// text-pairs
export const ALERT_LEVELS: Record<string, [TagTone, string, string]> = {
  critical: ["red", "严重", "Critical"],
  warning: ["amber", "注意", "Warning"],
  info: ["blue", "提示", "Info"],
};
export const LevelTag = ({ level }: { level: unknown }) => <>{toneTag(ALERT_LEVELS, level)}</>;

// text-pairs
export const ACTION_LABELS: Record<string, [string, string]> = {
  update_org: ["修改企业", "Edit company"],
  suspend_org: ["暂停企业", "Suspend company"],
  resume_org: ["恢复企业", "Restore company"],
  retry_provision: ["重新开通", "Re-provision"],
  decide_request: ["审批申请", "Review request"],
  set_org_review: ["新企业审核开关", "New company review switch"],
  signout_user: ["强制下线", "Force sign-out"],
  set_operator: ["设置运营人员", "Set ops staff"],
  "pending.create": ["AI 提交待确认", "AI submitted for approval"],
  "pending.reject": ["拒绝 AI 操作", "Reject AI action"],
  announce: ["发平台公告", "Send platform announcement"],
  ack_alert: ["确认告警", "Acknowledge alert"],
  set_error_status: ["标记报错", "Mark error"],
  handle_feedback: ["处理反馈", "Handle feedback"],
  "digest.send": ["发日报", "Send daily report"],
  "org_weekly.set": ["企业周报开关", "Toggle company weekly report"],
  set_pricing_policy: ["修改收费规则", "Change billing rules"],
  "2fa.enable": ["开启二次验证", "Turn on two-step verification"],
  "2fa.disable": ["关闭二次验证", "Turn off two-step verification"],
  "token.create": ["生成 AI 令牌", "Create AI token"],
  "token.revoke": ["撤销 AI 令牌", "Revoke AI token"],
};
export const actionLabel = (a: unknown): string => (ACTION_LABELS[String(a)] ? t(...ACTION_LABELS[String(a)]!) : String(a ?? "")); // text-pairs

/** The link of a company page: through the route, the slug encoded once. */
export const orgHref = (slug: string): string => `#/ops/orgs/${encodeURIComponent(slug)}`;

export function detailText(detail: unknown): string {
  if (!detail || typeof detail !== "object") return "";
  return Object.entries(detail as Json)
    .filter(([k, v]) => !["slug", "id", "email"].includes(k) && v !== null && v !== undefined && v !== "")
    .map(([k, v]) => `${k}=${typeof v === "object" ? JSON.stringify(v) : String(v)}`)
    .join(" · ");
}

export function PlatformAuditRow({ row }: { row: Json }) {
  const detail = (row.detail ?? {}) as Json;
  const slug = typeof detail.slug === "string" ? detail.slug : "";
  return (
    <div data-audit-row style={{ display: "flex", gap: 8, alignItems: "baseline", padding: "6px 0", borderBottom: "1px solid var(--line)", fontSize: 13 }}>
      <span style={{ color: "var(--ink-3)", whiteSpace: "nowrap" }}>{time(row.at)}</span>
      {row.via === "ai" ? <Tag tone="violet">{t("经 AI", "Via AI")}</Tag> : <Tag>{t("经后台", "Via console")}</Tag>}
      <span style={{ fontWeight: 500 }}>{actionLabel(row.action)}</span>
      {slug ? <a href={orgHref(slug)}>{String(row.target ?? slug)}</a> : <span>{String(row.target ?? "")}</span>}
      <span style={{ color: "var(--ink-2)", flex: 1, minWidth: 0, overflowWrap: "anywhere" }}>{detailText(detail)}</span>
      <span style={{ color: "var(--ink-3)" }}>{String(row.actor ?? "")}</span>
    </div>
  );
}

export function PricingImpactList({ impact }: { impact: Json | null | undefined }) {
  if (!impact) return null;
  const currency = String(impact.currency ?? "CNY");
  const points = Array.isArray(impact.points) ? (impact.points as Json[]) : [];
  return (
    <div data-pricing-impact style={{ fontSize: 13 }}>
      {points.map((p, i) => (
        <div key={i} style={{ display: "flex", gap: 12, flexWrap: "wrap", padding: "4px 0" }}>
          <span style={{ fontWeight: 500 }}>{String(p.label ?? "")}</span>
          <span>{t("{a} 家应付费 · {b} 家免费", "{a} paying · {b} free", { a: Number(p.payable) || 0, b: Number(p.free) || 0 })}</span>
          <span>
            {t("预计月收入", "Estimated monthly revenue")} {money(p.monthly, currency)}
            {Number(p.quote) > 0 && t("（另有 {n} 家价格另议）", " ({n} more with negotiated pricing)", { n: Number(p.quote) })}
          </span>
        </div>
      ))}
      <div style={{ color: "var(--ink-3)" }}>
        {t("按现在的人数估算，共 {n} 家正常运营的企业（不含 test / internal 标记）。", "Estimated from current headcounts across {n} active companies (excluding test / internal).", { n: Number(impact.orgs) || 0 })}
      </div>
    </div>
  );
}

export const localPart = (email: unknown): string => String(email ?? "").split("@")[0] ?? "";
export const EMAIL_SHAPE = /^[^@\s]+@[^@\s]+\.[^@\s]+$/;

export const card = { border: "1px solid var(--line)", borderRadius: 8, padding: 12, background: "var(--surface)" } as const;
export const pageStyle = { padding: 20, maxWidth: 1100 } as const;
export const h1 = { fontSize: 18, fontWeight: 600, margin: "0 0 12px" } as const;
export const h2 = { fontSize: 15, fontWeight: 600, margin: "16px 0 8px" } as const;
export const note = { fontSize: 13, color: "var(--ink-3)", margin: "4px 0 12px" } as const;

/** A button's busy flag and the runner of its action: a failure is told as a toast and leaves the form as it was. */
export function useBusy(): [boolean, (work: () => Promise<void>) => Promise<void>] {
  const [busy, setBusy] = useState(false);
  const run = useCallback(async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } catch (err) {
      toast(errorText(err), "err");
    } finally {
      setBusy(false);
    }
  }, []);
  return [busy, run];
}
