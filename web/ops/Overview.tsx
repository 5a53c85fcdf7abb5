// The platform overview: tiles, daily charts, funnel, activity, resources, features, versions, plans.
import { useCallback, useEffect, useState } from "react";
import { t } from "../shell/i18n";
import { useLatest } from "../shell/useLatest";
import { fixed } from "../shell/uiFormat";
import { Button, ErrorState, LoadingBlock, errorText, fieldStyle, toast } from "../shell/ui";
import { OpsApi, type Json, type OperatorIdentity } from "./OpsApi";
import { LevelTag, PricingImpactList, bytes, card, count, h2, monthDay, note, orgHref, pageStyle, planLabel, platformLabel, time } from "./format";
import { go } from "./route";
import "./ops.css";

const INCLUDE_KEY = "qevo.ops.includeTest";
const readInclude = () => {
  try {
    return localStorage.getItem(INCLUDE_KEY) === "1";
  } catch {
    return false;
  }
};

const W = 600;
const H = 120;

/** One daily bar chart: each day a slot of 600 / days, its bar 70 % of that. */
export function DailyChart({ series, unit }: { series: Array<{ day: string; v: number }>; unit: string }) {
  const [hover, setHover] = useState<number | null>(null);
  const peak = Math.max(0, ...series.map((s) => s.v));
  const total = series.reduce((n, s) => n + s.v, 0);
  const slot = W / Math.max(1, series.length);
  const bar = slot * 0.7;
  const hovered = hover === null ? null : series[hover];
  const mid = series[Math.floor(series.length / 2)];
  return (
    <div style={{ maxWidth: W }}>
      <div style={{ fontSize: 12, color: "var(--ink-2)" }}>
        {hovered ? `${monthDay(hovered.day)} ${count(hovered.v)}${unit}` : `${t("合计", "Total")} ${count(total)}${unit} · ${t("峰值", "Peak")} ${count(peak)}`}
      </div>
      <svg role="img" aria-label={t("每日趋势，合计 {n}", "Daily trend, total {n}", { n: count(total) })} viewBox={`0 0 ${W} ${H + 18}`} width="100%" onMouseLeave={() => setHover(null)}>
        {series.map((s, i) =>
          s.v > 0 ? (
            <rect
              key={s.day}
              data-bar={s.day}
              x={i * slot + (slot - bar) / 2}
              y={H - Math.max(2, (s.v / Math.max(1, peak)) * (H - 4))}
              width={bar}
              height={Math.max(2, (s.v / Math.max(1, peak)) * (H - 4))}
              rx={Math.min(3, bar * 0.2)}
              fill="var(--accent, #2563eb)"
              opacity={hover === null || hover === i ? 0.9 : 0.35}
              onMouseEnter={() => setHover(i)}
            />
          ) : (
            <rect key={s.day} x={i * slot} y={0} width={slot} height={H} fill="transparent" onMouseEnter={() => setHover(i)} />
          ),
        )}
        {series.length > 0 && (
          <g fontSize={11} fill="var(--ink-3)">
            <text x={0} y={H + 14}>{monthDay(series[0]!.day)}</text>
            <text x={W / 2} y={H + 14} textAnchor="middle">{monthDay(mid!.day)}</text>
            <text x={W} y={H + 14} textAnchor="end">{monthDay(series[series.length - 1]!.day)}</text>
          </g>
        )}
      </svg>
    </div>
  );
}

// text-pairs
const FEATURES: Record<string, [string, string]> = {
  ai_feed: ["AI 动态", "AI activity"], contacts: ["通讯录", "Contacts"], drive: ["网盘", "Drive"], favorites: ["收藏", "Favorites"], admin: ["管理后台", "Admin console"], ai_settings: ["AI 助理设置", "AI assistant settings"], work: ["工作台首页", "Workplace home"], work_approval: ["审批", "Approvals"], work_review: ["季度复盘", "Quarterly review"], work_sites: ["站点", "Sites"], call_voice: ["发起语音", "Start voice call"], call_video: ["发起视频", "Start video call"], call_answer: ["接听通话", "Answer call"], quick_switch: ["快速跳转 ⌘K", "Quick jump ⌘K"],
};

