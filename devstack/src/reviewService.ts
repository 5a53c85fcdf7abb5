// The work service's quarterly reviews ("/_dovrask/work/review/..."): cycles split into modules,
// versioned module documents, passage comments and the review bot's cards. The rule-based coach
// beside it adds its routes to this service's router and works on the same modules.
import { randomBytes } from "node:crypto";
import type { Caller } from "./caller";
import type { Homeserver } from "./homeserver";
import { HttpError, Router, str, type Ctx } from "./http";
import { records } from "./persist";

/** One line of the review coach's conversation. */
export interface Message {
  id: string;
  role: "user" | "ai";
  text: string;
  qkey?: string;
  section?: SectionKey;
  patch?: { section: SectionKey; question?: boolean };
  applied?: boolean;
  at: number;
}

export type SectionKey = "data" | "good" | "problems" | "plan" | "support";
export const SECTIONS: SectionKey[] = ["data", "good", "problems", "plan", "support"];
const BOT = "_dovrask_review";
const MAX_DOC = 400_000;

export interface Goal {
  id: string;
  objective: string;
  owner: string;
  krs: { id: string; text: string }[];
  carried: boolean;
  from_comment: boolean;
}

export interface Doc {
  sections: {
    data?: { html?: string; table?: { columns: string[]; rows: string[][] } };
    good?: { html?: string };
    problems?: { html?: string };
    plan?: { goals?: Goal[] };
    support?: { html?: string };
  };
  attachments: unknown[];
}

export interface Cycle {
  id: string;
  server: string;
  name: string;
  status: "open" | "reviewing" | "archived";
  due: number | null;
  created_by: string;
  managers: string[];
  prev_id: string | null;
  created: number;
}

interface Comment {
  id: string;
  section: SectionKey;
  quote: string;
  body: string;
  author: string;
  created: number;
  parent?: string;
  resolved: boolean;
  goal_id?: string;
}

export interface Module {
  id: string;
  cycle: string;
  name: string;
  kind: "module" | "person";
  owner: string;
  members: string[];
  status: "not_started" | "drafting" | "submitted" | "reviewed";
  doc: Doc;
  version: number;
  score: string;
  review_note: string;
  reviewed_by: string;
  reviewed: number | null;
  updated: number | null;
  updated_by: string;
  updated_via: string;
  comments: Comment[];
  coach: Message[];
}

export interface ReviewRoles {
  admin: boolean;
  viewer: boolean;
}

export interface ReviewCounts {
  todo: number;
  to_review: number;
  items: { id: string; name: string; cycle_name: string; due?: number }[];
  review_items: { id: string; name: string; cycle_name: string }[];
}

const MXID = /^@[^:\s]+:[^\s]+$/;
export const newId = (prefix: string) => prefix + randomBytes(5).toString("hex");
export const goalId = () => "g" + Date.now().toString(36) + randomBytes(2).toString("hex").slice(0, 3);
export const plainText = (html: string | undefined) =>
  (html ?? "").replace(/<(br|\/p|\/li|\/div|\/h\d)[^>]*>/gi, "\n").replace(/<[^>]*>/g, "").replace(/&nbsp;/g, " ").replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&quot;/g, '"').replace(/&amp;/g, "&");
export const lines = (text: string) => text.split(/\n|[。；;！!？?]/).map((l) => l.replace(/^[\s\-•·*\d.、)）]+/, "").trim()).filter(Boolean);

export function sectionFilled(doc: Doc, key: SectionKey): boolean {
  const s = doc.sections;
  if (key === "plan") return (s.plan?.goals ?? []).some((g) => g.objective.trim());
  if (key === "data") return plainText(s.data?.html).trim() !== "" || (s.data?.table?.rows ?? []).some((r) => r.some((c) => c.trim()));
  return plainText(s[key]?.html).trim() !== "";
}

function docOf(raw: unknown): Doc {
  const d = (raw && typeof raw === "object" ? raw : {}) as Partial<Doc>;
  return { sections: d.sections && typeof d.sections === "object" && !Array.isArray(d.sections) ? d.sections : {}, attachments: Array.isArray(d.attachments) ? d.attachments : [] };
}

