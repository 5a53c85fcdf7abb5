// The platform operators' read-only pages ("/_cloud/platform/..." GETs): the overview, workspaces,
// requests, accounts, the action log, operators, AI items waiting, alerts, errors, feedback,
// settings, pricing, announcements and tokens. Whatever they read of the platform's own records
// comes through `PlatformRecords`.
import type { Cloud } from "./cloud";
import type { Ctx } from "./http";
import type { OpsData, Policy } from "./opsData";
import type { Announcement } from "./opsNotices";
import { hash } from "./opsSecondFactor";
import type { AuditRecord, Decision, Operator, Pending } from "./opsTypes";
import type { CloudUser, Org } from "./orgs";

const iso = (ms: number | null | undefined) => (ms ? new Date(ms).toISOString() : null);

export interface PlatformRecords {
  readonly audit: readonly AuditRecord[];
  readonly decisions: ReadonlyMap<number, Decision>;
  readonly errorStatus: ReadonlyMap<string, string>;
  readonly feedbackNotes: ReadonlyMap<number, { by: string; note: string }>;
  // An alert that has cleared forgets its acknowledgement when the alerts are read.
  readonly acks: Map<string, { by: string; at: string }>;
  readonly pending: readonly Pending[];
  readonly tokens: ReadonlyArray<{ id: string; name: string; user: string; created_at: string; last_used_at: string | null }>;
  readonly announcements: readonly Announcement[];
  readonly modules: ReadonlyArray<{ id: string; name: string; desc: string }>;
  state(): { policy: Policy; policyAt: string | null; policyBy: string; orgReview: boolean; weekly: boolean };
  mcpUrl(): string | null;
  need(op: Operator, module: string): void;
  operator(user: CloudUser): Operator | null;
  prefsOf(op: Operator): Record<string, unknown>;
  targets(audience: "admins" | "all", slugs: string[]): { orgs: Org[]; people: number };
}

type Get = (path: string, h: (op: Operator, ctx: Ctx) => unknown) => void;

export class OpsReads {
  constructor(
    private readonly cloud: Cloud,
    private readonly data: OpsData,
    private readonly p: PlatformRecords,
  ) {}

  private requestsOf(org: Org): Array<Record<string, unknown>> {
    const s = this.cloud.admin.stateOf(org);
    return s.requests.map((q) => {
      const d = this.p.decisions.get(q.id);
      return {
        id: q.id,
        kind: q.kind,
        kind_name: q.kind === "seat_increase" ? "增加席位" : "企业认证",
        status: q.status,
        payload: q.payload,
        org: { name: org.name, slug: org.slug, plan: s.plan, seats: this.data.seats(org), seat_limit: s.seatLimit },
        created_by: this.cloud.users.get(org.ownerId)?.email ?? "",
        created_at: iso(q.created),
        decided_at: iso(d?.at),
        decided_by: d?.by ?? null,
        decision_note: q.decisionNote,
      };
    });
  }

  requests(): Array<Record<string, unknown>> {
    const out: Array<Record<string, unknown>> = [];
    for (const org of this.cloud.orgs.bySlug.values()) {
      out.push(...this.requestsOf(org));
      if (org.status === "pending_review" || org.review) {
        const owner = this.cloud.users.get(org.ownerId);
        out.push({
          id: `org:${org.slug}`,
          kind: "org_signup",
          kind_name: "新企业",
          status: org.status === "pending_review" ? "pending" : org.status === "rejected" ? "rejected" : "approved",
          payload: { name: org.name, slug: org.slug, applicant: owner?.name ?? "", email: owner?.email ?? "", ip: "127.0.0.1", signals: [] },
          org: { name: org.name, slug: org.slug, plan: "free", seats: 1, seat_limit: null },
          created_by: owner?.email ?? "",
          created_at: iso(org.created),
          decided_at: null,
          decided_by: null,
          decision_note: "",
        });
      }
    }
    return out.sort((a, b) => String(b.created_at).localeCompare(String(a.created_at)));
  }