function AlertsBar({ me }: { me: OperatorIdentity }) {
  const [alerts, setAlerts] = useState<Json[]>([]);
  const load = useCallback(() => OpsApi.alerts().then((r) => setAlerts(r.alerts), () => setAlerts([])), []);
  useEffect(() => void load(), [load]);
  if (!alerts.length) return null;
  const open = (a: Json) => (a.kind === "client_error" ? go("errors") : a.kind === "feedback" ? go("feedback") : a.target ? go("orgs", String(a.target)) : undefined);
  const ack = async (id: unknown) => {
    try {
      await OpsApi.action("ack_alert", { id });
      await load();
    } catch (err) {
      toast(errorText(err), "err");
    }
  };
  return (
    <section data-alerts style={{ ...card, marginBottom: 12, borderColor: "#f59e0b" }}>
      <strong>{t("未恢复的告警", "Unresolved alerts")} · {alerts.length}</strong>
      {alerts.slice(0, 8).map((a) => (
        <div key={String(a.id)} style={{ display: "flex", gap: 8, alignItems: "center", fontSize: 13, marginTop: 4 }}>
          <LevelTag level={a.level} />
          <button type="button" onClick={() => open(a)} className="alerts-bar-button">{String(a.title)}</button>
          <span data-alert-time style={{ color: "var(--ink-3)", flex: 1 }} title={a.ack_by ? t("{name} 确认于 {time}", "Acknowledged by {name} {time}", { name: String(a.ack_by), time: time(a.ack_at) }) : undefined}>
            {time(a.opened_at)}
            {a.ack_by ? t(" · 已确认", " · acknowledged") : ""}
          </span>
          {!a.ack_by && a.level !== "info" && me.perms.includes("watch") && <Button size="sm" onClick={() => void ack(a.id)}>{t("知道了", "Got it")}</Button>}
        </div>
      ))}
    </section>
  );
}

function Bar({ pct, red = false, opacity = 1 }: { pct: number; red?: boolean; opacity?: number }) {
  return (
    <div style={{ height: 8, background: "var(--panel)", borderRadius: 4, overflow: "hidden", flex: 1 }}>
      <div style={{ width: `${Math.min(100, pct)}%`, height: "100%", background: red ? "var(--danger)" : "var(--accent, #2563eb)", opacity }} />
    </div>
  );
}