function validDoc(raw: unknown): Doc {
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) throw new HttpError(400, "BAD_REQUEST", "doc 格式不对");
  const d = raw as Record<string, unknown>;
  if (typeof d.sections !== "object" || d.sections === null || Array.isArray(d.sections)) throw new HttpError(400, "BAD_REQUEST", "doc.sections 格式不对");
  if (Object.keys(d.sections).some((k) => !SECTIONS.includes(k as SectionKey))) throw new HttpError(400, "BAD_REQUEST", "未知的章节");
  if (d.attachments !== undefined && !Array.isArray(d.attachments)) throw new HttpError(400, "BAD_REQUEST", "doc.attachments 格式不对");
  if (JSON.stringify(d).length > MAX_DOC) throw new HttpError(413, "M_TOO_LARGE", "文档太大");
  return docOf(d);
}

function userList(v: unknown, key: string): string[] {
  if (v === undefined || v === null) return [];
  if (!Array.isArray(v) || v.length > 200 || v.some((x) => typeof x !== "string" || !MXID.test(x))) throw new HttpError(400, "BAD_REQUEST", `${key} 必须是用户 id 列表`);
  return [...new Set(v as string[])];
}

// Members the coach works with are not private.
export class ReviewService {
  private readonly cycles: Cycle[] = [];
  private readonly modules = new Map<string, Module>();
  private readonly botRooms = new Map<string, string>();
  private txn = 0;

  constructor(
    readonly auth: (ctx: Ctx) => Promise<Caller>,
    private readonly rolesOf: (c: Caller) => ReviewRoles,
  ) {
    records.keepFields("reviews", this, ["cycles", "modules", "botRooms"]);
  }

  private cyclesOf(c: Caller): Cycle[] {
    return this.cycles.filter((x) => x.server === c.hs.serverName);
  }

  private modulesOf(cycle: Cycle): Module[] {
    return [...this.modules.values()].filter((m) => m.cycle === cycle.id);
  }

  private manages(c: Caller, cycle: Cycle): boolean {
    return this.rolesOf(c).admin || cycle.created_by === c.userId || cycle.managers.includes(c.userId);
  }

  private seesAll(c: Caller, cycle: Cycle): boolean {
    return this.manages(c, cycle) || this.rolesOf(c).viewer;
  }

  isMember(c: Caller, m: Module): boolean {
    return m.owner === c.userId || m.members.includes(c.userId);
  }

  private cycleFor(c: Caller, id: string): Cycle {
    const cycle = this.cyclesOf(c).find((x) => x.id === id);
    if (!cycle) throw new HttpError(404, "M_NOT_FOUND", "找不到这个复盘");
    return cycle;
  }

  moduleFor(c: Caller, id: string): { m: Module; cycle: Cycle } {
    const m = this.modules.get(id);
    const cycle = m && this.cyclesOf(c).find((x) => x.id === m.cycle);
    if (!m || !cycle) throw new HttpError(404, "M_NOT_FOUND", "找不到这个模块");
    if (!this.isMember(c, m) && !this.seesAll(c, cycle)) throw new HttpError(403, "M_FORBIDDEN", "你不是这个模块的成员");
    return { m, cycle };
  }

  perms(c: Caller, m: Module, cycle: Cycle) {
    const member = this.isMember(c, m);
    const all = this.seesAll(c, cycle);
    const live = cycle.status !== "archived";
    const writing = m.status === "not_started" || m.status === "drafting";
    return {
      edit: live && member && writing,
      submit: live && member && writing,
      reopen: live && m.status === "submitted" && (member || all),
      // A lead rates others' modules, never one they own or work on.
      review: live && all && !member && m.status === "submitted",
      comment: live && (member || all),
      see_all: all,
      role: m.owner === c.userId ? "owner" : member ? "participant" : all ? "all" : undefined,
    };
  }

  private keyOf(m: Module): string {
    return m.kind === "person" ? `person:${m.owner}` : m.name;
  }

