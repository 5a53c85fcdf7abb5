// Links between workspaces as the cloud keeps them: which organisations collaborate (or did), and
// which of its people each side shares with the other. Administrators run them through the routes
// of linkAdmin.ts; tests may also set them through /_test.
import { randomBytes } from "node:crypto";
import { HttpError, Router, str, type Ctx } from "./http";
import { linkAdminRoutes } from "./linkAdmin";
import type { Link, LinkBook, LinkStatus, SharedPerson } from "./partnerLinks";
import type { CloudUser, Member, Org, Orgs } from "./orgs";
import { records } from "./persist";

export type { ExposureMode, Link, LinkStatus, SharedPerson } from "./partnerLinks";

export class Partners implements LinkBook {
  readonly links: Link[] = [];

  constructor(private readonly orgs: Orgs) {
    records.keepFields("partners", this, ["links"]);
  }

  /** The newest link of two workspaces, whatever its state. */
  current(a: string, b: string): Link | undefined {
    for (let i = this.links.length - 1; i >= 0; i--) {
      const l = this.links[i]!;
      if ((l.a === a && l.b === b) || (l.a === b && l.b === a)) return l;
    }
    return undefined;
  }

  open(from: string, to: string, fields: Partial<Pick<Link, "createdBy" | "message" | "group" | "status">> = {}): Link {
    const now = Date.now();
    const link: Link = {
      id: randomBytes(9).toString("base64url"),
      a: from,
      b: to,
      status: fields.status ?? "pending",
      outcome: "ended",
      requestedBy: from,
      createdBy: fields.createdBy ?? "",
      message: fields.message ?? "",
      created: now,
      decided: fields.status === "active" ? now : null,
      ended: null,
      group: fields.group ?? null,
      exposure: new Map(),
      shared: new Map(),
    };
    this.links.push(link);
    return link;
  }

  private partnersOf(slug: string): Array<{ org: Org; link: Link }> {
    const out: Array<{ org: Org; link: Link }> = [];
    for (const link of this.links) {
      const other = link.a === slug ? link.b : link.b === slug ? link.a : null;
      const org = other ? this.orgs.bySlug.get(other) : undefined;
      if (org) out.push({ org, link });
    }
    return out;
  }

  /** Links two workspaces, ends the link, or changes whom `from` shares with `to`. */
  set(from: string, to: string, change: { status?: LinkStatus; people?: SharedPerson[] }): void {
    if (from === to) throw new HttpError(400, "BAD_REQUEST", "a workspace cannot partner itself");
    this.orgs.mustGet(from);
    this.orgs.mustGet(to);
    let link = this.current(from, to);
    if (!link || (link.status === "ended" && change.status && change.status !== "ended")) link = this.open(from, to, { status: "active" });
    if (change.status) {
      if (change.status === "pending") link.requestedBy = from;
      if (change.status === "ended") link.ended = Date.now();
      if (change.status === "active") link.decided ??= Date.now();
      link.status = change.status;
    }
    if (change.people) link.shared.set(from, change.people);
  }

  /** The people `slug` shares over a link: its exposure when an administrator set one, else what a test set. */
  sharedBy(link: Link, slug: string): SharedPerson[] {
    const exp = link.exposure.get(slug);
    if (!exp) return link.shared.get(slug) ?? [];
    const org = this.orgs.bySlug.get(slug);
    if (!org?.hs || exp.mode === "none") return [];
    const out: SharedPerson[] = [];
    for (const m of org.members.values()) {
      if (m.status !== "active" || !m.matrixReady || (exp.mode === "list" && !exp.ids.includes(m.userId))) continue;
      out.push({ mxid: org.hs.userId(m.localpart), name: this.orgs.userById(m.userId)?.name || m.localpart, dept: "", title: "" });
    }
    return out;
  }

