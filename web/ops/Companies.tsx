// Companies: the filtered list, a company's detail, and the edit, suspend and restore dialogs.
import { useCallback, useEffect, useState } from "react";
import { t } from "../shell/i18n";
import { useLatest } from "../shell/useLatest";
import { Button, ErrorState, LoadingBlock, Modal, Tag, errorText, fieldStyle, toast } from "../shell/ui";
import { OpsApi, type Json, type OperatorIdentity } from "./OpsApi";
import { RequestCard } from "./Approvals";
import { HealthTag, ORG_STATUS, OrgTags, PLANS, PlatformAuditRow, StatusTag, bytes, date, h1, h2, localPart, money, monthDay, note, pageStyle, planLabel, time, useBusy } from "./format";
import { go, type OpsRoute } from "./route";
import "./ops.css";

const HEALTH_BAD = new Set(["down", "stale"]);
// text-pairs
const SORTS: Array<[string, string, string]> = [
  ["created", "最新创建", "Newest"],
  ["active", "周活最多", "Most weekly active"],
  ["seats", "人数最多", "Most members"],
  ["msgs", "消息最多", "Most messages"],
  ["score", "最该跟进", "Most in need of follow-up"],
];

function ScoreTag({ score }: { score: unknown }) {
  if (!score || typeof score !== "object") return <>—</>;
  const s = score as Json;
  const p = (s.parts ?? {}) as Json;
  const v = (x: unknown) => (x === undefined || x === null ? "-" : String(x));
  return (
    <span title={t("活跃面 {b} · 趋势 {t} · AI {ai} · 最近活跃 {r}（{d} 天前）", "Breadth {b} · Trend {t} · AI {ai} · Recency {r} ({d} days ago)", { b: v(p.breadth), t: v(p.trend), ai: v(p.ai), r: v(p.recency), d: v(p.idle_days) })}>
      <Tag tone={String(s.tone ?? "gray")}>
        {String(s.label ?? "")}
        {s.label !== "沉睡" && ` ${String(s.score ?? "")}`}
      </Tag>
    </span>
  );
}

function Charge({ charge }: { charge: unknown }) {
  if (!charge || typeof charge !== "object") return <>—</>;
  const c = charge as Json;
  if (c.state === "free") return <span title={String(c.reason ?? "")}><Tag tone="green">{t("免费", "Free")}</Tag></span>;
  return <>{money(c.monthly)}{t("/月", "/mo")}</>;
}

