// Links between workspaces as the cloud keeps them: which organisations collaborate (or did), and
// which of its people each side shares with the other. Tests set links through /_test.
import { HttpError, Router, str, type Ctx } from "./http";
import type { CloudUser, Member, Org, Orgs } from "./orgs";
import { records } from "./persist";

export interface SharedPerson {
  mxid: string;
  name: string;
  dept: string;
  title: string;
}

export type LinkStatus = "pending" | "active" | "ended";

interface Link {
  status: LinkStatus;
  // the side that asked, while the link waits for the other side
  requestedBy?: string;
  // people of each side that the other side sees, by the sharing side's slug
  shared: Map<string, SharedPerson[]>;
}

export class Partners {
  private readonly links = new Map<string, Link>();

  constructor(private readonly orgs: Orgs) {
    records.keepFields("partners", this, ["links"]);
  }

  private key(a: string, b: string): string {
    return [a, b].sort().join("|");
  }

  private partnersOf(slug: string): Array<{ org: Org; link: Link }> {
    const out: Array<{ org: Org; link: Link }> = [];
    for (const [key, link] of this.links) {
      const [a, b] = key.split("|") as [string, string];
      const other = a === slug ? b : b === slug ? a : null;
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
    const key = this.key(from, to);
    const link: Link = this.links.get(key) ?? { status: "active", shared: new Map() };
    if (change.status) link.status = change.status;
    link.requestedBy = link.status === "pending" ? from : undefined;
    if (change.people) link.shared.set(from, change.people);
    this.links.set(key, link);
  }

  contacts(slug: string): Record<string, unknown> {
    const orgs: unknown[] = [];
    const ended: unknown[] = [];
    for (const { org, link } of this.partnersOf(slug)) {
      const server_name = org.hs?.serverName ?? "";
      if (link.status === "ended") ended.push({ name: org.name, slug: org.slug, server_name });
      else if (link.status === "active") orgs.push({ org: { name: org.name, slug: org.slug, server_name, avatar: null }, people: link.shared.get(org.slug) ?? [] });
    }
    return { orgs, ended };
  }

  /** The workspace's links as its administrators see them; a pending one is "in" when the other side asked. */
  linksOf(slug: string): Array<Record<string, unknown>> {
    return this.partnersOf(slug).map(({ org, link }) => ({
      partner: { slug: org.slug, name: org.name },
      status: link.status,
      direction: link.status === "pending" && link.requestedBy !== slug ? "in" : "out",
    }));
  }

  exposure(slug: string, mxid: string): Record<string, unknown> {
    const visible_to: unknown[] = [];
    const hidden_from: unknown[] = [];
    for (const { org, link } of this.partnersOf(slug)) {
      if (link.status !== "active") continue;
      const shown = (link.shared.get(slug) ?? []).some((p) => p.mxid === mxid);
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
