// Billing rules: the policy as a form, a live estimate of a change, and its history.
import { useCallback, useEffect, useRef, useState } from "react";
import { t } from "../shell/i18n";
import { Button, ErrorState, LoadingBlock, Tag, errorText, fieldStyle, toast } from "../shell/ui";
import { OpsApi, type Json, type OperatorIdentity } from "./OpsApi";
import { PlatformAuditRow, PricingImpactList, card, h1, h2, note, pageStyle, time, useBusy } from "./format";
import "./ops.css";

export interface PricingForm {
  currency: string;
  team: string;
  business: string;
  enterprise: string;
  default_plan: string;
  free_seats: string;
  promo_until: string;
  eb_before: string;
  eb_until: string;
  free_seat_cap: string;
}

const text = (v: unknown) => (v === null || v === undefined ? "" : String(v));

export function formOf(policy: Json): PricingForm {
  const prices = (policy.prices ?? {}) as Json;
  const eb = (policy.early_bird ?? null) as Json | null;
  return {
    currency: text(policy.currency) || "CNY",
    team: text(prices.team),
    business: text(prices.business),
    enterprise: text(prices.enterprise),
    default_plan: text(policy.default_plan) || "team",
    free_seats: text(policy.free_seats),
    promo_until: text(policy.promo_until),
    eb_before: text(eb?.registered_before),
    eb_until: text(eb?.free_until),
    free_seat_cap: text(policy.free_seat_cap),
  };
}

/** A decimal typed into a field: a number, null when empty, or NaN when it does not read as one (e.g. "1.2.3"). */
function decimal(v: string, empty: number | null): number | null {
  if (v === "") return empty;
  return /^\d+(\.\d+)?$/.test(v) ? Number(v) : NaN;
}

/** The policy the form describes, or null while a number in it is unreadable. */
export function policyOf(f: PricingForm): Json | null {
  const team = decimal(f.team, 0);
  const business = decimal(f.business, 0);
  const enterprise = decimal(f.enterprise, null);
  const freeSeats = decimal(f.free_seats, null);
  const cap = decimal(f.free_seat_cap, null);
  if ([team, business, enterprise, freeSeats, cap].some((n) => n !== null && Number.isNaN(n))) return null;
  return {
    currency: f.currency,
    prices: { team, business, enterprise },
    default_plan: f.default_plan,
    free_seats: freeSeats,
    promo_until: f.promo_until || null,
    early_bird: f.eb_before && f.eb_until ? { registered_before: f.eb_before, free_until: f.eb_until } : null,
    free_seat_cap: cap,
  };
}

/** Number fields keep digits and "."; prices keep digits and at most one ".". */
export const numberText = (v: string) => v.replace(/[^\d.]/g, "");

// text-pairs
const FIELDS: Array<{ key: keyof PricingForm; label: [string, string]; kind: "date" | "number" | "decimal" | "plan" | "currency"; hint?: [string, string]; placeholder?: [string, string] }> = [
  { key: "promo_until", label: ["推广期截止", "Promotion ends"], kind: "date", hint: ["这天之前所有企业免费；留空 = 没有推广期", "All companies are free until this date; empty = no promotion"] },
  { key: "free_seats", label: ["小团队永久免费", "Small teams free forever"], kind: "number", hint: ["N 人及以下一直免费；留空 = 不设", "N people or fewer are always free; empty = off"], placeholder: ["例如 10", "e.g. 10"] },
  { key: "eb_before", label: ["早鸟：这天之前注册的企业", "Early bird: companies registered before"], kind: "date", hint: ["和下一项一起填", "Fill in together with the next item"] },
  { key: "eb_until", label: ["早鸟：免费到", "Early bird: free until"], kind: "date", hint: ["早鸟企业免费到这天", "Early-bird companies are free until this date"] },
  { key: "free_seat_cap", label: ["免费阶段人数上限", "Free-tier member limit"], kind: "number", hint: ["免费期间每家最多多少人（加人时拦）；留空 = 不限（推荐，先让企业放开用）", "Max people per company while free (enforced when adding); empty = no limit (recommended, let companies use it freely first)"], placeholder: ["不限", "No limit"] },
  { key: "default_plan", label: ["到期后默认套餐", "Default plan after expiry"], kind: "plan", hint: ["免费版企业到期后按哪个套餐估算", "Which plan to estimate for free companies after expiry"] },
  { key: "currency", label: ["币种", "Currency"], kind: "currency" },
  { key: "team", label: ["团队版 / 人 / 月", "Team / person / month"], kind: "decimal", placeholder: ["0", "0"] },
  { key: "business", label: ["商业版 / 人 / 月", "Business / person / month"], kind: "decimal", placeholder: ["0", "0"] },
  { key: "enterprise", label: ["企业版 / 人 / 月", "Enterprise / person / month"], kind: "decimal", hint: ["留空 = 另议", "Empty = negotiable"], placeholder: ["另议", "Negotiable"] },
];