  contacts(slug: string): Record<string, unknown> {
    const orgs: unknown[] = [];
    const ended = new Map<string, unknown>();
    const active = new Set<string>();
    for (const { org, link } of this.partnersOf(slug)) {
      const server_name = org.hs?.serverName ?? "";
      if (link.status === "active") {
        active.add(org.slug);
        orgs.push({ org: { name: org.name, slug: org.slug, server_name, avatar: null }, people: this.sharedBy(link, org.slug) });
      } else if (link.status === "ended" && link.outcome === "ended") ended.set(org.slug, { name: org.name, slug: org.slug, server_name });
    }
    for (const s of active) ended.delete(s);
    return { orgs, ended: [...ended.values()] };
  }

  private count(link: Link, slug: string): number {
    const exp = link.exposure.get(slug);
    if (!exp) return (link.shared.get(slug) ?? []).length;
    return this.sharedBy(link, slug).length;
  }

  /** The workspace's links as its administrators see them; a pending one is "in" when the other side asked. */
  linksOf(slug: string): Array<Record<string, unknown>> {
    const iso = (ms: number | null) => (ms ? new Date(ms).toISOString() : null);
    return this.partnersOf(slug).map(({ org, link }) => ({
      id: link.id,
      status: link.status === "ended" ? link.outcome : link.status,
      direction: link.requestedBy === slug ? "out" : "in",
      partner: { slug: org.slug, name: org.name, host: `${org.slug}.qevo.localhost`, avatar: null },
      created_by: link.createdBy,
      created_at: iso(link.created),
      decided_at: iso(link.decided),
      ended_at: iso(link.ended),
      message: link.message,
      exposure: { mode: link.exposure.get(slug)?.mode ?? (link.shared.has(slug) ? "list" : "none"), count: this.count(link, slug) },
      partner_visible: link.status === "active" ? this.count(link, org.slug) : 0,
      group: link.group ? { name: link.group } : null,
    }));
  }

  exposure(slug: string, mxid: string): Record<string, unknown> {
    const visible_to: unknown[] = [];
    const hidden_from: unknown[] = [];
    for (const { org, link } of this.partnersOf(slug)) {
      if (link.status !== "active") continue;
      const shown = this.sharedBy(link, slug).some((p) => p.mxid === mxid);
      (shown ? visible_to : hidden_from).push({ name: org.name });
    }
    return { visible_to, hidden_from };
  }

  routes(r: Router, auth: (ctx: Ctx) => CloudUser, memberOf: (org: Org, user: CloudUser) => Member): void {
    const caller = (ctx: Ctx) => {
      const org = this.orgs.mustGet(ctx.params.slug!);
      const m = memberOf(org, auth(ctx));
      if (m.status !== "active") throw new HttpError(403, "NOT_MEMBER", "你还不是这个组织的成员");
      return { org, mxid: `@${m.localpart}:${org.hs?.serverName ?? ""}` };
    };
    r.on("GET", "/orgs/:slug/external-contacts", (ctx) => this.contacts(caller(ctx).org.slug));
    linkAdminRoutes(r, this, this.orgs, auth, memberOf);
    r.on("GET", "/orgs/:slug/me/exposure", (ctx) => {
      const { org, mxid } = caller(ctx);
      return this.exposure(org.slug, mxid);
    });
  }
}

export function parsePeople(v: unknown): SharedPerson[] {
  if (!Array.isArray(v) || v.length > 1000) throw new HttpError(400, "BAD_REQUEST", "bad people");
  return v.map((p) => {
    const o = (p ?? {}) as Record<string, unknown>;
    const mxid = str(o, "mxid", { max: 255 });
    if (!/^@[^:]+:.+$/.test(mxid)) throw new HttpError(400, "BAD_REQUEST", "bad mxid");
    return { mxid, name: str(o, "name", { optional: true, max: 100 }), dept: str(o, "dept", { optional: true, max: 100 }), title: str(o, "title", { optional: true, max: 100 }) };
  });
}
