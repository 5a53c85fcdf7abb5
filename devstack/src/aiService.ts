// The gateway's AI services without a model: "aitasks" (messages handed to the user's AI), "ai"
// (drafts an AI parked for approval) and "aifeed" (what the AIs did). The AI itself is played by
// test switches; every action is decided from the user's own policy account data. State is per
// user in memory and mirrored into the user's account data as the user (a JWT login of its own).
import { randomBytes } from "node:crypto";
import { AiControls, type Level } from "./aiControls";
import type { Homeserver } from "./homeserver";
import { HttpError, str, type Ctx, type Reply, type Router } from "./http";
import type { Org } from "./orgs";
import { records, refill } from "./persist";
import { ruleLevel, stricterLevel } from "../../web/ai/aiRuleTable";

export interface AiCaller {
  org: Org;
  hs: Homeserver;
  token: string;
  userId: string;
}

interface Task {
  id: string;
  status: string;
  note: string;
  excerpt: string;
  room_label: string;
  room_id: string;
  event_id: string;
  sender_name: string;
  created: number;
  due: number | null;
  claimed_by?: string;
  question?: string;
  result_draft?: unknown;
  result?: string;
  feedback?: string;
}

interface Draft {
  id: string;
  kind: string;
  content: Record<string, unknown>;
  target_label: string;
  to_user?: string;
  member_count: number;
  summary: string;
  agent: string;
  reason?: string;
  rules: Array<{ rule: string; level: string; label: string }>;
  room_id: string;
  created: number;
  decided?: number;
  status: string;
  edited?: boolean;
  final_content?: Record<string, unknown>;
  feedback?: string;
  error?: string;
  task_id?: string;
}

interface FeedItem {
  id: string;
  at: number;
  ai: string;
  ai_label: string;
  category: string;
  // The audit's keys: what was done and how the gateway decided, and by which AI device.
  action?: string;
  decision?: string;
  device?: string;
  rooms: string[];
  target: string;
  action_label: string;
  summary: string;
  decision_label: string;
  rules: string[];
  ruleKeys?: Array<{ rule: string; label: string }>;
  room_id?: string;
  event_id?: string;
  draft_id?: string;
}

interface User {
  hs: Homeserver;
  token?: string;
  tasks: Task[];
  drafts: Draft[];
  feed: FeedItem[];
}