  private errorGroups(): Array<Record<string, unknown>> {
    const groups = new Map<string, Record<string, unknown> & { versions: Record<string, number>; platforms: Record<string, number>; orgs: Record<string, number>; count: number }>();
    for (const r of this.cloud.reports) {
      const fp = hash(`${r.message}\n${r.stack.split("\n")[1] ?? ""}`).slice(0, 16);
      let g = groups.get(fp);
      if (!g) groups.set(fp, (g = { fp, message: r.message, count: 0, first_at: iso(r.at), last_at: iso(r.at), versions: {}, platforms: {}, orgs: {}, route: r.route, stack: r.stack, status: this.p.errorStatus.get(fp) ?? "open" }));
      g.count++;
      g.last_at = iso(r.at);
      g.versions[r.version || "?"] = (g.versions[r.version || "?"] ?? 0) + 1;
      g.platforms[r.platform || "other"] = (g.platforms[r.platform || "other"] ?? 0) + 1;
      g.orgs[r.org] = (g.orgs[r.org] ?? 0) + 1;
    }
    return [...groups.values()].reverse();
  }

  alerts(): Array<{ id: string; kind: string; level: string; title: string; target: string; opened_at: string | null }> {
    return [...this.cloud.orgs.bySlug.values()].filter((o) => o.status === "failed").map((o) => ({ id: `failed:${o.slug}`, kind: "provision_failed", level: "warning", title: `「${o.name}」开通失败`, target: o.slug, opened_at: iso(o.created) }));
  }

