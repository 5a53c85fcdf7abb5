// The gateway's directory service: each workspace's departments and the people in them, read
// through /tree, /people and /person/{id}. The people are the workspace's members (from the cloud)
// plus whoever the structure names; a viewer with limited visibility only gets the people of the
// departments they may see, and the reply says it is limited.
import type { Cloud } from "./cloud";
import type { Caller } from "./caller";
import { HttpError, Router, str, type Ctx } from "./http";
import type { Org } from "./orgs";
import { records } from "./persist";

export interface DeptRecord {
  id: string;
  name: string;
  parent_id: string;
  sort: number;
  leaders: string[];
}

export interface PersonRecord {
  name?: string;
  title?: string;
  depts?: string[];
  manager?: string;
  employee_no?: string;
  hire_date?: string;
  phone?: string;
  email?: string;
  location?: string;
}

export interface Structure {
  depts: DeptRecord[];
  people: Map<string, PersonRecord>;
  disabled: Set<string>;
  // viewer -> the departments (with their subtrees) whose people that viewer may see
  visibility: Map<string, string[]>;
}

const SEED: Record<string, Array<[string, string]>> = {
  acme: [["acme-product", "产品部"], ["acme-eng", "研发部"]],
  beta: [["beta-design", "设计部"]],
};

function seeded(slug: string): Structure {
  const depts = (SEED[slug] ?? []).map(([id, name], i) => ({ id, name, parent_id: "", sort: i + 1, leaders: [] }));
  return { depts, people: new Map(), disabled: new Set(), visibility: new Map() };
}

export class DirectoryService {
  private readonly structures = new Map<string, Structure>();
  // The organisation's visibility policy (the console lends it): the people a viewer may see, or null.
  policyView: (org: Org, viewer: string, s: Structure, search: boolean) => Set<string> | null = () => null;
  // The profile fields of `person` kept from the viewer (the console's member visibility lends it).
  hiddenFields: (org: Org, viewer: string, person: string, s: Structure) => Set<string> = () => new Set();

  constructor(private readonly cloud: Cloud) {
    records.keepFields("directory", this, ["structures"]);
  }

  /** A person's departments and every one above them, each by name and by full path ("总部/财务部"). */
  deptNamesOf(slug: string, user: string): string[] {
    const s = this.structureOf(slug);
    const byId = new Map(s.depts.map((d) => [d.id, d]));
    // A chain of departments upwards, stopping at a loop in bad data.
    const chain = (id: string): DeptRecord[] => {
      const up: DeptRecord[] = [];
      for (let d = byId.get(id); d && !up.includes(d); d = d.parent_id ? byId.get(d.parent_id) : undefined) up.push(d);
      return up;
    };
    const out = new Set<string>();
    for (const id of s.people.get(user)?.depts ?? []) {
      const up = chain(id);
      up.forEach((d, i) => out.add(d.name).add(up.slice(i).reverse().map((x) => x.name).join("/")));
    }
    return [...out];
  }

  structureOf(slug: string): Structure {
    let s = this.structures.get(slug);
    if (!s) this.structures.set(slug, (s = seeded(slug)));
    return s;
  }

  set(slug: string, s: Structure): void {
    this.structures.set(slug, s);
  }

  // Members with a homeserver account, then the people only the structure names (named by their profile).
  async everyone(org: Org): Promise<Map<string, { name: string; role: string; deactivated: boolean }>> {
    const out = new Map<string, { name: string; role: string; deactivated: boolean }>();
    for (const m of org.members.values()) {
      if (!m.matrixReady || !org.hs) continue;
      out.set(org.hs.userId(m.localpart), { name: this.cloud.users.get(m.userId)?.name || m.localpart, role: m.role, deactivated: m.status !== "active" });
    }
    for (const [mxid, p] of this.structureOf(org.slug).people) {
      const known = out.get(mxid);
      out.set(mxid, { name: p.name || known?.name || (await this.profileName(org, mxid)), role: known?.role ?? "member", deactivated: known?.deactivated ?? false });
    }
    return out;
  }

  private async profileName(org: Org, mxid: string): Promise<string> {
    try {
      const p = await org.hs!.call<{ displayname?: string }>("GET", `/_matrix/client/v3/profile/${encodeURIComponent(mxid)}`, org.hs!.adminToken);
      if (p.displayname) return p.displayname;
    } catch {
      // not on this server: the local part will do
    }
    return mxid.slice(1).split(":")[0]!;
  }

