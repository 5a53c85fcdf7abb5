// What the platform console reads about the workspaces: their rows, details, service health and the
// overview, all computed from the stand-in's own records, plus the billing rules' estimate.
import type { Cloud } from "./cloud";
import type { Org } from "./orgs";

const DAY = 86_400_000;

export interface Policy {
  currency: "CNY" | "USD" | "SGD";
  prices: { team: number; business: number; enterprise: number | null };
  default_plan: "team" | "business";
  free_seats: number | null;
  promo_until: string | null;
  early_bird: { registered_before: string; free_until: string } | null;
  free_seat_cap: number | null;
}

export const DEFAULT_POLICY: Policy = {
  currency: "CNY",
  prices: { team: 30, business: 60, enterprise: null },
  default_plan: "team",
  free_seats: 10,
  promo_until: null,
  early_bird: null,
  free_seat_cap: null,
};

export interface Override {
  type: "free_forever" | "free_until" | "discount";
  note?: string;
  until?: string;
  pct?: number;
}

/** The platform's own notes on a workspace (tags, note, exception, trial, suspension). */
export interface OrgMeta {
  tags: string[];
  note: string;
  override: Override | null;
  trialEnds: number | null;
  suspendedAt: number | null;
  suspendReason: string;
  verifiedName: string;
  verifiedAt: number | null;
}

export const emptyMeta = (): OrgMeta => ({ tags: [], note: "", override: null, trialEnds: null, suspendedAt: null, suspendReason: "", verifiedName: "", verifiedAt: null });

const PLAN_NAMES: Record<string, string> = { team: "团队版", business: "商业版", enterprise: "企业版" };

/** A discount as a Chinese price reads it: 10 % off is "打 9 折" (the price at 90 %), 15 % off "打 8.5 折". */
export const discountText = (pct: number): string => `打 ${(100 - pct) / 10} 折`;

const iso = (ms: number | null | undefined) => (ms ? new Date(ms).toISOString() : null);
const today = (at = Date.now()) => new Date(at).toISOString().slice(0, 10);

export class OpsData {
  private readonly probes = new Map<string, { state: string; ms: number; at: number; error: string }>();

  constructor(
    private readonly cloud: Cloud,
    private readonly meta: (slug: string) => OrgMeta,
    private readonly policy: () => Policy,
  ) {}

  members(org: Org) {
    return [...org.members.values()];
  }

  seats(org: Org): number {
    return this.cloud.admin.seatsUsed(org);
  }

  /** Asks the workspace's homeserver whether it answers; kept for 10 s so a list does not hammer it. */
  async health(org: Org): Promise<{ state: string; ms: number; at: number; error: string }> {
    if (org.status !== "active") return { state: org.status, ms: 0, at: Date.now(), error: "" };
    const known = this.probes.get(org.slug);
    if (known && Date.now() - known.at < 10_000) return known;
    const started = Date.now();
    let probe;
    try {
      const r = await fetch(`http://127.0.0.1:${org.hs!.opts.port}/health`, { signal: AbortSignal.timeout(2000) });
      probe = { state: r.ok ? "ok" : "down", ms: Date.now() - started, at: Date.now(), error: r.ok ? "" : `HTTP ${r.status}` };
    } catch (e) {
      probe = { state: "down", ms: Date.now() - started, at: Date.now(), error: e instanceof Error ? e.message : String(e) };
    }
    this.probes.set(org.slug, probe);
    return probe;
  }

  forget(slug: string): void {
    this.probes.delete(slug);
  }