  // `get` is the platform's own route for operators past the second factor.
  routes(get: Get): void {
    get("/overview", (_op, ctx) => {
      const days = [14, 30, 90].includes(Number(ctx.url.searchParams.get("days"))) ? Number(ctx.url.searchParams.get("days")) : 30;
      const pending = this.requests().filter((q) => q.status === "pending").length;
      return this.data.overview(days, ctx.url.searchParams.get("include_test") === "1", { pending, storage: 0 });
    });
    get("/orgs", async (_op, ctx) => {
      const q = (ctx.url.searchParams.get("q") ?? "").trim().toLowerCase();
      const p = (k: string) => ctx.url.searchParams.get(k) ?? "";
      const all = [...this.cloud.orgs.bySlug.values()];
      const rows = await Promise.all(all.map((o) => this.data.row(o)));
      const hit = rows.filter((row, i) => {
        const org = all[i]!;
        if (q && ![org.name, org.slug, ...[...org.members.values()].map((m) => this.cloud.users.get(m.userId)?.email ?? "")].some((x) => x.toLowerCase().includes(q))) return false;
        if (p("status") && row.status !== p("status")) return false;
        if (p("plan") && row.plan !== p("plan")) return false;
        if (p("tag") === "flagged") return row.flagged === true;
        if (p("tag") && !(row.tags as string[]).includes(p("tag"))) return false;
        return true;
      });
      const key = { active: "wau", seats: "seats", msgs: "msgs_7d" }[p("sort")];
      if (key) hit.sort((a, b) => Number(b[key]) - Number(a[key]));
      else if (p("sort") === "score") hit.sort((a, b) => Number((a.score as { score: number }).score) - Number((b.score as { score: number }).score));
      else hit.sort((a, b) => String(b.created_at).localeCompare(String(a.created_at)));
      return { orgs: hit, total: all.length };
    });
    get("/orgs/:slug", (_op, ctx) => {
      const org = this.cloud.orgs.mustGet(ctx.params.slug!);
      const requests = this.requests().filter((q) => (q.org as { slug: string }).slug === org.slug);
      const audit = this.p.audit.filter((a) => a.detail.slug === org.slug).reverse();
      return this.data.detail(org, requests, audit);
    });
    get("/requests", (_op, ctx) => {
      const status = ctx.url.searchParams.get("status") ?? "";
      return { requests: this.requests().filter((q) => !status || q.status === status), org_review: this.p.state().orgReview };
    });
    get("/users", (op, ctx) => {
      this.p.need(op, "users");
      const q = (ctx.url.searchParams.get("q") ?? "").trim().toLowerCase();
      if (q.length < 2) return { users: [] };
      const users = [...this.cloud.users.values()].filter((u) => u.email.includes(q) || u.name.toLowerCase().includes(q)).slice(0, 50);
      return {
        users: users.map((u) => ({
          id: u.id,
          email: u.email,
          name: u.name,
          status: "active",
          operator: !!this.p.operator(u),
          sessions: [...this.cloud.sessions.values()].filter((id) => id === u.id).length,
          created_at: iso(u.created),
          last_login_at: null,
          orgs: [...this.cloud.orgs.bySlug.values()].filter((o) => o.members.has(u.id)).map((o) => ({ slug: o.slug, name: o.name, role: o.members.get(u.id)!.role, member_status: o.members.get(u.id)!.status, status: o.status })),
        })),
      };
    });
    get("/audit", (_op, ctx) => ({ audit: this.p.audit.slice(-Math.min(1000, Number(ctx.url.searchParams.get("limit")) || 200)).reverse() }));
    get("/operators", () => {
      const ops = [...this.cloud.users.values()].map((u) => this.p.operator(u)).filter((o): o is Operator => !!o);
      return {
        operators: ops.map((o) => ({ email: o.user.email, name: o.user.name, modules: o.modules, super: o.role !== "ops", bootstrap: o.bootstrap })),
        modules: this.p.modules,
      };
    });
    get("/pending", () => ({ pending: [...this.p.pending].reverse().map(({ body: _b, by: _by, ...p }) => p) }));
    get("/alerts", () => {
      const alerts = this.alerts();
      // An alert that has cleared forgets its acknowledgement: the next one is news again.
      for (const id of this.p.acks.keys()) if (!alerts.some((a) => a.id === id)) this.p.acks.delete(id);
      return { alerts: alerts.map((a) => ({ ...a, ack_by: this.p.acks.get(a.id)?.by ?? null, ack_at: this.p.acks.get(a.id)?.at ?? null })) };
    });
    get("/errors", (op, ctx) => {
      this.p.need(op, "watch");
      const status = ctx.url.searchParams.get("status") ?? "";
      return { errors: this.errorGroups().filter((g) => !status || g.status === status) };
    });
    get("/feedback", (op, ctx) => {
      this.p.need(op, "watch");
      const status = ctx.url.searchParams.get("status") ?? "";
      return {
        feedback: this.cloud.feedback
          .filter((f) => !status || f.status === status)
          .map((f) => ({ id: f.id, text: f.text, email: f.email, org: f.org, meta: { platform: f.meta.platform, version: f.meta.version, route: f.meta.route }, created_at: f.created_at, status: f.status, handled_by: this.p.feedbackNotes.get(f.id)?.by ?? null, note: this.p.feedbackNotes.get(f.id)?.note ?? "" }))
          .reverse(),
      };
    });
    get("/prefs", (op) => this.p.prefsOf(op));
    get("/org-weekly", () => {
      const org = [...this.cloud.orgs.bySlug.values()].find((o) => o.status === "active");
      return { enabled: this.p.state().weekly, preview: org ? { title: `「${org.name}」本周使用情况`, body: `本周 ${this.data.seats(org)} 人用过 Qevo。` } : undefined, preview_org: org?.name ?? "" };
    });
    get("/pricing", () => {
      const history = this.p.audit.filter((a) => a.action === "set_pricing_policy").reverse();
      return { policy: this.p.state().policy, impact: this.data.impact(this.p.state().policy), history, updated_at: this.p.state().policyAt, updated_by: this.p.state().policyBy };
    });
    get("/announcements", () => ({ announcements: [...this.p.announcements].reverse() }));
    get("/announcements/preview", (_op, ctx) => {
      const orgs = (ctx.url.searchParams.get("orgs") ?? "").split(",").filter(Boolean);
      const t = this.p.targets(ctx.url.searchParams.get("audience") === "all" ? "all" : "admins", orgs);
      return { orgs: t.orgs.length, recipients: t.people };
    });
    get("/tokens", (op, ctx) => ({
      tokens: this.p.tokens.filter((t) => t.user === op.user.id).map(({ id, name, created_at, last_used_at }) => ({ id, name, created_at, last_used_at })),
      mcp_url: this.p.mcpUrl() ?? `http://${ctx.req.headers.host ?? "localhost:8008"}/_cloud/platform/mcp`,
    }));
  }
}