  subtree(s: Structure, roots: string[]): Set<string> {
    const out = new Set<string>();
    const stack = [...roots];
    while (stack.length) {
      const id = stack.pop()!;
      if (out.has(id)) continue;
      out.add(id);
      for (const d of s.depts) if (d.parent_id === id) stack.push(d.id);
    }
    return out;
  }

  // Who the caller may see; null when nothing is hidden from them.
  private async visibleTo(org: Org, viewer: string, search = false): Promise<Set<string> | null> {
    const s = this.structureOf(org.slug);
    const roots = s.visibility.get(viewer);
    if (!roots) return this.policyView(org, viewer, s, search);
    const depts = this.subtree(s, roots);
    const seen = new Set<string>([viewer]);
    for (const mxid of (await this.everyone(org)).keys()) {
      if ((s.people.get(mxid)?.depts ?? []).some((d) => depts.has(d))) seen.add(mxid);
    }
    return seen;
  }

  private totals(s: Structure, people: Map<string, unknown>): number[] {
    return this.counts(s, people).map((n) => n.total);
  }

  // Active people in each department: with its sub-departments (total) and in it directly (direct).
  private counts(s: Structure, people: Map<string, unknown>): Array<{ total: number; direct: number }> {
    const active = [...people.keys()].filter((u) => !s.disabled.has(u)).map((u) => s.people.get(u)?.depts ?? []);
    return s.depts.map((d) => {
      const within = this.subtree(s, [d.id]);
      return { total: active.filter((ds) => ds.some((x) => within.has(x))).length, direct: active.filter((ds) => ds.includes(d.id)).length };
    });
  }

  pathOf(s: Structure, deptId: string): DeptRecord[] {
    const byId = new Map(s.depts.map((d) => [d.id, d]));
    const out: DeptRecord[] = [];
    for (let d = byId.get(deptId); d && !out.includes(d); d = byId.get(d.parent_id)) out.unshift(d);
    return out;
  }