export function CompanyList({ route }: { route: OpsRoute }) {
  const [f, setF] = useState(() => ({ q: route.query.q ?? "", status: route.query.status ?? "", plan: route.query.plan ?? "", tag: route.query.tag ?? "", health: route.query.health ?? "", sort: route.query.sort ?? "created" }));
  const { q, status, plan, tag, sort } = f;
  // Typing waits for a pause; the other filters ask at once.
  const { data, error, reload } = useLatest(() => OpsApi.orgs({ q, status, plan, tag, sort }), [q, status, plan, tag, sort], { delayMs: q ? 250 : 0 });
  const shown = (data?.orgs ?? []).filter((o) => (f.health === "bad" ? HEALTH_BAD.has(String(o.health)) : !f.health || o.health === f.health));
  const select = (key: keyof typeof f, label: string, options: Array<[string, string]>) => (
    <select aria-label={label} value={f[key]} onChange={(e) => setF({ ...f, [key]: e.target.value })} style={fieldStyle}>
      {options.map(([v, l]) => (
        <option key={v} value={v}>{l}</option>
      ))}
    </select>
  );
  return (
    <div data-ops-page="orgs" style={pageStyle}>
      <h1 style={h1}>{t("企业", "Companies")}</h1>
      <div style={{ display: "flex", gap: 8, flexWrap: "wrap", marginBottom: 12, alignItems: "center" }}>
        <input aria-label={t("搜索企业", "Search companies")} placeholder={t("名称、地址、成员邮箱", "Name, address, member email")} value={f.q} onChange={(e) => setF({ ...f, q: e.target.value })} style={{ ...fieldStyle, width: 220 }} />
        {select("status", t("状态", "Status"), [["", t("全部状态", "All statuses")], ...Object.entries(ORG_STATUS).filter(([k]) => k !== "deleted").map(([k, v]) => [k, t(v[1], v[2]) /* text-pairs */] as [string, string])])}
        {select("plan", t("套餐", "Plan"), [["", t("全部套餐", "All plans")], ...Object.entries(PLANS).map(([k, v]) => [k, t(...v) /* text-pairs */] as [string, string])])}
        {select("tag", t("标记", "Tag"), [["", t("全部标记", "All tags")], ["flagged", t("有风险标记", "Has risk flags")], ["test", t("测试", "Test")], ["internal", t("内部", "Internal")], ["vip", t("重点客户", "Key account")]])}
        {select("health", t("客户健康", "Customer health"), [["", t("全部健康状态", "All health states")], ["bad", t("异常（连不上 / 未上报）", "Abnormal (unreachable / not reporting)")], ["ok", t("正常", "Normal")]])}
        {select("sort", t("排序", "Sort"), SORTS.map(([k, zh, en]) => [k, t(zh, en) /* text-pairs */]))}
        {data && <span data-org-count style={{ fontSize: 13, color: "var(--ink-3)" }}>{t("{a} / {b} 家", "{a} / {b}", { a: shown.length, b: data.total })}</span>}
      </div>
      {error ? <ErrorState error={error as { status?: number }} onRetry={() => void reload()} /> : !data ? <LoadingBlock /> : shown.length === 0 ? (
        <p style={{ color: "var(--ink-3)" }}>{t("没有符合条件的企业", "No matching companies")}</p>
      ) : (
        <div style={{ overflowX: "auto" }}>
          <table style={{ minWidth: 960, width: "100%", borderCollapse: "collapse", fontSize: 13 }}>
            <thead>
              <tr style={{ textAlign: "left", color: "var(--ink-3)" }}>
                {[t("企业", "Companies"), t("状态", "Status"), t("套餐", "Plan"), t("收费", "Billing"), t("席位", "Seats"), t("周活", "Weekly active"), t("7 天消息", "Messages (7 d)"), t("7 天 AI", "AI (7 d)"), t("最近活跃", "Last active"), t("客户健康", "Customer health"), t("服务", "Service"), t("标记", "Tag"), t("创建｜时间", "Created")].map((h) => (
                  <th key={h} style={{ padding: "6px 8px", fontWeight: 500 }}>{h}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              {shown.map((o) => (
                <tr key={String(o.slug)} data-org-row={String(o.slug)} onClick={() => go("orgs", String(o.slug))} className="company-list-row">
                  <td style={{ padding: "6px 8px" }}>
                    <div style={{ fontWeight: 500 }}>{String(o.name)}</div>
                    <div style={{ color: "var(--ink-3)", fontSize: 12 }}>{String(o.slug)} · {String(o.owner_email ?? "")}</div>
                  </td>
                  <td><StatusTag status={o.status} /></td>
                  <td>{planLabel(o.plan)}</td>
                  <td><Charge charge={o.charge} /></td>
                  <td>{String(o.seats ?? 0)}/{o.seat_limit == null ? "∞" : String(o.seat_limit)}</td>
                  <td>{String(o.wau ?? 0)}</td>
                  <td>{String(o.msgs_7d ?? 0)}</td>
                  <td>{String(o.ai_7d ?? 0)}</td>
                  <td>{o.last_active_day ? monthDay(o.last_active_day) : "—"}</td>
                  <td><ScoreTag score={o.score} /></td>
                  <td><HealthTag health={o.health} /></td>
                  <td><OrgTags org={o} /></td>
                  <td>{date(o.created_at)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </div>
  );
}

function Sparkline({ values }: { values: number[] }) {
  const w = 160;
  const h = 28;
  const peak = Math.max(1, ...values);
  const step = values.length > 1 ? w / (values.length - 1) : w;
  const pts = values.map((v, i) => `${(i * step).toFixed(1)},${(h - (v / peak) * (h - 2) - 1).toFixed(1)}`);
  return (
    <svg width={w} height={h} viewBox={`0 0 ${w} ${h}`} aria-hidden>
      <polygon points={`0,${h} ${pts.join(" ")} ${w},${h}`} fill="var(--accent, #2563eb)" fillOpacity={0.12} />
      <polyline points={pts.join(" ")} fill="none" stroke="var(--accent, #2563eb)" strokeWidth={1.2} />
    </svg>
  );
}

// text-pairs
const ROLE: Record<string, [string, string]> = { owner: ["创建者", "Creator"], admin: ["管理员", "Admin"], member: ["成员", "Members"] };
// text-pairs
const VIA: Record<string, [string, string]> = { create: ["创建｜加入方式", "Created"], invite_link: ["邀请链接", "Invite link"], invite_email: ["邮箱邀请", "Email invite"], domain: ["同域名加入", "Same email domain"] };
// text-pairs
const STEPS: Record<string, [string, string]> = {
  render: ["生成服务器配置", "Generate server config"],
  start: ["启动专属服务器", "Start dedicated server"],
  ready: ["等待服务器就绪", "Wait for server"],
  bot: ["初始化管理机器人", "Initialize admin bot"],
  rooms: ["创建默认群", "Create default groups"],
  members: ["开通账号", "Create accounts"],
};
// text-pairs
const STEP_STATUS: Record<string, [string, string]> = { running: ["进行中", "In progress"], done: ["完成", "Done"], failed: ["失败", "Failed"] };
const pick = (table: Record<string, [string, string]>, k: unknown) => (table[String(k)] ? t(...table[String(k)]!) : String(k ?? "")); // text-pairs

export function CompanyDetail({ me, slug }: { me: OperatorIdentity; slug: string }) {
  const [org, setOrg] = useState<Json | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [dialog, setDialog] = useState<"edit" | "suspend" | "restore" | null>(null);
  const load = useCallback(async () => {
    setError(null);
    try {
      setOrg(await OpsApi.org(slug));
    } catch (err) {
      setError(err);
    }
  }, [slug]);
  useEffect(() => void load(), [load]);
  const back = <a href="#/ops/orgs">{t("‹ 企业列表", "‹ Companies")}</a>;
  if (error) return <div style={pageStyle}>{back}<ErrorState error={error as { status?: number }} onRetry={() => void load()} /></div>;
  if (!org) return <div style={pageStyle}>{back}<LoadingBlock /></div>;
  const perms = me.perms;
  const usage = Array.isArray(org.usage) ? (org.usage as Json[]) : [];
  const health = (org.health ?? {}) as Json;
  const score = (org.score ?? {}) as Json;
  const parts = (score.parts ?? {}) as Json;
  const charge = (org.charge ?? {}) as Json;
  const members = Array.isArray(org.members) ? (org.members as Json[]) : [];
  const row = (label: string, value: React.ReactNode) => (
    <div style={{ display: "contents" }}>
      <dt style={{ color: "var(--ink-3)" }}>{label}</dt>
      <dd style={{ margin: 0, overflowWrap: "anywhere" }}>{value}</dd>
    </div>
  );
  const retry = async () => {
    try {
      await OpsApi.action("retry_provision", { slug });
      toast(t("已重新开始开通", "Provisioning restarted"));
      await load();
    } catch (err) {
      toast(errorText(err), "err");
    }
  };
  return (
    <div data-ops-page="org" data-org={slug} style={pageStyle}>
      {back}
      <div style={{ display: "flex", gap: 8, alignItems: "center", flexWrap: "wrap", margin: "8px 0" }}>
        <h1 style={{ ...h1, margin: 0 }}>{String(org.name)}</h1>
        <StatusTag status={org.status} />
        <OrgTags org={org} />
        <span style={{ flex: 1 }} />
        {perms.includes("orgs") && <Button onClick={() => setDialog("edit")}>{t("套餐 / 席位 / 标签", "Plan / seats / tags")}</Button>}
        {perms.includes("suspend") && org.status === "active" && <Button kind="danger" onClick={() => setDialog("suspend")}>{t("暂停企业", "Suspend company")}</Button>}
        {perms.includes("suspend") && org.status === "suspended" && <Button onClick={() => setDialog("restore")}>{t("恢复企业", "Restore company")}</Button>}
        {perms.includes("provision") && org.status === "failed" && <Button onClick={() => void retry()}>{t("重新开通", "Re-provision")}</Button>}
      </div>
      {org.status === "suspended" && <p data-suspended style={{ color: "#b45309" }}>{t("已于 {time} 暂停：{reason}", "Suspended {time}: {reason}", { time: time(org.suspended_at), reason: String(org.suspend_reason ?? "") })}</p>}
      {org.status === "failed" && org.provision_error ? <p style={{ color: "var(--danger)" }}>{t("开通失败：{error}", "Provisioning failed: {error}", { error: String(org.provision_error) })}</p> : null}
      <h2 style={h2}>{t("基本信息", "Basic info")}</h2>
      <dl data-org-basics style={{ display: "grid", gridTemplateColumns: "auto 1fr", gap: "4px 16px", margin: 0, fontSize: 13 }}>
        {row(t("地址", "Address"), `${String(org.slug)} · ${String(org.server_name ?? "")}`)}
        {row(t("创建者", "Creator"), `${String(org.owner_name ?? "")} · ${String(org.owner_email ?? "")}`)}
        {row(t("创建时间", "Created at"), `${time(org.created_at)}${org.created_ip ? ` · ${String(org.created_ip)}` : ""}`)}
        {row(t("套餐", "Plan"), `${planLabel(org.plan)}${org.trial_ends_at ? ` · ${t("试用到 {date}", "Trial until {date}", { date: date(org.trial_ends_at) })}` : ""}`)}
        {row(t("席位", "Seats"), <span data-org-seats>{`${String(org.seats ?? 0)} / ${org.seat_limit == null ? t("不限", "No limit") : String(org.seat_limit)}`}</span>)}
        {row(t("客户健康", "Customer health"), <><ScoreTag score={org.score} />{score.label !== "沉睡" && ` ${t("{n} 分", "{n} pts", { n: String(score.score ?? "") })}`} · {t("活跃面 {b}/40 · 趋势 {t}/20 · AI {ai}/20 · 最近活跃 {r}/20", "Breadth {b}/40 · Trend {t}/20 · AI {ai}/20 · Recency {r}/20", { b: String(parts.breadth ?? "-"), t: String(parts.trend ?? "-"), ai: String(parts.ai ?? "-"), r: String(parts.recency ?? "-") })}</>)}
        {row(t("收费", "Billing"), `${charge.state === "free" ? t("免费", "Free") : t("应收 {amount}/月", "Due {amount}/mo", { amount: money(charge.monthly) })}${charge.reason ? ` · ${String(charge.reason)}` : ""}`)}
        {row(t("企业认证", "Verification"), org.verified_at ? `${String(org.verified_name || t("已认证", "Verified"))}（${date(org.verified_at)}）` : t("未认证", "Not verified"))}
        {org.note ? row(t("运营备注", "Ops notes"), <span style={{ whiteSpace: "pre-wrap" }}>{String(org.note)}</span>) : null}
      </dl>
      <h2 style={h2}>{t("近 60 天用量", "Usage, last 60 days")}</h2>
      <div style={{ display: "flex", gap: 24, flexWrap: "wrap", fontSize: 13 }}>
        {[
          [t("活跃人数", "Active people"), usage.map((u) => Number(u.active) || 0), org.wau, t("周活", "Weekly active")],
          [t("消息", "Messages"), usage.map((u) => (Number(u.msgs) || 0) + (Number(u.ai_msgs) || 0)), org.msgs_7d, t("7 天", "7 days")],
          [t("AI 次数", "AI calls"), usage.map((u) => Number(u.ai_actions) || 0), org.ai_7d, t("7 天", "7 days")],
        ].map(([label, values, total, unit]) => (
          <div key={String(label)}>
            <div>{String(label)} · {String(total ?? 0)} {String(unit)}</div>
            <Sparkline values={values as number[]} />
          </div>
        ))}
        <div>{t("存储", "Storage")} {bytes(org.storage_bytes)}</div>
        <div>{t("最近活跃", "Last active")} {org.last_active_day ? String(org.last_active_day) : "—"}</div>
      </div>
      <h2 style={h2}>{t("服务健康", "Service health")}</h2>
      <dl style={{ display: "grid", gridTemplateColumns: "auto 1fr", gap: "4px 16px", margin: 0, fontSize: 13 }}>
        {row(t("状态", "Status"), <HealthTag health={health.state} />)}
        {row(t("响应", "Response"), `${String(health.ms ?? "—")} ms · ${t("{time} 检测", "Checked {time}", { time: time(health.checked_at) })}`)}
        {health.error ? row(t("错误", "Errors"), String(health.error)) : null}
        {row(t("最近上报", "Last report"), time(health.reported_at))}
        {row(t("网关版本", "Gateway version"), String(health.gateway_version ?? "—"))}
        {row(t("开通完成", "Provisioned"), time(org.provisioned_at))}
        {row(t("占用", "Resources"), `${t("内存", "Memory")} ${bytes(health.mem_bytes)}${health.mem_limit ? ` / ${bytes(health.mem_limit)}` : ""} · CPU ${String(health.cpu_pct ?? 0)}% · ${t("磁盘", "Disk")} ${bytes(health.disk_bytes)}`)}
        {row(t("客户端", "Clients"), Object.entries((health.clients ?? {}) as Record<string, number>).map(([k, n]) => `${k} × ${n}`).join("，") || "—")}
      </dl>
      <h2 style={h2}>{t("成员（{n}）", "Members ({n})", { n: members.length })}</h2>
      <p style={note}>{t("平台只看名单与角色，看不到聊天内容", "The platform sees only the roster and roles, never chat content")}</p>
      <table style={{ width: "100%", borderCollapse: "collapse", fontSize: 13 }}>
        <thead>
          <tr style={{ textAlign: "left", color: "var(--ink-3)" }}>
            {[t("成员", "Members"), t("角色", "Role"), t("状态", "Status"), t("加入方式", "Joined via"), t("加入｜时间", "Joined"), t("最后登录", "Last sign-in")].map((h) => <th key={h} style={{ fontWeight: 500 }}>{h}</th>)}
          </tr>
        </thead>
        <tbody>
          {members.map((m) => (
            <tr key={String(m.email)} style={{ borderTop: "1px solid var(--line)" }}>
              <td>{String(m.name || localPart(m.email))} <span style={{ color: "var(--ink-3)" }}>{String(m.email)}</span></td>
              <td>{pick(ROLE, m.role)}</td>
              <td>{m.status === "active" ? <Tag tone="green">{t("在用", "Active")}</Tag> : t("已停用", "Deactivated")}</td>
              <td>{pick(VIA, m.via)}</td>
              <td>{date(m.joined_at)}</td>
              <td>{time(m.last_login_at)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <h2 style={h2}>{t("申请记录", "Requests")}</h2>
      {Array.isArray(org.requests) && org.requests.length ? (
        <div className="company-detail-requests">{(org.requests as Json[]).map((q) => <RequestCard key={String(q.id)} request={q} me={me} compact onDone={() => void load()} />)}</div>
      ) : <p style={note}>{t("没有申请", "No requests")}</p>}
      <h2 style={h2}>{t("开通日志", "Provisioning log")}</h2>
      {(Array.isArray(org.steps) ? (org.steps as Json[]) : []).map((s, i) => (
        <div key={i} style={{ display: "flex", gap: 8, alignItems: "center", fontSize: 13 }}>
          <span style={{ width: 8, height: 8, borderRadius: 4, background: s.status === "done" ? "#059669" : s.status === "failed" ? "var(--danger)" : "var(--ink-3)" }} />
          <span>{pick(STEPS, s.step)}</span>
          <span style={{ color: "var(--ink-3)" }}>{pick(STEP_STATUS, s.status)}</span>
          {s.at ? <span>{time(s.at)}</span> : null}
          {s.error ? <span style={{ color: "var(--danger)" }}>{String(s.error)}</span> : null}
        </div>
      ))}
      <h2 style={h2}>{t("平台操作记录", "Platform actions")}</h2>
      {Array.isArray(org.platform_audit) && org.platform_audit.length ? (org.platform_audit as Json[]).map((a) => <PlatformAuditRow key={String(a.id)} row={a} />) : <p style={note}>{t("运营还没动过这家企业", "Ops hasn’t touched this company yet")}</p>}
      <h2 style={h2}>{t("企业内审计（管理员操作）", "In-company audit (admin actions)")}</h2>
      {Array.isArray(org.org_audit) && org.org_audit.length ? (org.org_audit as Json[]).map((a, i) => (
        <div key={i} style={{ fontSize: 13 }}>{time(a.at)} {String(a.action ?? "")}{a.target ? ` · ${String(a.target)}` : ""} {String(a.actor || t("系统", "System"))}</div>
      )) : <p style={note}>{t("没有记录", "No records")}</p>}
      {dialog === "edit" && <EditDialog org={org} onClose={() => setDialog(null)} onSaved={() => (setDialog(null), void load())} />}
      {dialog === "suspend" && <SuspendDialog org={org} onClose={() => setDialog(null)} onDone={() => (setDialog(null), void load())} />}
      {dialog === "restore" && <RestoreDialog org={org} onClose={() => setDialog(null)} onDone={() => (setDialog(null), void load())} />}
    </div>
  );
}

type OverrideKind = "" | "free_forever" | "free_until" | "discount";

export const splitTags = (text: string): string[] => text.split(/[,，\s]+/).map((s) => s.trim()).filter(Boolean);

/** What the edit dialog sends: only the fields that differ, or null when nothing does. */
export function editChanges(org: Json, form: { plan: string; seatLimit: string; trialDays: string; tags: string; note: string; kind: OverrideKind; reason: string; until: string; pct: string }): Json | null {
  const body: Json = { slug: org.slug };
  if (form.plan !== org.plan) body.plan = form.plan;
  const limit = form.seatLimit === "" ? null : Number(form.seatLimit);
  if (limit !== (org.seat_limit ?? null)) body.seat_limit = limit;
  if (form.trialDays !== "") body.trial_days = Number(form.trialDays);
  const tags = splitTags(form.tags);
  const had = Array.isArray(org.tags) ? (org.tags as string[]) : [];
  if (tags.join("\n") !== had.join("\n")) body.tags = tags;
  if (form.note !== String(org.note ?? "")) body.note = form.note;
  const override =
    form.kind === "" ? null : form.kind === "free_forever" ? { type: "free_forever", note: form.reason } : form.kind === "free_until" ? { type: "free_until", until: form.until } : { type: "discount", pct: Number(form.pct) || 0 };
  if (JSON.stringify(override) !== JSON.stringify(org.billing_override ?? null)) body.billing_override = override;
  return Object.keys(body).length > 1 ? body : null;
}

function EditDialog({ org, onClose, onSaved }: { org: Json; onClose: () => void; onSaved: () => void }) {
  const o = (org.billing_override ?? null) as Json | null;
  const [form, setForm] = useState({
    plan: String(org.plan ?? "free"),
    seatLimit: org.seat_limit == null ? "" : String(org.seat_limit),
    trialDays: "",
    tags: (Array.isArray(org.tags) ? (org.tags as string[]) : []).join(", "),
    note: String(org.note ?? ""),
    kind: (o ? String(o.type) : "") as OverrideKind,
    reason: o?.type === "free_forever" ? String(o.note ?? "") : "",
    until: o?.type === "free_until" ? String(o.until ?? "") : "",
    pct: o?.type === "discount" ? String(o.pct ?? "") : "",
  });
  const [busy, run] = useBusy();
  const set = (patch: Partial<typeof form>) => setForm((f) => ({ ...f, ...patch }));
  const digits = (v: string, max?: number) => v.replace(/\D/g, "").slice(0, max);
  const blocked = form.kind === "free_until" && !form.until;
  const save = () => {
    const body = editChanges(org, form);
    if (!body) return onClose();
    return run(async () => {
      await OpsApi.action("update_org", body);
      toast(t("已保存", "Saved"));
      onSaved();
    });
  };
  const field = (label: string, hint: string | null, input: React.ReactNode) => (
    <label style={{ display: "block", marginBottom: 10 }}>
      <div style={{ fontWeight: 500 }}>{label}</div>
      {input}
      {hint && <div style={note}>{hint}</div>}
    </label>
  );
  return (
    <Modal
      title={t("修改「{name}」", "Edit “{name}”", { name: String(org.name) })}
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>{t("取消", "Cancel")}</Button>
          <Button kind="primary" busy={busy} disabled={blocked} onClick={() => void save()}>{t("保存", "Save")}</Button>
        </>
      }
    >
      {field(t("收费特批", "Billing exception"), t("优先于收费规则；还没接收款，只影响估算和企业看到的说明", "Takes priority over billing rules; payments aren’t live yet, so it only affects estimates and what the company sees"), (
        <div style={{ display: "flex", gap: 6, flexWrap: "wrap", alignItems: "center" }}>
          <select aria-label={t("收费特批", "Billing exception")} value={form.kind} onChange={(e) => set({ kind: e.target.value as OverrideKind })} style={fieldStyle}>
            <option value="">{t("按收费规则", "Follow billing rules")}</option>
            <option value="free_forever">{t("永久免费", "Free forever")}</option>
            <option value="free_until">{t("免费到某天", "Free until a date")}</option>
            <option value="discount">{t("打折", "Discount")}</option>
          </select>
          {form.kind === "free_forever" && <input aria-label={t("原因（选填，如：种子客户）", "Reason (optional, e.g. seed customer)")} placeholder={t("原因（选填，如：种子客户）", "Reason (optional, e.g. seed customer)")} value={form.reason} onChange={(e) => set({ reason: e.target.value })} style={fieldStyle} />}
          {form.kind === "free_until" && <input type="date" aria-label={t("免费到某天", "Free until a date")} value={form.until} onChange={(e) => set({ until: e.target.value })} style={fieldStyle} />}
          {form.kind === "discount" && <input aria-label={t("减免 %", "Discount %")} placeholder={t("减免 %", "Discount %")} inputMode="numeric" value={form.pct} onChange={(e) => set({ pct: digits(e.target.value, 2) })} style={{ ...fieldStyle, width: 80 }} />}
        </div>
      ))}
      {field(t("套餐", "Plan"), t("计费尚未接入：这里改的是企业能用的权益，不会扣款", "Billing isn’t connected: this changes what the company can use and doesn’t charge anything"), (
        <select aria-label={t("套餐", "Plan")} value={form.plan} onChange={(e) => set({ plan: e.target.value })} style={fieldStyle}>
          {Object.entries(PLANS).map(([k, v]) => <option key={k} value={k}>{t(...v) /* text-pairs */}</option>)}
        </select>
      ))}
      {field(t("席位上限", "Seat limit"), t("现在 {n} 人在用；留空 = 按收费规则（免费阶段的人数上限，默认不限）", "{n} in use now; empty = follow billing rules (free-tier member limit, unlimited by default)", { n: String(org.seats ?? 0) }), (
        <input aria-label={t("席位上限", "Seat limit")} placeholder={t("按套餐", "Follow plan")} inputMode="numeric" value={form.seatLimit} onChange={(e) => set({ seatLimit: digits(e.target.value) })} style={fieldStyle} />
      ))}
      {field(t("试用天数", "Trial days"), t("从现在起算；填 0 取消试用，留空不改", "Counted from now; 0 cancels the trial, empty leaves it unchanged"), (
        <input aria-label={t("试用天数", "Trial days")} placeholder={t("不改", "Don’t change")} inputMode="numeric" value={form.trialDays} onChange={(e) => set({ trialDays: digits(e.target.value) })} style={fieldStyle} />
      ))}
      {field(t("标签", "Tags"), t("逗号分隔。test / internal 的企业默认不计入总览数据；vip = 重点客户", "Comma-separated. test / internal companies are excluded from overview data by default; vip = key account"), (
        <input aria-label={t("标签", "Tags")} placeholder={t("例如：vip, 教育行业", "e.g. vip, education")} value={form.tags} onChange={(e) => set({ tags: e.target.value })} style={{ ...fieldStyle, width: "100%" }} />
      ))}
      {field(t("运营备注", "Ops notes"), t("只有平台运营能看到", "Only platform ops can see this"), (
        <textarea aria-label={t("运营备注", "Ops notes")} rows={3} value={form.note} onChange={(e) => set({ note: e.target.value })} style={{ ...fieldStyle, width: "100%", height: "auto" }} />
      ))}
    </Modal>
  );
}

function SuspendDialog({ org, onClose, onDone }: { org: Json; onClose: () => void; onDone: () => void }) {
  const [reason, setReason] = useState("");
  const [typed, setTyped] = useState("");
  const [busy, run] = useBusy();
  const slug = String(org.slug);
  const submit = () =>
    run(async () => {
      await OpsApi.action("suspend_org", { slug, reason: reason.trim() });
      toast(t("已暂停", "Suspended"));
      onDone();
    });
  const label = t("输入企业地址「{slug}」确认", "Type the company address “{slug}” to confirm", { slug });
  return (
    <Modal
      title={t("暂停「{name}」", "Suspend “{name}”", { name: String(org.name) })}
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>{t("取消", "Cancel")}</Button>
          <Button kind="danger" busy={busy} disabled={!reason.trim() || typed !== slug} onClick={() => void submit()}>{t("暂停企业", "Suspend company")}</Button>
        </>
      }
    >
      <p className="suspend-dialog-warning">{t("暂停后这家企业的 {n} 位成员立即无法使用（聊天、网盘、AI 接入全部停止）。数据保留，恢复后原样可用。", "Once suspended, this company’s {n} members immediately lose access (chat, Drive and AI access all stop). Data is kept and works as before after restoring.", { n: String(org.seats ?? 0) })}</p>
      <label style={{ display: "block", marginBottom: 10 }}>
        <div>{t("暂停原因", "Suspension reason")}</div>
        <textarea aria-label={t("暂停原因", "Suspension reason")} rows={2} placeholder={t("例如：违反使用条款 · 发送垃圾信息", "e.g. Terms of use violation · spam")} value={reason} onChange={(e) => setReason(e.target.value)} style={{ ...fieldStyle, width: "100%", height: "auto" }} />
        <div style={note}>{t("记录在平台操作记录里", "Recorded in platform actions")}</div>
      </label>
      <label style={{ display: "block" }}>
        <div>{label}</div>
        <input aria-label={label} value={typed} onChange={(e) => setTyped(e.target.value.trim())} style={fieldStyle} />
      </label>
    </Modal>
  );
}

function RestoreDialog({ org, onClose, onDone }: { org: Json; onClose: () => void; onDone: () => void }) {
  const [busy, run] = useBusy();
  const submit = () =>
    run(async () => {
      await OpsApi.action("resume_org", { slug: org.slug });
      toast(t("已恢复", "Restored"));
      onDone();
    });
  return (
    <Modal
      title={t("恢复「{name}」", "Restore “{name}”", { name: String(org.name) })}
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>{t("取消", "Cancel")}</Button>
          <Button kind="primary" busy={busy} onClick={() => void submit()}>{t("恢复", "Restore")}</Button>
        </>
      }
    >
      <p style={{ marginTop: 0 }}>{t("恢复后启动这家企业的服务，大约需要半分钟到一分钟。暂停原因：{reason}", "Restoring starts this company’s services, which takes about 30 seconds to a minute. Suspension reason: {reason}", { reason: String(org.suspend_reason || "—") })}</p>
    </Modal>
  );
}