export function OverviewPage({ me }: { me: OperatorIdentity }) {
  const [days, setDays] = useState(30);
  const [include, setInclude] = useState(readInclude);
  const { data, error, reload: load } = useLatest(() => OpsApi.overview(days, include), [days, include]);
  const toggleInclude = (v: boolean) => {
    setInclude(v);
    try {
      localStorage.setItem(INCLUDE_KEY, v ? "1" : "0");
    } catch {
      // the page still follows the choice
    }
  };
  const k = ((data?.kpi ?? {}) as Record<string, number>);
  const wau = Number(k.wau) || 0;
  const mau = Number(k.mau) || 0;
  const tiles: Array<{ label: string; value: string; sub: string; color?: string; click?: () => void }> = [
    { label: t("活跃企业", "Active companies"), value: count(k.orgs_active), sub: t("7 天新增 {n}", "+{n} in 7 days", { n: count(k.orgs_new_7d) }), click: () => go("orgs") },
    { label: t("成员", "Members"), value: count(k.members), sub: t("7 天新增 {n}", "+{n} in 7 days", { n: count(k.members_new_7d) }) },
    { label: t("日活 / 周活", "DAU / WAU"), value: `${count(k.dau)} / ${count(wau)}`, sub: t("月活 {n}", "MAU {n}", { n: count(mau) }) + (mau > 0 ? ` · ${t("黏性 {n}%", "Stickiness {n}%", { n: Math.round((Number(k.dau) / mau) * 100) })}` : "") },
    { label: t("7 天消息", "Messages (7 d)"), value: count(k.msgs_7d), sub: wau ? t("人均 {n} 条", "{n} per person", { n: Math.round(Number(k.msgs_7d) / wau) }) : "—" },
    { label: t("7 天 AI 次数", "AI calls (7 d)"), value: count(k.ai_7d), sub: wau ? t("人均 {n} 次", "{n} per person", { n: fixed(Number(k.ai_7d) / wau, 1) }) : t("大模型替人办的事", "Work done by models for people"), color: "#6d28d9" },
    { label: t("付费企业", "Paying companies"), value: count(k.paid_orgs), sub: t("付费席位 {n}", "{n} paid seats", { n: count(k.paid_seats) }) },
    { label: t("存储", "Storage"), value: bytes(k.storage_bytes), sub: t("各企业网盘与聊天文件", "Drive and chat files across companies") },
    { label: t("待审批", "Pending approvals"), value: String(k.pending_requests ?? 0), sub: t("提升席位、认证、风险复核", "Seat increases, verification, risk reviews"), color: Number(k.pending_requests) > 0 ? "#b45309" : undefined, click: () => go("requests") },
    { label: t("异常企业", "Abnormal companies"), value: String(k.unhealthy ?? 0), sub: t("服务连不上或停止上报", "Service unreachable or not reporting"), color: Number(k.unhealthy) > 0 ? "var(--danger)" : undefined, click: () => go("orgs", undefined, { health: "bad" }) },
    { label: t("开通失败", "Provisioning failed"), value: String(k.orgs_failed ?? 0), sub: t("可在企业详情重试", "Retry from company details"), color: Number(k.orgs_failed) > 0 ? "#b45309" : undefined, click: () => go("orgs", undefined, { status: "failed" }) },
    { label: t("已暂停", "Suspended"), value: String(k.orgs_suspended ?? 0), sub: t("运营手动暂停", "Suspended manually by ops"), click: () => go("orgs", undefined, { status: "suspended" }) },
  ];
  const series = (data?.series ?? {}) as Record<string, Array<{ day: string; v: number }>>;
  // Units are counter words: languages without counters show the number alone.
  const charts: Array<[string, string, string]> = [
    ["new_orgs", t("新增企业", "New companies"), t(" 家", "")],
    ["new_members", t("新增成员", "New members"), t(" 人", "")],
    ["dau", t("日活（每天有人打开客户端的人数）", "Daily active (people opening the app each day)"), t(" 人", "")],
    ["msgs", t("消息量", "Messages"), t(" 条", "")],
    ["ai", t("AI 次数（各家大模型经 MCP 读、发、办事）", "AI calls (models reading, sending and acting via MCP)"), t(" 次", "")],
  ];
  const funnel = Array.isArray(data?.funnel) ? (data!.funnel as Json[]) : [];
  const first = Number(funnel[0]?.n) || 0;
  const cap = (data?.capacity ?? {}) as Json;
  const host = (cap.host ?? null) as Json | null;
  const features = (Array.isArray(data?.features) ? (data!.features as Json[]) : []).slice(0, 14);
  const plans = [...(Array.isArray(data?.plans) ? (data!.plans as Json[]) : [])].sort((a, b) => Number(b.n) - Number(a.n));
  const planTotal = plans.reduce((n, p) => n + (Number(p.n) || 0), 0);
  return (
    <div data-ops-page="overview" style={pageStyle}>
      <div style={{ display: "flex", gap: 12, alignItems: "center", flexWrap: "wrap", marginBottom: 12 }}>
        <h1 style={{ fontSize: 18, margin: 0 }}>{t("平台总览", "Platform overview")}</h1>
        {data && <span className="hint-text">{t("按 {tz} 切日 · 更新于 {time}", "Days split by {tz} · Updated {time}", { tz: String(data.timezone ?? ""), time: time(data.generated_at) })}</span>}
        <span style={{ flex: 1 }} />
        <select aria-label={t("统计天数", "Days")} value={days} onChange={(e) => setDays(Number(e.target.value))} style={fieldStyle}>
          <option value={14}>{t("近 14 天", "Last 14 days")}</option>
          <option value={30}>{t("近 30 天", "Last 30 days")}</option>
          <option value={90}>{t("近 90 天", "Last 90 days")}</option>
        </select>
        <label style={{ fontSize: 13 }}><input type="checkbox" checked={include} onChange={(e) => toggleInclude(e.target.checked)} /> {t("包含测试 / 内部企业", "Include test / internal companies")}</label>
      </div>
      <AlertsBar me={me} />
      {error ? <ErrorState error={error as { status?: number }} onRetry={() => void load()} /> : !data ? <LoadingBlock /> : (
        <>
          <div style={{ display: "grid", gridTemplateColumns: "repeat(auto-fill, minmax(170px, 1fr))", gap: 8 }}>
            {tiles.map((tile) => (
              <div key={tile.label} data-tile={tile.label} onClick={tile.click} style={{ ...card, cursor: tile.click ? "pointer" : undefined }}>
                <div style={{ fontSize: 12, color: "var(--ink-3)" }}>{tile.label}</div>
                <div style={{ fontSize: 22, fontWeight: 600, color: tile.color }}>{tile.value}</div>
                <div style={{ fontSize: 12, color: "var(--ink-3)" }}>{tile.sub}</div>
              </div>
            ))}
          </div>
          {charts.map(([key, label, unit]) => (
            <section key={key} style={{ marginTop: 12 }}>
              <h2 style={h2}>{label}</h2>
              <DailyChart series={series[key] ?? []} unit={unit} />
            </section>
          ))}
          <h2 style={h2}>{t("激活漏斗（近 {n} 天新开的企业）", "Activation funnel (companies opened in the last {n} days)", { n: days })}</h2>
          {funnel.map((s, i) => {
            const n = Number(s.n) || 0;
            const pct = first > 0 ? Math.round((n / first) * 100) : 0;
            return (
              <div key={i} style={{ display: "flex", gap: 8, alignItems: "center", fontSize: 13 }}>
                <span style={{ width: 120 }}>{String(s.step)}</span>
                <span style={{ width: 80 }}>{n}{i > 0 && first > 0 ? ` · ${pct}%` : ""}</span>
                {first > 0 && <Bar pct={n > 0 ? Math.max(2, pct) : 0} opacity={Math.max(0.1, 1 - i * 0.18)} />}
              </div>
            );
          })}
          <p style={note}>{t("第二步最关键：开通后没邀请到同事的企业基本不会留下来。", "Step two matters most: companies that don’t invite colleagues after setup rarely stick around.")}</p>
          <h2 style={h2}>{t("活跃 Top 10（近 7 天）", "Most active (last 7 days)")}</h2>
          {Array.isArray(data.top) && data.top.length ? (data.top as Json[]).map((o, i) => (
            <div key={String(o.slug)} style={{ fontSize: 13 }}>{i + 1}. <a href={orgHref(String(o.slug))}>{String(o.name)}</a> {t("{a} 人次 · {m} 条", "{a} person-days · {m} messages", { a: count(o.active_7d), m: count(o.msgs_7d) })}</div>
          )) : <p style={note}>{t("还没有用量数据", "No usage data yet")}</p>}
          <h2 style={h2}>{t("活跃下滑（近 7 天比前 7 天少一半以上）", "Declining activity (last 7 days less than half of the previous 7)")}</h2>
          {Array.isArray(data.risky) && data.risky.length ? (data.risky as Json[]).map((o) => (
            <div key={String(o.slug)} style={{ fontSize: 13 }}><a href={orgHref(String(o.slug))}>{String(o.name)}</a> {String(o.active_prev_7d)} → <span style={{ color: "var(--danger)" }}>{String(o.active_7d)}</span></div>
          )) : <p style={note}>{t("没有明显下滑的企业", "No companies with a clear decline")}</p>}
          <h2 style={h2}>{t("服务器资源", "Server resources")}</h2>
          {host ? (
            <div style={{ fontSize: 13, display: "flex", flexDirection: "column", gap: 4 }}>
              <span>{t("{time} 采集", "Collected {time}", { time: time(host.at) })}</span>
              {([[t("内存", "Memory"), cap.mem_bytes, host.mem_total], [t("磁盘（企业数据）", "Disk (company data)"), cap.disk_bytes, host.disk_total]] as Array<[string, unknown, unknown]>).map(([label, used, total]) => {
                const pct = Number(total) ? (Number(used) / Number(total)) * 100 : 0;
                return <div key={label} className="overview-page-bar-row"><span style={{ width: 120 }}>{label}</span><Bar pct={pct} red={pct > 80} /><span>{bytes(used)} / {bytes(total)}</span></div>;
              })}
            </div>
          ) : <p style={note}>{t("还没采集到（控制面启动 20 秒后开始，每 5 分钟一次）", "Not collected yet (starts 20 seconds after the control plane starts, every 5 minutes)")}</p>}
          <h2 style={h2}>{t("功能使用（近 7 天）", "Feature usage (last 7 days)")} <span className="overview-page-hint">{t("人·天 / 昨天人数", "People·days / yesterday’s people")}</span></h2>
          {features.length ? features.map((f) => (
            <div key={String(f.feature)} style={{ display: "flex", gap: 8, alignItems: "center", fontSize: 13 }}>
              <span style={{ width: 140 }}>{FEATURES[String(f.feature)] ? t(...FEATURES[String(f.feature)]!) /* text-pairs */ : String(f.feature)}</span>
              <Bar pct={(Number(f.person_days) / Math.max(1, Number(features[0]!.person_days))) * 100} />
              <span>{String(f.person_days)} / {String(f.yesterday)}</span>
            </div>
          )) : <p style={note}>{t("还没有数据（0.4.8 起客户端打开功能区时上报）", "No data yet (clients report when opening features since 0.4.8)")}</p>}
          <h2 style={h2}>{t("客户端版本（近两周各企业最近一天）", "Client versions (each company’s latest day over the last two weeks)")}</h2>
          {Array.isArray(data.clients) && data.clients.length ? (data.clients as Json[]).map((c, i) => (
            <div key={i} style={{ fontSize: 13 }}>{platformLabel(c.platform)} {String(c.version)} {t("{n} 人", "{n} people", { n: String(c.n) })}</div>
          )) : <p style={note}>{t("还没有上报（0.4.4 起客户端启动时上报）", "Not reported yet (clients report on launch since 0.4.4)")}</p>}
          <h2 style={h2}>{t("套餐分布", "Plans")}</h2>
          {plans.length ? plans.map((p) => (
            <div key={String(p.plan)} style={{ display: "flex", gap: 8, alignItems: "center", fontSize: 13 }}>
              <span style={{ width: 80 }}>{planLabel(p.plan)}</span>
              <Bar pct={planTotal ? (Number(p.n) / planTotal) * 100 : 0} />
              <span>{String(p.n)}</span>
            </div>
          )) : <p style={note}>{t("还没有企业", "No companies yet")}</p>}
          <h2 style={h2}>{t("收费估算", "Billing estimate")} <a href="#/ops/pricing" style={{ fontSize: 12, fontWeight: 400 }}>{t("收费规则 ›", "Billing rules ›")}</a></h2>
          <PricingImpactList impact={((data.pricing ?? {}) as Json).impact as Json} />
        </>
      )}
    </div>
  );
}