export function PricingPage({ me }: { me: OperatorIdentity }) {
  const [data, setData] = useState<Json | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [form, setForm] = useState<PricingForm | null>(null);
  const [preview, setPreview] = useState<{ impact: Json | null; error: string } | null>(null);
  const [busy, run] = useBusy();
  const seq = useRef(0);
  const load = useCallback(async () => {
    setError(null);
    try {
      const r = await OpsApi.pricing();
      setData(r);
      setForm(formOf((r.policy ?? {}) as Json));
    } catch (err) {
      setError(err);
    }
  }, []);
  useEffect(() => void load(), [load]);
  const loaded = data ? formOf((data.policy ?? {}) as Json) : null;
  const policy = form ? policyOf(form) : null;
  const changed = !!form && !!loaded && JSON.stringify(policy) !== JSON.stringify(policyOf(loaded));
  const policyKey = JSON.stringify(policy);
  useEffect(() => {
    const mine = ++seq.current;
    if (!changed) {
      setPreview(null);
      return;
    }
    const current = JSON.parse(policyKey) as Json | null;
    setPreview({ impact: null, error: "" });
    if (!current) {
      setPreview({ impact: null, error: t("价格或人数填得不对（只能是数字和一个小数点）", "A price or count isn’t a valid number (digits and one decimal point only)") });
      return;
    }
    const timer = setTimeout(() => {
      OpsApi.pricingPreview(current).then(
        (r) => mine === seq.current && setPreview({ impact: r.impact, error: "" }),
        (err: unknown) => mine === seq.current && setPreview({ impact: null, error: errorText(err) }),
      );
    }, 400);
    return () => clearTimeout(timer);
  }, [changed, policyKey]);
  if (error) return <div style={pageStyle}><ErrorState error={error as { status?: number }} onRetry={() => void load()} /></div>;
  if (!data || !form) return <LoadingBlock />;
  const can = me.perms.includes("pricing");
  const save = () =>
    run(async () => {
      if (!policy) return;
      await OpsApi.action("set_pricing_policy", policy);
      toast(t("收费规则已更新", "Billing rules updated"));
      setPreview(null);
      await load();
    });
  const history = Array.isArray(data.history) ? (data.history as Json[]) : [];
  return (
    <div data-ops-page="pricing" style={pageStyle}>
      <div style={{ display: "flex", gap: 8, alignItems: "center", flexWrap: "wrap" }}>
        <h1 style={{ ...h1, margin: 0 }}>{t("收费规则", "Billing rules")}</h1>
        <Tag tone="amber">{t("还没接收款 · 只做估算", "Payments not live · estimates only")}</Tag>
        {data.updated_at ? <span className="hint-text">{t("最近修改 {time}", "Last changed {time}", { time: time(data.updated_at) })} · {String(data.updated_by ?? "")}</span> : null}
      </div>
      <p style={note}>
        {t("判定顺序：单家特批（在企业详情里设）→ N 人及以下永久免费 → 推广期 → 早鸟 → 按标准价。企业管理员在「组织管理 → 设置」能看到自己为什么免费、免费到什么时候。", "Order: per-company exception (set in company details) → N people or fewer free forever → promotion → early bird → standard price. Company admins can see why and until when they’re free under Organization → Settings.")}
        {!can && t(" 只有超级运营能改。", " Only super ops can change this.")}
      </p>
      <h2 style={h2}>{t("当前影响", "Current impact")}</h2>
      <PricingImpactList impact={data.impact as Json} />
      <h2 style={h2}>{t("规则", "Rules")}</h2>
      <div style={{ display: "grid", gridTemplateColumns: "repeat(auto-fill, minmax(260px, 1fr))", gap: 12 }}>
        {FIELDS.map((fd) => {
          const label = t(...fd.label); // text-pairs
          const value = form[fd.key];
          const set = (v: string) => setForm({ ...form, [fd.key]: v });
          return (
            <label key={fd.key} style={{ display: "flex", flexDirection: "column", gap: 2 }}>
              <span style={{ fontWeight: 500 }}>{label}</span>
              {fd.kind === "plan" ? (
                <select aria-label={label} disabled={!can} value={value} onChange={(e) => set(e.target.value)} style={fieldStyle}>
                  <option value="team">{t("团队版", "Team")}</option>
                  <option value="business">{t("商业版", "Business")}</option>
                </select>
              ) : fd.kind === "currency" ? (
                <select aria-label={label} disabled={!can} value={value} onChange={(e) => set(e.target.value)} style={fieldStyle}>
                  <option value="CNY">{t("人民币", "CNY")}</option>
                  <option value="USD">{t("美元", "USD")}</option>
                  <option value="SGD">{t("新加坡元", "SGD")}</option>
                </select>
              ) : (
                <input aria-label={label} type={fd.kind === "date" ? "date" : "text"} inputMode={fd.kind === "date" ? undefined : "decimal"} disabled={!can} placeholder={fd.placeholder ? t(...fd.placeholder) /* text-pairs */ : undefined} value={value} onChange={(e) => set(fd.kind === "date" ? e.target.value : numberText(e.target.value))} style={fieldStyle} />
              )}
              {fd.hint && <span style={{ fontSize: 12, color: "var(--ink-3)" }}>{t(...fd.hint) /* text-pairs */}</span>}
            </label>
          );
        })}
      </div>
      {changed && preview && (
        <section data-pricing-preview style={{ ...card, marginTop: 12 }}>
          <h2 style={{ ...h2, marginTop: 0 }}>{t("改成这样之后", "After this change")}</h2>
          {preview.error ? <p role="alert" style={{ color: "var(--danger)" }}>{preview.error}</p> : preview.impact ? <PricingImpactList impact={preview.impact} /> : <p style={note}>{t("计算中…", "Calculating…")}</p>}
          <div style={{ display: "flex", gap: 8 }}>
            <Button onClick={() => loaded && setForm(loaded)}>{t("放弃修改", "Discard changes")}</Button>
            <Button kind="primary" busy={busy} disabled={!policy || !!preview.error || !can} onClick={() => void save()}>{t("保存规则", "Save rules")}</Button>
          </div>
        </section>
      )}
      {history.length > 0 && (
        <>
          <h2 style={h2}>{t("修改记录", "Change history")}</h2>
          {history.map((a) => <PlatformAuditRow key={String(a.id)} row={a} />)}
        </>
      )}
    </div>
  );
}