  /** What the rules (or the workspace's own exception) make it pay per month. */
  charge(org: Org, p: Policy = this.policy()): { state: "free" | "paid"; monthly: number | null; reason: string } {
    const m = this.meta(org.slug);
    const plan = this.cloud.admin.stateOf(org).plan;
    const seats = this.seats(org);
    const now = today();
    const o = m.override;
    if (o?.type === "free_forever") return { state: "free", monthly: 0, reason: o.note || "平台特批永久免费" };
    if (o?.type === "free_until" && o.until && o.until >= now) return { state: "free", monthly: 0, reason: `平台特批免费到 ${o.until}` };
    if (p.free_seats !== null && seats <= p.free_seats) return { state: "free", monthly: 0, reason: `${p.free_seats} 人及以下永久免费` };
    if (p.promo_until && now <= p.promo_until) return { state: "free", monthly: 0, reason: `推广期免费到 ${p.promo_until}` };
    const eb = p.early_bird;
    if (eb && today(org.created) < eb.registered_before && now <= eb.free_until) return { state: "free", monthly: 0, reason: `早鸟免费到 ${eb.free_until}` };
    const key = plan === "free" ? p.default_plan : plan;
    const price = key === "enterprise" ? p.prices.enterprise : key === "business" ? p.prices.business : p.prices.team;
    if (price === null) return { state: "paid", monthly: null, reason: "价格另议" };
    const pct = o?.type === "discount" ? (o.pct ?? 0) : 0;
    const base = `${PLAN_NAMES[key]} ${price} ${p.currency}/人/月`;
    return { state: "paid", monthly: Math.round(price * seats * (100 - pct)) / 100, reason: pct ? `${base}，${discountText(pct)}` : base };
  }

  /** Paying and free workspaces and the monthly total under a policy (test and internal ones left out). */
  impact(policy: Policy): Record<string, unknown> {
    const counted = [...this.cloud.orgs.bySlug.values()].filter((o) => o.status === "active" && !this.meta(o.slug).tags.some((t) => t === "test" || t === "internal"));
    let payable = 0;
    let free = 0;
    let monthly = 0;
    let quote = 0;
    for (const o of counted) {
      const c = this.charge(o, policy);
      if (c.state === "free") free++;
      else if (c.monthly === null) quote++;
      else {
        payable++;
        monthly += c.monthly;
      }
    }
    return { currency: policy.currency, orgs: counted.length, points: [{ label: "现在", payable, free, monthly: Math.round(monthly * 100) / 100, quote }] };
  }

  private joinedAt(org: Org): Map<string, number> {
    return this.cloud.admin.stateOf(org).joined;
  }

  async row(org: Org): Promise<Record<string, unknown>> {
    const s = this.cloud.admin.stateOf(org);
    const m = this.meta(org.slug);
    const owner = this.cloud.users.get(org.ownerId);
    const wau = this.members(org).filter((x) => x.status === "active" && x.matrixReady).length;
    return {
      name: org.name,
      slug: org.slug,
      owner_email: owner?.email ?? "",
      status: org.status,
      plan: s.plan,
      charge: this.charge(org),
      seats: this.seats(org),
      seat_limit: s.seatLimit,
      wau,
      msgs_7d: 0,
      ai_7d: 0,
      last_active_day: org.readyAt ? today(org.readyAt) : null,
      score: wau > 0 ? { label: "稳定", score: Math.min(100, 40 + wau * 5), tone: "green", parts: { breadth: Math.min(40, wau * 5), trend: 10, ai: 0, recency: 20, idle_days: 0 } } : { label: "沉睡", score: 0, tone: "gray", parts: { idle_days: Math.floor((Date.now() - org.created) / DAY) } },
      health: (await this.health(org)).state,
      tags: m.tags,
      verified: !!m.verifiedAt,
      flagged: false,
      created_at: iso(org.created),
    };
  }

  async detail(org: Org, requests: Array<Record<string, unknown>>, audit: unknown[]): Promise<Record<string, unknown>> {
    const s = this.cloud.admin.stateOf(org);
    const m = this.meta(org.slug);
    const owner = this.cloud.users.get(org.ownerId);
    const h = await this.health(org);
    const joined = this.joinedAt(org);
    return {
      ...(await this.row(org)),
      provision_error: org.error,
      server_name: org.hs?.serverName ?? "",
      owner_name: owner?.name ?? "",
      created_ip: "127.0.0.1",
      trial_ends_at: iso(m.trialEnds),
      verified_name: m.verifiedName,
      verified_at: iso(m.verifiedAt),
      note: m.note,
      billing_override: m.override,
      suspended_at: iso(m.suspendedAt),
      suspend_reason: m.suspendReason,
      usage: Array.from({ length: 60 }, () => ({ active: 0, msgs: 0, ai_msgs: 0, ai_actions: 0 })),
      storage_bytes: 0,
      health: { state: h.state, ms: h.ms, checked_at: iso(h.at), error: h.error, gateway_version: "devstack" },
      provisioned_at: iso(org.readyAt),
      members: this.members(org).map((x) => {
        const u = this.cloud.users.get(x.userId);
        return { name: u?.name ?? "", email: u?.email ?? "", role: x.role, status: x.status, via: x.role === "owner" ? "create" : "invite_link", joined_at: iso(joined.get(x.userId) ?? u?.created), last_login_at: null };
      }),
      requests,
      steps: org.steps.map((x) => ({ step: { config: "render", start: "start", ready: "ready", bot: "bot", room: "rooms", account: "members" }[x.key] ?? x.key, status: x.status === "pending" ? "running" : x.status, at: null, error: x.status === "failed" ? org.error : "" })),
      platform_audit: audit,
      org_audit: [],
      seat_limit: s.seatLimit,
    };
  }