  prevOf(m: Module, cycle: Cycle): Module | undefined {
    const prev = this.cycles.find((x) => x.id === cycle.prev_id);
    return prev && this.modulesOf(prev).find((p) => this.keyOf(p) === this.keyOf(m));
  }

  private async names(c: Caller, ids: string[]): Promise<Record<string, string>> {
    const out: Record<string, string> = {};
    await Promise.all(
      [...new Set(ids.filter(Boolean))].map(async (id) => {
        const p = await c.hs.call<{ displayname?: string }>("GET", `/_matrix/client/v3/profile/${encodeURIComponent(id)}`, c.token).catch(() => ({}) as { displayname?: string });
        if (p.displayname) out[id] = p.displayname;
      }),
    );
    return out;
  }

  private async data(c: Caller, m: Module, cycle: Cycle) {
    const { comments, coach: _coach, cycle: _cycle, members, ...module } = m;
    const prev = this.prevOf(m, cycle);
    const prevCycle = prev && this.cycles.find((x) => x.id === prev.cycle);
    return {
      module: { ...module, members: members.map((user_id) => ({ user_id })) },
      cycle: { id: cycle.id, name: cycle.name, status: cycle.status },
      perms: this.perms(c, m, cycle),
      names: await this.names(c, [m.owner, ...members, ...comments.map((x) => x.author), m.reviewed_by, m.updated_by]),
      comments,
      members: members.map((user_id) => ({ user_id })),
      prev: prev ? { cycle_name: prevCycle!.name, status: prev.status, doc: prev.doc } : null,
    };
  }

  touch(m: Module, by: string, via: string): void {
    m.version++;
    m.updated = Date.now();
    m.updated_by = by;
    m.updated_via = via;
    if (m.status === "not_started") m.status = "drafting";
  }

  private addModules(cycle: Cycle, raw: unknown): Module[] {
    if (!Array.isArray(raw) || raw.length > 200) throw new HttpError(400, "BAD_REQUEST", "modules 格式不对");
    return raw.map((item) => {
      const b = (item ?? {}) as Record<string, unknown>;
      const kind = b.kind === "person" ? "person" : "module";
      const owner = str(b, "owner", { max: 255 });
      if (!MXID.test(owner)) throw new HttpError(400, "BAD_REQUEST", "负责人格式不对");
      const name = str(b, "name", { optional: true, max: 100 }).trim();
      if (kind === "module" && !name) throw new HttpError(400, "BAD_REQUEST", "模块需要名字");
      const m: Module = {
        id: newId("m"), cycle: cycle.id, name, kind, owner, members: userList(b.members, "members").filter((u) => u !== owner), status: "not_started",
        doc: { sections: {}, attachments: [] }, version: 1, score: "", review_note: "", reviewed_by: "", reviewed: null, updated: null, updated_by: "", updated_via: "",
        comments: [], coach: [],
      };
      return m;
    });
  }

  private keep(list: Module[]): void {
    for (const m of list) this.modules.set(m.id, m);
  }

  // Person pages carry their owner's name, which the service only learns from the profile.
  private async fillPersonNames(c: Caller, list: Module[]): Promise<void> {
    const names = await this.names(c, list.filter((m) => m.kind === "person").map((m) => m.owner));
    for (const m of list) if (m.kind === "person" && !m.name) m.name = names[m.owner] ?? m.owner.slice(1).split(":")[0]!;
  }

  private async bot<T>(hs: Homeserver, method: string, path: string, body?: unknown): Promise<T> {
    return hs.call<T>(method, path + (path.includes("?") ? "&" : "?") + "user_id=" + encodeURIComponent(`@${BOT}:${hs.serverName}`), hs.asToken, body);
  }