// The texts of the send rules; their levels come from the table the settings pages show.
export const RULE_LABELS: Record<string, string> = {
  dm: "发给普通同事（单聊）", group: "发到群聊", large_group: "发到大群", vip: "发给重要联系人",
  external: "涉及外部联系人", external_link: "内容含外部链接", file: "发文件 / 图片", mention_all: "@所有人",
  flow_leak: "内容可能超出收件人的权限（越级）",
};
const FILE_MSGTYPES = new Set(["m.file", "m.image", "m.video", "m.audio"]);
const LINK = /\bhttps?:\/\/([^\s/?#:]+)/gi;

// Links to the workspace's own hosts, or to a domain the organisation trusts (or below one), are not external.
function externalLink(body: string, own: string, trusted: string[]): boolean {
  for (const m of body.matchAll(LINK)) {
    const host = m[1]!.toLowerCase();
    const inside = [own, ...trusted].some((d) => d && (host === d.toLowerCase() || host.endsWith("." + d.toLowerCase())));
    if (!inside) return true;
  }
  return false;
}
const DAY_MS = 86_400_000;
const id = (p: string) => p + randomBytes(6).toString("hex");
const enc = encodeURIComponent;
const cut = (s: string, n: number) => (s.length > n ? s.slice(0, n) + "…" : s);

export class AiService {
  private readonly users = new Map<string, User>();
  readonly controls: AiControls;

  constructor(private readonly now: () => number = Date.now) {
    this.controls = new AiControls(now);
    // The service signs in as each user again when it needs to.
    records.keep("ai", () => new Map([...this.users].map(([k, u]) => [k, { ...u, token: undefined }])), (d) => refill(this.users, d));
  }

  routes(r: Router, auth: (ctx: Ctx) => Promise<AiCaller>): void {
    this.controls.routes(r, auth);
    r.on("POST", "/aitasks", async (ctx) => {
      const c = await auth(ctx);
      const b = await ctx.json();
      const roomId = str(b, "room_id", { max: 255 });
      const eventId = str(b, "event_id", { max: 255 });
      const note = str(b, "note", { optional: true, max: 1000 }).trim();
      const due = b.due === null || b.due === undefined ? null : Number(b.due);
      if (due !== null && !(Number.isFinite(due) && due > 0)) throw new HttpError(400, "BAD_REQUEST", "due 格式不对");
      const u = this.user(c.userId, c.hs);
      const event = await this.as<{ sender: string; content: { body?: unknown } }>(c.userId, "GET", `/_matrix/client/v3/rooms/${enc(roomId)}/event/${enc(eventId)}`).catch(() => {
        throw new HttpError(404, "M_NOT_FOUND", "找不到这条消息");
      });
      const task: Task = {
        id: id("t"),
        status: "pending",
        note,
        excerpt: cut(typeof event.content.body === "string" ? event.content.body : "", 500),
        room_label: await this.roomLabel(c.userId, roomId),
        room_id: roomId,
        event_id: eventId,
        sender_name: await this.displayName(c.userId, event.sender),
        created: this.now(),
        due,
      };
      u.tasks.push(task);
      await this.mirrorTasks(c.userId);
      return { task };
    });
    r.on("GET", "/aitasks", async (ctx) => {
      const c = await auth(ctx);
      return { items: this.user(c.userId, c.hs).tasks };
    });
    r.on("POST", "/aitasks/:id/cancel", async (ctx) => {
      const c = await auth(ctx);
      const task = this.task(c.userId, ctx.params.id!);
      if (task.status === "done" || task.status === "cancelled") throw new HttpError(409, "DOVRASK_TASK_CLOSED", "这件事已经结束了");
      task.status = "cancelled";
      await this.mirrorTasks(c.userId);
      return { task };
    });
    r.on("POST", "/aitasks/:id/answer", async (ctx) => {
      const c = await auth(ctx);
      const text = str(await ctx.json(), "text", { max: 2000 }).trim();
      if (!text) throw new HttpError(400, "BAD_REQUEST", "回答不能为空");
      const task = this.task(c.userId, ctx.params.id!);
      if (task.status !== "needs_you" || !task.question) throw new HttpError(409, "DOVRASK_NO_QUESTION", "AI 现在没有问题要问你");
      task.status = "processing";
      task.feedback = text;
      delete task.question;
      await this.mirrorTasks(c.userId);
      return { task };
    });

    r.on("GET", "/ai/drafts", async (ctx) => {
      const c = await auth(ctx);
      const limit = Math.min(100, Math.max(1, Number(ctx.url.searchParams.get("limit")) || 20));
      const all = ctx.url.searchParams.get("status") === "all";
      const list = this.user(c.userId, c.hs).drafts.filter((d) => all || d.status === "pending");
      return { drafts: [...list].sort((a, b) => (b.decided ?? b.created) - (a.decided ?? a.created)).slice(0, limit) };
    });
    r.on("POST", "/ai/drafts/:id/approve", async (ctx) => {
      const c = await auth(ctx);
      const b = await ctx.json();
      const draft = this.draft(c.userId, ctx.params.id!);
      if (draft.status !== "pending") return decidedElsewhere(draft);
      const edited = typeof b.content === "string" && b.content.trim() !== "" && b.content !== draft.content.body;
      const content = edited ? { ...draft.content, body: b.content as string } : draft.content;
      draft.status = "sending";
      await this.mirrorInbox(c.userId);
      try {
        await this.as(c.userId, "PUT", `/_matrix/client/v3/rooms/${enc(draft.room_id)}/send/m.room.message/${id("ai")}`, { ...content, "com.dovrask.ai": { agent: draft.agent, approved: true } });
        draft.status = "sent";
        draft.edited = edited;
        draft.final_content = content;
      } catch (e) {
        draft.status = "failed";
        draft.error = e instanceof Error ? e.message : String(e);
      }
      draft.decided = this.now();
      const decision = draft.status === "failed" ? "failed" : edited ? "edited" : "approved";
      this.log(c.userId, { category: "done", decision, action: "send_message", ai: draft.agent, action_label: "发消息", target: draft.target_label, summary: draft.summary, room_id: draft.room_id, draft_id: draft.id, rooms: [draft.room_id] });
      await this.mirrorInbox(c.userId);
      if (draft.status === "failed") return { status: 502, body: { error: draft.error, errcode: "DOVRASK_SEND_FAILED", draft: outcome(draft) } };
      return { draft: outcome(draft) };
    });
    r.on("POST", "/ai/drafts/:id/reject", async (ctx) => {
      const c = await auth(ctx);
      const feedback = str(await ctx.json(), "feedback", { optional: true, max: 1000 }).trim();
      const draft = this.draft(c.userId, ctx.params.id!);
      if (draft.status !== "pending") return decidedElsewhere(draft);
      draft.status = "rejected";
      draft.decided = this.now();
      if (feedback) draft.feedback = feedback;
      await this.mirrorInbox(c.userId);
      return { draft: outcome(draft) };
    });

    // The activity log of the user's AIs, newest first (optionally of one device).
    r.on("GET", "/ai/audit", async (ctx) => {
      const c = await auth(ctx);
      const limit = Math.min(200, Math.max(1, Number(ctx.url.searchParams.get("limit")) || 50));
      const device = ctx.url.searchParams.get("device");
      const items = [...this.user(c.userId, c.hs).feed]
        .filter((f) => !device || (f.device ?? f.ai) === device)
        .sort((a, b) => b.at - a.at)
        .slice(0, limit)
        .map((f) => ({ id: f.id, ts: f.at, agent: f.ai_label, action: f.action ?? f.action_label, target: f.target, summary: f.summary, decision: f.decision ?? f.category, rules: f.ruleKeys ?? f.rules.map((label) => ({ rule: "", label })) }));
      return { items };
    });

    r.on("GET", "/aifeed", async (ctx) => {
      const c = await auth(ctx);
      return this.feedPage(this.user(c.userId, c.hs), ctx.url.searchParams);
    });
  }

  /** Every logged AI action of the people on this workspace's homeserver, with whose it is. */
  orgFeed(slug: string): Array<Readonly<FeedItem> & { user_id: string }> {
    const out = [];
    for (const [user_id, u] of this.users) if (u.hs?.opts.slug === slug) for (const f of u.feed) out.push({ ...f, user_id });
    return out;
  }

  // ---- the AI's side, reached through the test switches ----

  /** The AI picks up a task, then asks, or finishes it (a result may go back to the chat). */
  async playTask(hs: Homeserver, userId: string, b: Record<string, unknown>): Promise<Task> {
    const u = this.user(userId, hs);
    const taskId = str(b, "id", { optional: true, max: 64 });
    const task = taskId ? this.task(userId, taskId) : u.tasks.find((t) => t.status === "pending");
    if (!task) throw new HttpError(404, "M_NOT_FOUND", "no pending task");
    const agent = str(b, "agent", { optional: true, max: 100 }) || "Claude";
    const step = str(b, "step", { max: 20 });
    if (step === "claim") {
      task.status = "processing";
      task.claimed_by = agent;
    } else if (step === "question") {
      task.status = "needs_you";
      task.question = str(b, "question", { max: 1000 });
    } else if (step === "result") {
      task.status = "done";
      task.result = str(b, "result", { max: 4000 });
      delete task.question;
    } else throw new HttpError(400, "BAD_REQUEST", "bad step");
    this.log(userId, { category: "done", ai: agent, action_label: "处理交给 AI 的事", target: task.room_label, summary: task.note || task.excerpt, room_id: task.room_id, event_id: task.event_id, rooms: [task.room_id] });
    await this.mirrorTasks(userId);
    return task;
  }

  /** The AI sends a message as the user: the user's policy sends it, parks a draft or blocks it. */
  async act(hs: Homeserver, userId: string, b: Record<string, unknown>, slug = ""): Promise<{ outcome: string; draft?: Draft; event_id?: string }> {
    const u = this.user(userId, hs);
    const device = str(b, "device", { optional: true, max: 100 }) || undefined;
    const gate = this.controls.gate(slug, userId, device);
    const roomId = str(b, "room_id", { max: 255 });
    const body = str(b, "body", { max: 4000 });
    const msgtype = str(b, "msgtype", { optional: true, max: 40 }) || "m.text";
    if (msgtype !== "m.text" && !FILE_MSGTYPES.has(msgtype)) throw new HttpError(400, "BAD_REQUEST", "msgtype 格式不对");
    const fileUrl = FILE_MSGTYPES.has(msgtype) ? str(b, "url", { max: 500 }) : "";
    const agent = str(b, "agent", { optional: true, max: 100 }) || "Claude";
    const policy = await this.as<Record<string, unknown>>(userId, "GET", `/_matrix/client/v3/user/${enc(userId)}/account_data/com.dovrask.ai_policy`).catch((): Record<string, unknown> => ({}));
    const members = Object.keys((await this.as<{ joined: Record<string, unknown> }>(userId, "GET", `/_matrix/client/v3/rooms/${enc(roomId)}/joined_members`)).joined);
    const threshold = Number(policy.group_threshold) > 0 ? Number(policy.group_threshold) : 20;
    const vip = Array.isArray(policy.vip) ? (policy.vip as string[]) : [];
    const chosen = policy.levels && typeof policy.levels === "object" ? (policy.levels as Record<string, unknown>) : {};
    // Every rule the send meets, each at the user's level raised to the organisation's and the system's minimums.
    const hit = [members.length <= 2 ? "dm" : members.length > threshold ? "large_group" : "group"];
    if (members.some((m) => m !== userId && vip.includes(m))) hit.push("vip");
    const server = userId.slice(userId.indexOf(":") + 1);
    if (members.some((m) => m.slice(m.indexOf(":") + 1) !== server)) hit.push("external");
    if (externalLink(body, server.split(":")[0]!, gate.trusted)) hit.push("external_link");
    if (FILE_MSGTYPES.has(msgtype)) hit.push("file");
    if (b.mention_all === true || /@room\b|@所有人/.test(body)) hit.push("mention_all");
    // What this AI read lately must be something every recipient could see already.
    if (device && (await this.overReach(userId, slug, device, roomId, members))) hit.push("flow_leak");
    const levels: Record<string, Level> = Object.fromEntries(hit.map((k) => [k, ruleLevel(k, chosen[k], gate.minLevels[k])]));
    const level = hit.map((k) => levels[k]!).reduce(stricterLevel, "auto" as Level);
    const label = await this.roomLabel(userId, roomId);
    const rules = hit.filter((k) => levels[k] === level).map((k) => ({ rule: k, level, label: RULE_LABELS[k] ?? k }));
    const summary = cut(body.replace(/\s+/g, " "), 100);
    // The organisation's write quotas count each AI (its device, else its name) on its own.
    const who = device ?? agent.toLowerCase().replace(/\s+/g, "");
    const writes = (ms: number) => u.feed.filter((f) => f.action === "send_message" && f.decision !== "deny" && (f.device ?? f.ai) === who && f.at > this.now() - ms).length;
    const overQuota = writes(60_000) >= (gate.limits.send_per_min ?? Infinity) || writes(DAY_MS) >= (gate.limits.send_per_day ?? Infinity) ? "超出组织设的 AI 写操作额度" : undefined;
    const base = { ai: agent, device, action: "send_message", target: label, summary, room_id: roomId, rooms: [roomId], rules: rules.map((r) => r.label), ruleKeys: rules.map((r) => ({ rule: r.rule, label: r.label })) };
    if (gate.blocked || overQuota || policy.paused === true || level === "deny") {
      this.log(userId, { ...base, category: "blocked", decision: "deny", action_label: "发消息", decision_label: gate.blocked ?? overQuota ?? (policy.paused === true ? "AI 已暂停" : "规则禁止") });
      return { outcome: "blocked" };
    }
    const content: Record<string, unknown> = { msgtype, body, ...(fileUrl ? { url: fileUrl } : {}), ...(b.mention_all === true ? { "m.mentions": { room: true } } : {}) };
    if (level === "auto") {
      const r = await this.as<{ event_id: string }>(userId, "PUT", `/_matrix/client/v3/rooms/${enc(roomId)}/send/m.room.message/${id("ai")}`, { ...content, "com.dovrask.ai": { agent } });
      this.log(userId, { ...base, category: "done", decision: "auto", action_label: "发消息", event_id: r.event_id });
      return { outcome: "sent", event_id: r.event_id };
    }
    const draft: Draft = {
      id: id("d"),
      kind: "message",
      content,
      target_label: label,
      member_count: members.length,
      summary,
      agent,
      reason: str(b, "reason", { optional: true, max: 500 }) || undefined,
      rules,
      room_id: roomId,
      created: this.now(),
      status: "pending",
    };
    if (members.length === 2) draft.to_user = members.find((m) => m !== userId);
    u.drafts.push(draft);
    this.log(userId, { ...base, category: "ask", decision: "ask", action_label: "发消息", draft_id: draft.id });
    // quiet leaves the inbox as it was, so several drafts can reach the client in one update.
    if (b.quiet !== true) await this.mirrorInbox(userId);
    return { outcome: "draft", draft };
  }

  private async overReach(userId: string, slug: string, device: string, roomId: string, members: string[]): Promise<boolean> {
    const recipients = members.filter((m) => m !== userId);
    for (const room of this.controls.roomsRead(slug, userId, device)) {
      if (room === roomId) continue;
      const r = await this.as<{ joined: Record<string, unknown> }>(userId, "GET", `/_matrix/client/v3/rooms/${enc(room)}/joined_members`).catch(() => ({ joined: {} }));
      if (recipients.some((m) => !(m in r.joined))) return true;
    }
    return false;
  }

  /** Another device decides the draft: the inbox still lists it until the next mirror. */
  async decideElsewhere(userId: string, draftId: string, status: string, mirror: boolean): Promise<void> {
    const draft = this.draft(userId, draftId);
    draft.status = status;
    draft.decided = this.now();
    if (mirror) await this.mirrorInbox(userId);
  }

  /** Reads logged at a chosen time, for the feed. */
  addRead(hs: Homeserver, userId: string, b: Record<string, unknown>): FeedItem {
    this.user(userId, hs);
    const at = typeof b.at === "number" ? b.at : this.now();
    const rooms = Array.isArray(b.rooms) ? b.rooms.filter((x): x is string => typeof x === "string") : [];
    const device = str(b, "device", { optional: true, max: 100 });
    if (device) for (const room of rooms) this.controls.addRead(userId, device, room, at);
    return this.log(userId, { category: "read", ai: str(b, "agent", { optional: true, max: 100 }) || "Claude", action_label: "读会话", target: rooms.join(", "), summary: "", rooms, at });
  }

  testRoutes(on: (method: string, path: string, h: (ctx: Ctx) => unknown) => void, hsOf: (ctx: Ctx) => Homeserver): void {
    const user = (b: Record<string, unknown>) => str(b, "user_id", { max: 255 });
    on("POST", "/orgs/:slug/ai/task", async (ctx) => {
      const b = await ctx.json();
      return this.playTask(hsOf(ctx), user(b), b);
    });
    on("POST", "/orgs/:slug/ai/act", async (ctx) => {
      const b = await ctx.json();
      return this.act(hsOf(ctx), user(b), b, ctx.params.slug);
    });
    // A grant as an AI client's authorization would leave it, with its times chosen by the test.
    on("POST", "/orgs/:slug/ai/grant", async (ctx) => {
      const b = await ctx.json();
      hsOf(ctx);
      return this.controls.addGrant(user(b), b);
    });
    on("POST", "/orgs/:slug/ai/read", async (ctx) => {
      const b = await ctx.json();
      return this.addRead(hsOf(ctx), user(b), b);
    });
    on("POST", "/orgs/:slug/ai/mirror", async (ctx) => {
      const b = await ctx.json();
      this.user(user(b), hsOf(ctx));
      await this.mirrorInbox(user(b));
      return {};
    });
    on("POST", "/orgs/:slug/ai/decide", async (ctx) => {
      const b = await ctx.json();
      await this.decideElsewhere(user(b), str(b, "id", { max: 64 }), str(b, "status", { max: 20 }), b.mirror === true);
      return {};
    });
  }

  // ---- inside ----

  private user(userId: string, hs: Homeserver): User {
    let u = this.users.get(userId);
    if (!u) this.users.set(userId, (u = { hs, tasks: [], drafts: [], feed: [] }));
    return u;
  }

  private task(userId: string, taskId: string): Task {
    const t = this.users.get(userId)?.tasks.find((x) => x.id === taskId);
    if (!t) throw new HttpError(404, "M_NOT_FOUND", "没有这件事");
    return t;
  }

  private draft(userId: string, draftId: string): Draft {
    const d = this.users.get(userId)?.drafts.find((x) => x.id === draftId);
    if (!d) throw new HttpError(404, "M_NOT_FOUND", "没有这条草稿");
    return d;
  }

  private log(userId: string, item: Partial<FeedItem> & { category: string; ai: string }): FeedItem {
    const key = item.ai.toLowerCase().replace(/\s+/g, "");
    const full: FeedItem = { id: id("f"), at: this.now(), ai_label: item.ai, rooms: [], target: "", action_label: "", summary: "", decision_label: "", rules: [], ...item, ai: key };
    this.users.get(userId)!.feed.push(full);
    return full;
  }

  private feedPage(u: User, q: URLSearchParams): Record<string, unknown> {
    const today = Number(q.get("today")) || this.now() - (this.now() % DAY_MS);
    const since = this.now() - 30 * DAY_MS;
    const limit = Math.min(100, Math.max(1, Number(q.get("limit")) || 60));
    const before = Number(q.get("before")) || Infinity;
    const ai = q.get("ai") ?? "";
    const cat = q.get("cat") ?? "";
    const all = [...u.feed].filter((f) => f.at >= since).sort((a, b) => b.at - a.at);
    const todays = all.filter((f) => f.at >= today);
    const byAi = new Map<string, { label: string; n: number; last: number }>();
    for (const f of all) {
      const e = byAi.get(f.ai) ?? { label: f.ai_label, n: 0, last: 0 };
      if (f.at >= today && f.category === "done") e.n++;
      e.last = Math.max(e.last, f.at);
      byAi.set(f.ai, e);
    }
    const chosen = all.filter((f) => (!ai || f.ai === ai) && (!cat || f.category === cat) && f.at < before);
    const page = chosen.slice(0, limit);
    const items = page.map(({ draft_id, ...f }) => {
      const d = draft_id ? u.drafts.find((x) => x.id === draft_id) : undefined;
      return d ? { ...f, draft: { status: d.status, edited: !!d.edited, final_body: d.final_content?.body, feedback: d.feedback } } : f;
    });
    return {
      stats: {
        today: todays.filter((f) => f.category === "done").length,
        read_rooms: new Set(todays.filter((f) => f.category === "read").flatMap((f) => f.rooms)).size,
        blocked: todays.filter((f) => f.category === "blocked").length,
        by_ai: [...byAi.values()].filter((e) => e.n > 0).map((e) => ({ label: e.label, n: e.n })),
      },
      ais: [...byAi.entries()].map(([key, e]) => ({ key, label: e.label, last: e.last })),
      items,
      next: chosen.length > limit ? page[page.length - 1]!.at : null,
    };
  }

  private async roomLabel(userId: string, roomId: string): Promise<string> {
    const name = await this.as<{ name?: string }>(userId, "GET", `/_matrix/client/v3/rooms/${enc(roomId)}/state/m.room.name/`).catch(() => ({ name: "" }));
    if (name.name) return name.name;
    const members = Object.entries((await this.as<{ joined: Record<string, { display_name?: string }> }>(userId, "GET", `/_matrix/client/v3/rooms/${enc(roomId)}/joined_members`).catch(() => ({ joined: {} }))).joined);
    return members.filter(([m]) => m !== userId).map(([m, p]) => p.display_name || m).join("、") || roomId;
  }

  private async displayName(userId: string, of: string): Promise<string> {
    const p = await this.as<{ displayname?: string }>(userId, "GET", `/_matrix/client/v3/profile/${enc(of)}`).catch(() => ({ displayname: undefined }));
    return p.displayname || of;
  }

  private async mirrorTasks(userId: string): Promise<void> {
    const counts: Record<string, number> = {};
    for (const t of this.users.get(userId)!.tasks) counts[t.status] = (counts[t.status] ?? 0) + 1;
    await this.putAccountData(userId, "com.dovrask.ai_tasks", { items: this.users.get(userId)!.tasks, counts });
  }

  private async mirrorInbox(userId: string): Promise<void> {
    await this.putAccountData(userId, "com.dovrask.ai_inbox", { pending: this.users.get(userId)!.drafts.filter((d) => d.status === "pending") });
  }

  private putAccountData(userId: string, type: string, content: unknown): Promise<unknown> {
    return this.as(userId, "PUT", `/_matrix/client/v3/user/${enc(userId)}/account_data/${type}`, content);
  }

  // The service acts while the user is away, so it signs in as the user through the homeserver's JWT login.
  private async as<T = Record<string, unknown>>(userId: string, method: string, path: string, body?: unknown): Promise<T> {
    const u = this.users.get(userId)!;
    const fresh = async () => (u.token = (await u.hs.jwtLogin(userId.slice(1).split(":")[0]!, "AI 助理")).access_token);
    try {
      return await u.hs.call<T>(method, path, u.token ?? (await fresh()), body);
    } catch (e) {
      if (!(e instanceof HttpError) || e.status !== 401) throw e;
      return u.hs.call<T>(method, path, await fresh(), body);
    }
  }
}

function outcome(d: Draft): Pick<Draft, "id" | "status" | "edited" | "room_id" | "error" | "feedback"> {
  return { id: d.id, status: d.status, edited: !!d.edited, room_id: d.room_id, error: d.error, feedback: d.feedback };
}

// The draft was decided on another device: the client collapses the card to the server's outcome.
function decidedElsewhere(d: Draft): Reply {
  return { status: 409, body: { error: "这条草稿已经处理过了", errcode: "DOVRASK_DRAFT_DECIDED", draft: outcome(d) } };
}