  overview(days: number, includeTest: boolean, extra: { pending: number; storage: number }): Record<string, unknown> {
    const all = [...this.cloud.orgs.bySlug.values()].filter((o) => includeTest || !this.meta(o.slug).tags.some((t) => t === "test" || t === "internal"));
    const now = Date.now();
    const active = all.filter((o) => o.status === "active");
    const people = new Map<string, number>();
    for (const o of all) for (const m of o.members.values()) if (m.status === "active") people.set(m.userId, Math.min(people.get(m.userId) ?? Infinity, this.joinedAt(o).get(m.userId) ?? this.cloud.users.get(m.userId)?.created ?? o.created));
    const dayKey = (ms: number) => today(ms);
    const series = (stamps: number[]) => {
      const out: Array<{ day: string; v: number }> = [];
      for (let i = days - 1; i >= 0; i--) {
        const d = dayKey(now - i * DAY);
        out.push({ day: d, v: stamps.filter((x) => dayKey(x) === d).length });
      }
      return out;
    };
    const healthOf = (o: Org) => this.probes.get(o.slug)?.state;
    const paid = active.filter((o) => this.charge(o).state === "paid");
    const recentOrgs = all.filter((o) => now - o.created < days * DAY);
    const plans = new Map<string, number>();
    for (const o of all) plans.set(this.cloud.admin.stateOf(o).plan, (plans.get(this.cloud.admin.stateOf(o).plan) ?? 0) + 1);
    const dau = [...people.keys()].filter((id) => this.cloud.users.get(id)).length;
    return {
      kpi: {
        orgs_active: active.length,
        orgs_new_7d: all.filter((o) => now - o.created < 7 * DAY).length,
        members: people.size,
        members_new_7d: [...people.values()].filter((t) => now - t < 7 * DAY).length,
        dau,
        wau: dau,
        mau: dau,
        msgs_7d: 0,
        ai_7d: 0,
        paid_orgs: paid.length,
        paid_seats: paid.reduce((n, o) => n + this.seats(o), 0),
        storage_bytes: extra.storage,
        pending_requests: extra.pending,
        unhealthy: active.filter((o) => healthOf(o) === "down" || healthOf(o) === "stale").length,
        orgs_failed: all.filter((o) => o.status === "failed").length,
        orgs_suspended: all.filter((o) => o.status === "suspended").length,
      },
      series: {
        new_orgs: series(all.map((o) => o.created)),
        new_members: series([...people.values()]),
        dau: series([]),
        msgs: series([]),
        ai: series([]),
      },
      funnel: [
        { step: "开通企业", n: recentOrgs.length },
        { step: "邀请到同事", n: recentOrgs.filter((o) => o.members.size > 1).length },
        { step: "有人发消息", n: 0 },
      ],
      top: active.slice(0, 10).map((o) => ({ slug: o.slug, name: o.name, active_7d: this.members(o).filter((m) => m.status === "active").length, msgs_7d: 0 })),
      risky: [],
      capacity: { host: null, mem_bytes: 0, disk_bytes: 0, per_org: null, top: [] },
      features: [],
      clients: [],
      plans: [...plans].map(([plan, n]) => ({ plan, n })),
      pricing: { impact: this.impact(this.policy()) },
      timezone: "Asia/Singapore",
      generated_at: new Date().toISOString(),
    };
  }
}