  // The review bot's direct chat with someone, made on first use.
  private async notify(hs: Homeserver, userId: string, card: Record<string, unknown>, body: string): Promise<void> {
    let room = this.botRooms.get(`${hs.serverName}|${userId}`);
    if (!room) {
      await hs.call("POST", "/_matrix/client/v3/register", hs.asToken, { type: "m.login.application_service", username: BOT }).catch(() => undefined);
      await this.bot(hs, "PUT", `/_matrix/client/v3/profile/${encodeURIComponent(`@${BOT}:${hs.serverName}`)}/displayname`, { displayname: "复盘助手" }).catch(() => undefined);
      room = (await this.bot<{ room_id: string }>(hs, "POST", "/_matrix/client/v3/createRoom", { preset: "trusted_private_chat", is_direct: true, invite: [userId] })).room_id;
      this.botRooms.set(`${hs.serverName}|${userId}`, room);
    }
    await this.bot(hs, "PUT", `/_matrix/client/v3/rooms/${encodeURIComponent(room)}/send/m.room.message/review-${Date.now()}-${++this.txn}`, { msgtype: "m.notice", body, "com.dovrask.card": { app: "review", ...card } });
  }

  private cardFor(m: Module, cycle: Cycle, type: string, stateText: string, text = ""): Record<string, unknown> {
    return { type, template: cycle.name, title: m.name, text, rows: [], link: `#/work/review/m/${m.id}`, module_id: m.id, state_text: stateText };
  }

  private progress(list: Module[]) {
    const p = { reviewed: 0, submitted: 0, drafting: 0, not_started: 0 };
    for (const m of list) p[m.status]++;
    return p;
  }

  /** The review part of GET /me: modules to fill in, and submitted modules the caller may rate. */
  countsFor(c: Caller): ReviewCounts {
    const out: ReviewCounts = { todo: 0, to_review: 0, items: [], review_items: [] };
    for (const cycle of this.cyclesOf(c)) {
      if (cycle.status === "archived") continue;
      for (const m of this.modulesOf(cycle)) {
        if (this.isMember(c, m) && (m.status === "not_started" || m.status === "drafting")) out.items.push({ id: m.id, name: m.name, cycle_name: cycle.name, ...(cycle.due ? { due: cycle.due } : {}) });
        else if (m.status === "submitted" && this.seesAll(c, cycle) && !this.isMember(c, m)) out.review_items.push({ id: m.id, name: m.name, cycle_name: cycle.name });
      }
    }
    out.todo = out.items.length;
    out.to_review = out.review_items.length;
    return out;
  }