  routes(r: Router, auth: (ctx: Ctx) => Promise<Caller>): void {
    r.on("GET", "/directory/tree", async (ctx) => {
      const c = await auth(ctx);
      const s = this.structureOf(c.org.slug);
      const people = await this.everyone(c.org);
      const counts = this.counts(s, people);
      return { depts: s.depts.map((d, i) => ({ ...d, ...counts[i] })), me: { role: people.get(c.userId)?.role ?? "member" } };
    });

    // People (by name, title or id) and departments (by name) matching a text, within what the caller may see.
    r.on("GET", "/directory/find", async (ctx) => {
      const c = await auth(ctx);
      const q = (ctx.url.searchParams.get("q") ?? "").trim().toLowerCase();
      const limit = Math.min(50, Math.max(1, Number(ctx.url.searchParams.get("limit")) || 12));
      if (!q) return { people: [], depts: [] };
      const s = this.structureOf(c.org.slug);
      const seen = await this.visibleTo(c.org, c.userId, true);
      const everyone = await this.everyone(c.org);
      const people = [];
      for (const [u, who] of everyone) {
        if ((seen && !seen.has(u)) || s.disabled.has(u) || who.deactivated || people.length >= limit) continue;
        const p = s.people.get(u) ?? {};
        if (![who.name, p.title ?? "", u].some((x) => x.toLowerCase().includes(q))) continue;
        people.push({ user_id: u, name: who.name, title: p.title ?? "", depts: (p.depts ?? []).map((d) => ({ id: d, path: this.pathOf(s, d).map((x) => ({ id: x.id, name: x.name })) })) });
      }
      const totals = this.totals(s, everyone);
      const depts = s.depts
        .map((d, i) => ({ id: d.id, name: d.name, path: this.pathOf(s, d.id).map((x) => x.name).join("/"), total: totals[i] }))
        .filter((d) => d.name.toLowerCase().includes(q))
        .slice(0, limit);
      return { people, depts };
    });

    r.on("GET", "/directory/people", async (ctx) => {
      const c = await auth(ctx);
      const s = this.structureOf(c.org.slug);
      const seen = await this.visibleTo(c.org, c.userId);
      const people = [];
      const disabled = [];
      for (const [u, who] of await this.everyone(c.org)) {
        if (seen && !seen.has(u)) continue;
        const p = s.people.get(u) ?? {};
        people.push({ u, n: who.name, t: p.title ?? "", d: p.depts ?? [], m: p.manager ?? "" });
        if (s.disabled.has(u) || who.deactivated) disabled.push(u);
      }
      return { people, disabled, limited: seen !== null };
    });

    r.on("GET", "/directory/person/:id", async (ctx) => {
      const c = await auth(ctx);
      const id = ctx.params.id!;
      const everyone = await this.everyone(c.org);
      const seen = await this.visibleTo(c.org, c.userId);
      const who = everyone.get(id);
      if (!who || (seen && !seen.has(id))) throw new HttpError(404, "M_NOT_FOUND", "找不到这个人");
      const s = this.structureOf(c.org.slug);
      const p = s.people.get(id) ?? {};
      const byId = new Map(s.depts.map((d) => [d.id, d]));
      const pathOf = (deptId: string) => {
        const out: DeptRecord[] = [];
        for (let d = byId.get(deptId); d && !out.includes(d); d = byId.get(d.parent_id)) out.unshift(d);
        return out;
      };
      const manager = p.manager ? { user_id: p.manager, name: everyone.get(p.manager)?.name ?? p.manager, title: s.people.get(p.manager)?.title ?? "" } : null;
      const hidden = this.hiddenFields(c.org, c.userId, id, s);
      const field = (k: "employee_no" | "phone" | "email" | "location") => (hidden.has(k) ? "" : (p[k] ?? ""));
      return {
        person: {
          status: s.disabled.has(id) || who.deactivated ? "disabled" : "active",
          title: p.title ?? "",
          depts: (p.depts ?? []).filter((d) => byId.has(d)).map((d, i) => ({ id: d, path: pathOf(d).map((x) => ({ name: x.name })), primary: i === 0 })),
          manager,
          leads: s.depts.filter((d) => d.leaders.includes(id)).map((d) => ({ path: pathOf(d.id).map((x) => x.name).join("/") })),
          reports: [...s.people].filter(([, x]) => x.manager === id).map(([u]) => u),
          employee_no: field("employee_no"),
          phone: field("phone"),
          email: field("email"),
          location: field("location"),
        },
      };
    });
  }
}

// The test switch's body: {depts, people, disabled, visibility}.
export function parseStructure(b: Record<string, unknown>): Structure {
  const arr = (v: unknown, what: string): Record<string, unknown>[] => {
    if (v === undefined) return [];
    if (!Array.isArray(v) || v.length > 20_000) throw new HttpError(400, "BAD_REQUEST", `bad ${what}`);
    return v.map((x) => (x ?? {}) as Record<string, unknown>);
  };
  const ids = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
  const depts = arr(b.depts, "depts").map((d, i) => ({
    id: str(d, "id", { max: 64 }),
    name: str(d, "name", { max: 100 }),
    parent_id: str(d, "parent_id", { optional: true, max: 64 }),
    sort: typeof d.sort === "number" ? d.sort : i + 1,
    leaders: ids(d.leaders),
  }));
  const people = new Map<string, PersonRecord>();
  for (const p of arr(b.people, "people")) {
    const mxid = str(p, "mxid", { max: 255 });
    if (!/^@[^:]+:.+$/.test(mxid)) throw new HttpError(400, "BAD_REQUEST", "bad mxid");
    const field = (k: string) => str(p, k, { optional: true, max: 200 }) || undefined;
    people.set(mxid, { name: field("name"), title: field("title"), depts: ids(p.depts), manager: field("manager"), employee_no: field("employee_no"), phone: field("phone"), email: field("email"), location: field("location") });
  }
  const visibility = new Map<string, string[]>();
  const vis = (b.visibility ?? {}) as Record<string, unknown>;
  if (typeof vis !== "object" || Array.isArray(vis)) throw new HttpError(400, "BAD_REQUEST", "bad visibility");
  for (const [viewer, roots] of Object.entries(vis)) visibility.set(viewer, ids(roots));
  return { depts, people, disabled: new Set(ids(b.disabled)), visibility };
}