  routes(): Router {
    const r = new Router("/_dovrask/work/review");

    r.on("GET", "/cycles", async (ctx) => {
      const c = await this.auth(ctx);
      const roles = this.rolesOf(c);
      const cycles = this.cyclesOf(c)
        .slice()
        .reverse()
        .map((cycle) => {
          const all = this.modulesOf(cycle);
          const seeAll = this.seesAll(c, cycle);
          const mine = all.filter((m) => this.isMember(c, m));
          return { cycle, seeAll, mine, all };
        })
        .filter((x) => x.seeAll || x.mine.length)
        .map(({ cycle, seeAll, mine, all }) => ({
          id: cycle.id, name: cycle.name, status: cycle.status, due: cycle.due, see_all: seeAll, module_count: all.length,
          progress: seeAll ? this.progress(all) : this.progress(mine), my_modules: mine.map((m) => ({ id: m.id, name: m.name, status: m.status })),
        }));
      return { cycles, can_create: roles.admin || roles.viewer };
    });

    r.on("POST", "/cycles", async (ctx) => {
      const c = await this.auth(ctx);
      const roles = this.rolesOf(c);
      if (!roles.admin && !roles.viewer) throw new HttpError(403, "M_FORBIDDEN", "只有管理员和复盘查看人可以发起复盘");
      const b = await ctx.json();
      const name = str(b, "name", { max: 60 }).trim();
      if (!name) throw new HttpError(400, "BAD_REQUEST", "请填写复盘名称");
      if (this.cyclesOf(c).some((x) => x.name === name)) throw new HttpError(409, "DOVRASK_EXISTS", "已经有同名的复盘了");
      if (b.due !== null && b.due !== undefined && typeof b.due !== "number") throw new HttpError(400, "BAD_REQUEST", "due 格式不对");
      const prevId = str(b, "prev_id", { optional: true, max: 64 });
      const prev = prevId ? this.cycleFor(c, prevId) : null;
      const cycle: Cycle = { id: newId("c"), server: c.hs.serverName, name, status: "open", due: (b.due as number | null) ?? null, created_by: c.userId, managers: userList(b.managers, "managers"), prev_id: prev?.id ?? null, created: Date.now() };
      let list = this.addModules(cycle, b.modules ?? []);
      if (!list.length && b.copy_from_prev === true && prev) {
        list = this.addModules(cycle, this.modulesOf(prev).map((m) => ({ name: m.kind === "person" ? "" : m.name, kind: m.kind, owner: m.owner, members: m.members })));
      }
      if (!list.length) throw new HttpError(400, "BAD_REQUEST", "至少添加一个模块或成员");
      this.cycles.push(cycle);
      this.keep(list);
      await this.fillPersonNames(c, list);
      const due = cycle.due ? new Date(cycle.due).toISOString().slice(0, 10) : "";
      for (const m of list) {
        await this.notify(c.hs, m.owner, this.cardFor(m, cycle, "fill", "待填写", due ? `截止 ${due}` : ""), `季度复盘：${cycle.name} · ${m.name}`).catch((e) => console.error("[review] card:", e));
      }
      return { cycle: { id: cycle.id } };
    });

    r.on("GET", "/cycles/:id", async (ctx) => {
      const c = await this.auth(ctx);
      const cycle = this.cycleFor(c, ctx.params.id!);
      const seeAll = this.seesAll(c, cycle);
      const list = this.modulesOf(cycle).filter((m) => seeAll || this.isMember(c, m));
      if (!seeAll && !list.length) throw new HttpError(403, "M_FORBIDDEN", "你没有参与这个复盘");
      const modules = list.map((m) => ({
        id: m.id, name: m.name, kind: m.kind, owner: m.owner, members: m.members.map((user_id) => ({ user_id })), status: m.status, score: m.score,
        filled: SECTIONS.filter((s) => sectionFilled(m.doc, s)).length, comments_open: m.comments.filter((x) => !x.parent && !x.resolved).length, updated: m.updated,
      }));
      const { server: _s, prev_id: _p, ...shown } = cycle;
      return { cycle: shown, modules, names: await this.names(c, [cycle.created_by, ...cycle.managers, ...list.flatMap((m) => [m.owner, ...m.members])]), see_all: seeAll, manage: this.manages(c, cycle) };
    });

    r.on("PUT", "/cycles/:id", async (ctx) => {
      const c = await this.auth(ctx);
      const cycle = this.cycleFor(c, ctx.params.id!);
      if (!this.manages(c, cycle)) throw new HttpError(403, "M_FORBIDDEN", "只有本期负责人可以修改复盘");
      const b = await ctx.json();
      if (b.status !== undefined) {
        const allowed: Record<string, string[]> = { open: ["reviewing"], reviewing: ["archived"], archived: ["reviewing"] };
        if (typeof b.status !== "string" || !allowed[cycle.status]!.includes(b.status)) throw new HttpError(400, "BAD_REQUEST", "不能切换到这个状态");
        cycle.status = b.status as Cycle["status"];
      }
      if (b.add_modules !== undefined) {
        if (cycle.status === "archived") throw new HttpError(403, "M_FORBIDDEN", "复盘已归档");
        const list = this.addModules(cycle, b.add_modules);
        this.keep(list);
        await this.fillPersonNames(c, list);
        for (const m of list) await this.notify(c.hs, m.owner, this.cardFor(m, cycle, "fill", "待填写"), `季度复盘：${cycle.name} · ${m.name}`).catch((e) => console.error("[review] card:", e));
      }
      return {};
    });

    r.on("GET", "/cycles/:id/summary", async (ctx) => {
      const c = await this.auth(ctx);
      const cycle = this.cycleFor(c, ctx.params.id!);
      if (!this.seesAll(c, cycle)) throw new HttpError(403, "M_FORBIDDEN", "只有负责人和复盘查看人能看汇总");
      const list = this.modulesOf(cycle);
      const items = (key: "problems" | "support") => list.flatMap((m) => lines(plainText(m.doc.sections[key]?.html)).map((text) => ({ module: m.name, text, metric: /\d|%|指标/.test(text) })));
      const problems = items("problems");
      // A problem that several modules name is a common one.
      const seen = new Map<string, Set<string>>();
      for (const p of problems) seen.set(p.text, (seen.get(p.text) ?? new Set()).add(p.module));
      const common = [...seen].filter(([, mods]) => mods.size > 1).map(([text]) => text);
      const goals = list.flatMap((m) => (m.doc.sections.plan?.goals ?? []).filter((g) => g.objective.trim()).map((g) => ({ module: m.name, text: g.objective, metric: g.krs.some((k) => /\d|%/.test(k.text)) })));
      const p = this.progress(list);
      return { headline: `${list.length} 个模块，${p.submitted + p.reviewed} 个已提交，${p.reviewed} 个已评审`, common, problems, supports: items("support"), goals };
    });

    r.on("GET", "/modules/:id", async (ctx) => {
      const c = await this.auth(ctx);
      const { m, cycle } = this.moduleFor(c, ctx.params.id!);
      return this.data(c, m, cycle);
    });

    r.on("PUT", "/modules/:id/doc", async (ctx) => {
      const c = await this.auth(ctx);
      const { m, cycle } = this.moduleFor(c, ctx.params.id!);
      if (!this.perms(c, m, cycle).edit) throw new HttpError(403, "M_FORBIDDEN", "这一页现在不能修改");
      const b = await ctx.json();
      if (b.version !== m.version) throw new HttpError(409, "DOVRASK_CONFLICT", "别人刚刚改过这一页，已载入最新内容");
      m.doc = validDoc(b.doc);
      this.touch(m, c.userId, "user");
      return { version: m.version, status: m.status };
    });

    r.on("PUT", "/modules/:id/setup", async (ctx) => {
      const c = await this.auth(ctx);
      const { m, cycle } = this.moduleFor(c, ctx.params.id!);
      if (!this.manages(c, cycle) && m.owner !== c.userId) throw new HttpError(403, "M_FORBIDDEN", "只有负责人可以修改模块设置");
      const b = await ctx.json();
      if (b.name !== undefined) m.name = str(b, "name", { max: 100 }).trim() || m.name;
      if (b.members !== undefined) m.members = userList(b.members, "members").filter((u) => u !== m.owner);
      return this.data(c, m, cycle);
    });

    r.on("POST", "/modules/:id/submit", async (ctx) => {
      const c = await this.auth(ctx);
      const { m, cycle } = this.moduleFor(c, ctx.params.id!);
      if (!this.perms(c, m, cycle).submit) throw new HttpError(403, "M_FORBIDDEN", "这一页现在不能提交");
      m.status = "submitted";
      for (const lead of cycle.managers.filter((u) => u !== c.userId)) {
        await this.notify(c.hs, lead, this.cardFor(m, cycle, "review", "待评审"), `季度复盘待评审：${cycle.name} · ${m.name}`).catch((e) => console.error("[review] card:", e));
      }
      return this.data(c, m, cycle);
    });

    r.on("POST", "/modules/:id/reopen", async (ctx) => {
      const c = await this.auth(ctx);
      const { m, cycle } = this.moduleFor(c, ctx.params.id!);
      if (!this.perms(c, m, cycle).reopen) throw new HttpError(403, "M_FORBIDDEN", "这一页现在不能退回");
      m.status = "drafting";
      return this.data(c, m, cycle);
    });

    r.on("POST", "/modules/:id/review", async (ctx) => {
      const c = await this.auth(ctx);
      const { m, cycle } = this.moduleFor(c, ctx.params.id!);
      if (this.seesAll(c, cycle) && this.isMember(c, m)) throw new HttpError(403, "M_FORBIDDEN", "不能评审自己的模块");
      if (!this.perms(c, m, cycle).review) throw new HttpError(403, "M_FORBIDDEN", "只有负责人可以评审已提交的模块");
      const b = await ctx.json();
      const score = str(b, "score", { max: 1 });
      if (!["S", "A", "B", "C"].includes(score)) throw new HttpError(400, "BAD_REQUEST", "评级只能是 S、A、B、C");
      Object.assign(m, { score, review_note: str(b, "note", { optional: true, max: 2000 }), reviewed_by: c.userId, reviewed: Date.now(), status: "reviewed" });
      await this.notify(c.hs, m.owner, this.cardFor(m, cycle, "reviewed", `已评审 · ${score}`, m.review_note), `季度复盘已评审：${cycle.name} · ${m.name}`).catch((e) => console.error("[review] card:", e));
      return this.data(c, m, cycle);
    });

    r.on("GET", "/modules/:id/compare", async (ctx) => {
      const c = await this.auth(ctx);
      const { m } = this.moduleFor(c, ctx.params.id!);
      const key = this.keyOf(m);
      const items = this.cyclesOf(c).flatMap((cycle) =>
        this.modulesOf(cycle)
          .filter((x) => this.keyOf(x) === key && (this.isMember(c, x) || this.seesAll(c, cycle)))
          .map((x) => ({ id: x.id, cycle_name: cycle.name, status: x.status, score: x.score, doc: x.doc })),
      );
      return { key, items };
    });

    r.on("POST", "/modules/:id/comments", async (ctx) => {
      const c = await this.auth(ctx);
      const { m, cycle } = this.moduleFor(c, ctx.params.id!);
      if (!this.perms(c, m, cycle).comment) throw new HttpError(403, "M_FORBIDDEN", "现在不能评论");
      const b = await ctx.json();
      const section = str(b, "section", { max: 20 }) as SectionKey;
      if (!SECTIONS.includes(section)) throw new HttpError(400, "BAD_REQUEST", "未知的章节");
      const body = str(b, "body", { max: 2000 }).trim();
      if (!body) throw new HttpError(400, "BAD_REQUEST", "评论不能为空");
      const parent = str(b, "parent", { optional: true, max: 64 });
      if (parent && !m.comments.some((x) => x.id === parent && !x.parent)) throw new HttpError(400, "BAD_REQUEST", "找不到要回复的评论");
      m.comments.push({ id: newId("k"), section, quote: str(b, "quote", { optional: true, max: 2000 }).slice(0, 300), body, author: c.userId, created: Date.now(), ...(parent ? { parent } : {}), resolved: false });
      return this.data(c, m, cycle);
    });

    const commentFor = (c: Caller, id: string) => {
      const m = [...this.modules.values()].find((x) => x.comments.some((k) => k.id === id));
      if (!m) throw new HttpError(404, "M_NOT_FOUND", "找不到这条评论");
      const found = this.moduleFor(c, m.id);
      if (!this.perms(c, found.m, found.cycle).comment) throw new HttpError(403, "M_FORBIDDEN", "现在不能处理评论");
      return { ...found, comment: m.comments.find((k) => k.id === id)! };
    };
    for (const [action, resolved] of [["resolve", true], ["unresolve", false]] as const) {
      r.on("POST", `/comments/:id/${action}`, async (ctx) => {
        const c = await this.auth(ctx);
        const { m, cycle, comment } = commentFor(c, ctx.params.id!);
        comment.resolved = resolved;
        return this.data(c, m, cycle);
      });
    }

    r.on("POST", "/comments/:id/to-goal", async (ctx) => {
      const c = await this.auth(ctx);
      const { m, cycle, comment } = commentFor(c, ctx.params.id!);
      if (comment.goal_id) throw new HttpError(409, "DOVRASK_EXISTS", "这条评论已经转成目标了");
      const b = await ctx.json();
      const objective = str(b, "objective", { max: 200 }).trim();
      if (!objective) throw new HttpError(400, "BAD_REQUEST", "请填写目标");
      const krs = Array.isArray(b.krs) ? b.krs.filter((k): k is string => typeof k === "string" && k.trim() !== "").slice(0, 20).map((k) => k.trim().slice(0, 200)) : [];
      const goal: Goal = { id: goalId(), objective, owner: m.owner, krs: krs.map((text) => ({ id: goalId(), text })), carried: false, from_comment: true };
      m.doc.sections.plan = { goals: [...(m.doc.sections.plan?.goals ?? []), goal] };
      comment.goal_id = goal.id;
      this.touch(m, c.userId, "comment");
      return this.data(c, m, cycle);
    });

    return r;
  }
}
