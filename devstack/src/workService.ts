// The gateway's work service: approvals (a test switch files a request, the approval bot, an
// application-service user, posts the card to the assignee, and only the assignee decides), the
// workplace settings (the organisation's creator is always an admin) and each user's to-do counts.
import { randomBytes } from "node:crypto";
import { HttpError, Router, str, type Ctx } from "./http";
import type { Caller } from "./caller";
import type { Org } from "./orgs";
import type { Structure } from "./directoryService";
import { autofill, builtinTemplates, parseTemplate, type Field, type FlowNode, type Template } from "./workTemplates";
import type { Homeserver } from "./homeserver";
import { records } from "./persist";

interface Task {
  id: string;
  step: number;
  mode: "or" | "and";
  assignee: string;
  status: "pending" | "approved" | "rejected" | "transferred" | "skipped" | "cancelled";
  added_by?: string;
  comment: string;
  decided: number | null;
}

interface Instance {
  id: string;
  serial: number;
  server: string;
  status: "pending" | "approved" | "rejected" | "withdrawn";
  template: string;
  template_id: string;
  title: string;
  applicant: string;
  created: number;
  finished: number | null;
  step: number;
  flow: FlowNode[];
  fields: Field[];
  form: Record<string, unknown>;
  ai_filled: boolean;
  cc: { user_id: string; read: boolean }[];
  tasks: Task[];
  events: { action: string; actor: string; at: number; comment: string }[];
}

const COMPARE: Record<string, (a: number, b: number) => boolean> = { ">": (a, b) => a > b, ">=": (a, b) => a >= b, "<": (a, b) => a < b, "<=": (a, b) => a <= b, "=": (a, b) => a === b };

// A step with a condition applies only when the request's number meets it.
const applies = (node: FlowNode, form: Record<string, unknown>) =>
  !node.when || (typeof form[node.when.field] === "number" && (COMPARE[node.when.op] ?? (() => false))(form[node.when.field] as number, node.when.value));

const enc = encodeURIComponent;
const DATE = /^\d{4}-\d{2}-\d{2}$/;

// The form's values must be of their fields' types before any condition reads them: numbers as
// JSON numbers (money not negative), dates as year-month-day, choices among the options.
function checkForm(fields: Field[], form: Record<string, unknown>): void {
  for (const key of Object.keys(form)) if (key !== "currency" && !fields.some((f) => f.key === key)) delete form[key];
  if (form.currency !== undefined && (typeof form.currency !== "string" || !/^[A-Z]{3}$/.test(form.currency))) throw new HttpError(400, "BAD_REQUEST", "币种格式不对");
  for (const f of fields) {
    const v = form[f.key];
    if (v === undefined || v === "" || f.key === "currency") continue;
    const bad = (why: string) => new HttpError(400, "BAD_REQUEST", `「${f.label}」${why}`);
    switch (f.type) {
      case "number":
      case "money":
        if (typeof v !== "number" || !Number.isFinite(v)) throw bad("要填数字");
        if (f.type === "money" && v < 0) throw bad("不能是负数");
        break;
      case "date":
        if (typeof v !== "string" || !DATE.test(v) || Number.isNaN(Date.parse(v))) throw bad("要填日期");
        break;
      case "select":
        if (typeof v !== "string" || !(f.options ?? []).includes(v)) throw bad("要从选项里选");
        break;
      case "multiselect":
        if (!Array.isArray(v) || v.some((x) => typeof x !== "string" || !(f.options ?? []).includes(x))) throw bad("要从选项里选");
        break;
      case "attachment":
        if (!Array.isArray(v)) throw bad("格式不对");
        break;
      default:
        if (typeof v !== "string") throw bad("要填文字");
    }
  }
}

const BOT = "_dovrask_approval";
let txn = 0;

// The list's short lines: the first three filled fields, money with its currency.
function summaryOf(inst: Instance): [string, string][] {
  return inst.fields
    .filter((f) => f.key !== "currency" && f.type !== "attachment" && inst.form[f.key] !== undefined && inst.form[f.key] !== "")
    .slice(0, 3)
    .map((f) => {
      const v = inst.form[f.key];
      const shown = Array.isArray(v) ? v.join("、") : String(v);
      return [f.label, f.type === "money" && typeof inst.form.currency === "string" ? `${shown} ${inst.form.currency}` : shown];
    });
}

interface Settings {
  admins: string[];
  review_viewers: string[];
}

const MXID = /^@[^:\s]+:[^\s]+$/;

function userIds(body: Record<string, unknown>, key: string): string[] {
  const v = body[key];
  if (!Array.isArray(v) || v.length > 200 || v.some((x) => typeof x !== "string" || x.length > 255 || !MXID.test(x))) {
    throw new HttpError(400, "BAD_REQUEST", `${key} 必须是用户 id 列表`);
  }
  return [...new Set(v as string[])];
}

export class WorkService {
  private serial = 1000;
  // The review counts of GET /me, filled in by the review service.
  reviewCounts?: (c: Caller) => object;
  constructor(private readonly structureOf: (slug: string) => Structure) {
    records.keepFields("work", this, ["instances", "botRooms", "settings", "templates"]);
    records.keep("workSerial", () => this.serial, (n: number) => (this.serial = n));
  }

  private readonly instances = new Map<string, Instance>();
  private readonly botRooms = new Map<string, string>();
  private readonly settings = new Map<string, Settings>();
  private readonly templates = new Map<string, Template[]>();

  private templatesOf(c: Caller): Template[] {
    let list = this.templates.get(c.hs.serverName);
    if (!list) this.templates.set(c.hs.serverName, (list = builtinTemplates()));
    return list;
  }

  private settingsOf(c: Caller): Settings {
    let s = this.settings.get(c.hs.serverName);
    if (!s) this.settings.set(c.hs.serverName, (s = { admins: [], review_viewers: [] }));
    return s;
  }

  // The organisation's creator, as a user of its homeserver.
  private builtinAdmins(org: Org, serverName: string): string[] {
    const owner = org.members.get(org.ownerId);
    return owner ? [`@${owner.localpart}:${serverName}`] : [];
  }

  private isAdmin(c: Caller): boolean {
    return this.builtinAdmins(c.org, c.hs.serverName).includes(c.userId) || this.settingsOf(c).admins.includes(c.userId);
  }

  private async detail(c: Caller, inst: Instance): Promise<Record<string, unknown>> {
    const { tasks, events, server: _server, cc, ...rest } = inst;
    const people = [inst.applicant, ...tasks.flatMap((t) => [t.assignee, t.added_by ?? ""]), ...events.map((e) => e.actor), ...cc.map((x) => x.user_id)];
    return {
      instance: rest,
      tasks: tasks.map((t) => ({ ...t })),
      events,
      names: await this.namesOf(c, people),
      cc: cc.map(({ user_id }) => ({ user_id })),
      my_task: tasks.find((t) => t.assignee === c.userId && t.status === "pending" && inst.status === "pending") ?? null,
      can_withdraw: inst.applicant === c.userId && inst.status === "pending",
    };
  }

  private readonly nameCache = new Map<string, string>();

  // Display names from the directory, else the homeserver profile; unknown people are left out.
  private async namesOf(c: Caller, ids: string[]): Promise<Record<string, string>> {
    const out: Record<string, string> = {};
    const structure = this.structureOf(c.org.slug);
    for (const id of new Set(ids.filter(Boolean))) {
      let name = structure.people.get(id)?.name || this.nameCache.get(id);
      if (!name) {
        const p = await c.hs.call<{ displayname?: string }>("GET", `/_matrix/client/v3/profile/${enc(id)}`, c.hs.adminToken).catch(() => ({}) as { displayname?: string });
        name = p.displayname || "";
        if (name) this.nameCache.set(id, name);
      }
      if (name) out[id] = name;
    }
    return out;
  }

  private adminsOf(org: Org, serverName: string): string[] {
    return [...new Set([...this.builtinAdmins(org, serverName), ...(this.settings.get(serverName)?.admins ?? [])])];
  }

  // Who decides a step: the listed people, or the direct manager, else the department head; a step
  // left with nobody goes to the admins. Never the applicant: nobody approves their own request.
  private assignees(c: Caller, inst: Instance, node: FlowNode): string[] {
    const others = (ids: string[]) => ids.filter((u) => u !== inst.applicant);
    let people: string[] = [];
    if (node.type === "user") people = others(node.users ?? []);
    else if (node.type === "manager") {
      const s = this.structureOf(c.org.slug);
      const me = s.people.get(inst.applicant);
      // A deactivated manager or head counts as none: the step moves on to whoever comes next.
      const gone = (u: string) => s.disabled.has(u) || [...c.org.members.values()].some((m) => m.status !== "active" && c.hs.userId(m.localpart) === u);
      people = others(me?.manager && !gone(me.manager) ? [me.manager] : []);
      if (!people.length) people = others((s.depts.find((d) => me?.depts?.includes(d.id))?.leaders ?? []).filter((u) => !gone(u)));
    }
    return people.length ? people : others(this.adminsOf(c.org, c.hs.serverName));
  }

  // Opens the next step that applies (posting a card per task), or finishes the request.
  private async advance(c: Caller, inst: Instance, from: number): Promise<void> {
    for (let i = from; i < inst.flow.length; i++) {
      const node = inst.flow[i]!;
      if (!applies(node, inst.form)) continue;
      const people = this.assignees(c, inst, node);
      if (!people.length) continue;
      inst.step = i;
      for (const assignee of people) {
        const task: Task = { id: "t" + randomBytes(4).toString("hex"), step: i, mode: node.mode, assignee, status: "pending", comment: "", decided: null };
        inst.tasks.push(task);
        await this.postCard(c.hs, inst, task).catch(() => undefined);
      }
      return;
    }
    inst.status = "approved";
    inst.finished = Date.now();
    inst.events.push({ action: "finish", actor: "", at: Date.now(), comment: "" });
  }

  private async postCard(hs: Homeserver, inst: Instance, task: Task, link = `#/work/approval/todo/${inst.id}`, text = ""): Promise<{ room_id: string; event_id: string }> {
    const room = await this.roomWith(hs, task.assignee);
    const { event_id } = await this.bot<{ event_id: string }>(hs, "PUT", `/_matrix/client/v3/rooms/${enc(room)}/send/m.room.message/appr-${Date.now()}-${++txn}`, {
      msgtype: "m.notice",
      body: `待你审批：${inst.title}`,
      "com.dovrask.card": {
        app: "approval", type: "task", template: inst.template, title: inst.title, text,
        rows: [["申请人", inst.applicant || "—"]], link, instance_id: inst.id, task_id: task.id, state: "pending", state_text: "审批中",
      },
    });
    return { room_id: room, event_id };
  }

  // Copies get a notice card that opens the request in the CC box; nobody decides on it.
  private async postCcCard(hs: Homeserver, inst: Instance, userId: string): Promise<void> {
    const room = await this.roomWith(hs, userId);
    await this.bot(hs, "PUT", `/_matrix/client/v3/rooms/${enc(room)}/send/m.room.message/appr-cc-${Date.now()}-${++txn}`, {
      msgtype: "m.notice",
      body: `抄送给你：${inst.title}`,
      "com.dovrask.card": { app: "approval", type: "cc", template: inst.template, title: inst.title, text: "", rows: summaryOf(inst), link: `#/work/approval/cc/${inst.id}`, instance_id: inst.id, state: inst.status },
    });
  }

  private async bot<T>(hs: Homeserver, method: string, path: string, body?: unknown): Promise<T> {
    return hs.call<T>(method, path + (path.includes("?") ? "&" : "?") + "user_id=" + enc(`@${BOT}:${hs.serverName}`), hs.asToken, body);
  }

  // The bot's direct chat with the assignee, made on first use; the invitation comes from our own server.
  private async roomWith(hs: Homeserver, userId: string): Promise<string> {
    const known = this.botRooms.get(userId);
    if (known) return known;
    await hs.call("POST", "/_matrix/client/v3/register", hs.asToken, { type: "m.login.application_service", username: BOT }).catch(() => undefined);
    await this.bot(hs, "PUT", `/_matrix/client/v3/profile/${enc(`@${BOT}:${hs.serverName}`)}/displayname`, { displayname: "审批助手" }).catch(() => undefined);
    const { room_id } = await this.bot<{ room_id: string }>(hs, "POST", "/_matrix/client/v3/createRoom", { preset: "trusted_private_chat", is_direct: true, invite: [userId] });
    this.botRooms.set(userId, room_id);
    return room_id;
  }

  /** Whether the caller is a workplace admin or a review viewer (who sees every review module). */
  reviewRoles(c: Caller): { admin: boolean; viewer: boolean } {
    return { admin: this.isAdmin(c), viewer: this.settingsOf(c).review_viewers.includes(c.userId) };
  }

  /** Sets the workplace admins of a workspace, as its first admin would. */
  setAdmins(serverName: string, admins: string[]): void {
    const s = this.settings.get(serverName) ?? { admins: [], review_viewers: [] };
    this.settings.set(serverName, { ...s, admins: [...new Set(admins)] });
  }

  /** Files a request from `applicant` waiting for `assignee`, and posts its card. */
  async file(hs: Homeserver, b: Record<string, unknown>): Promise<Record<string, unknown>> {
    const assignee = str(b, "assignee", { max: 255 });
    const template = str(b, "template", { optional: true, max: 100 }) || "请假";
    const inst: Instance = {
      id: "i" + randomBytes(4).toString("hex"),
      serial: ++this.serial,
      server: hs.serverName,
      status: "pending",
      template,
      template_id: "",
      title: str(b, "title", { optional: true, max: 200 }) || "请假申请",
      applicant: str(b, "applicant", { optional: true, max: 255 }),
      created: Date.now(),
      finished: null,
      step: 0,
      flow: [{ id: "n_filed", name: template, type: "user", users: [assignee], mode: "or" }],
      fields: [],
      form: {},
      ai_filled: false,
      cc: [],
      tasks: [{ id: "t" + randomBytes(4).toString("hex"), step: 0, mode: "or", assignee, status: "pending", comment: "", decided: null }],
      events: [],
    };
    this.instances.set(inst.id, inst);
    const link = typeof b.link === "string" ? b.link : `#/work/approval/${inst.id}`;
    const posted = await this.postCard(hs, inst, inst.tasks[0]!, link, str(b, "text", { optional: true, max: 500 }));
    return { instance_id: inst.id, task_id: inst.tasks[0]!.id, ...posted };
  }

  routes(r: Router, auth: (ctx: Ctx) => Promise<Caller>): void {
    const own = (c: Caller, inst: Instance | undefined): Instance => {
      if (!inst || inst.server !== c.hs.serverName) throw new HttpError(404, "M_NOT_FOUND", "找不到这个审批");
      if (inst.applicant !== c.userId && !inst.tasks.some((t) => t.assignee === c.userId) && !inst.cc.some((x) => x.user_id === c.userId)) throw new HttpError(403, "M_FORBIDDEN", "你无权查看这个审批");
      return inst;
    };

    r.on("GET", "/work/me", async (ctx) => {
      const c = await auth(ctx);
      const mine = [...this.instances.values()].filter((i) => i.server === c.hs.serverName && i.status === "pending");
      const todo = mine.filter((i) => i.tasks.some((t) => t.assignee === c.userId && t.status === "pending")).length;
      const ccUnread = [...this.instances.values()].filter((i) => i.server === c.hs.serverName && i.cc.some((x) => x.user_id === c.userId && !x.read)).length;
      return {
        counts: { approval: { todo, cc_unread: ccUnread }, review: this.reviewCounts?.(c) ?? { todo: 0, to_review: 0, items: [], review_items: [] } },
        roles: { admin: this.isAdmin(c), review_viewer: this.settingsOf(c).review_viewers.includes(c.userId) },
        bot: true,
      };
    });

    // The boxes: waiting for my decision, decided by me, filed by me, copied to me; q matches the
    // title, the number and the form's values.
    r.on("GET", "/work/approval/list", async (ctx) => {
      const c = await auth(ctx);
      const box = ctx.url.searchParams.get("box") ?? "todo";
      const q = (ctx.url.searchParams.get("q") ?? "").trim().toLowerCase();
      // The latest of my tasks: a forward leaves mine transferred while the request waits on.
      const mineOf = (i: Instance) => i.tasks.filter((t) => t.assignee === c.userId).pop();
      const copyOf = (i: Instance) => i.cc.find((x) => x.user_id === c.userId);
      const inBox: Record<string, (i: Instance) => boolean> = {
        todo: (i) => i.status === "pending" && i.tasks.some((t) => t.assignee === c.userId && t.status === "pending"),
        done: (i) => i.tasks.some((t) => t.assignee === c.userId && ["approved", "rejected", "transferred"].includes(t.status)),
        mine: (i) => i.applicant === c.userId,
        cc: (i) => Boolean(copyOf(i)),
      };
      const pick = inBox[box];
      if (!pick) throw new HttpError(400, "BAD_REQUEST", "未知的审批箱");
      const matches = (i: Instance) => !q || [i.title, String(i.serial), ...Object.values(i.form).map((v) => (typeof v === "object" ? JSON.stringify(v) : String(v)))].some((x) => x.toLowerCase().includes(q));
      const items = [...this.instances.values()]
        .filter((i) => i.server === c.hs.serverName && pick(i) && matches(i))
        .reverse()
        .map((i) => ({
          id: i.id, title: i.title, status: i.status, my_status: box === "done" ? mineOf(i)?.status ?? null : null, cc_read: copyOf(i)?.read ?? true,
          summary: summaryOf(i), applicant: i.applicant, created: i.created, ai_filled: i.ai_filled,
          current: i.status === "pending" ? i.tasks.filter((t) => t.status === "pending").map((t) => t.assignee) : [],
        }));
      return { items, names: await this.namesOf(c, items.flatMap((i) => [i.applicant, ...i.current])) };
    });

    // Admins add and edit templates; a built-in one keeps its id and its mark.
    r.on("POST", "/work/approval/templates", async (ctx) => {
      const c = await auth(ctx);
      if (!this.isAdmin(c)) throw new HttpError(403, "M_FORBIDDEN", "只有工作台管理员可以管理审批模板");
      const tpl: Template = { ...parseTemplate(await ctx.json()), id: "tpl_" + randomBytes(5).toString("hex"), builtin: false };
      this.templatesOf(c).push(tpl);
      return { template: tpl };
    });

    r.on("PUT", "/work/approval/templates/:id", async (ctx) => {
      const c = await auth(ctx);
      if (!this.isAdmin(c)) throw new HttpError(403, "M_FORBIDDEN", "只有工作台管理员可以管理审批模板");
      const list = this.templatesOf(c);
      const at = list.findIndex((t) => t.id === ctx.params.id);
      if (at < 0) throw new HttpError(404, "M_NOT_FOUND", "模板不存在");
      list[at] = { ...parseTemplate(await ctx.json()), id: list[at]!.id, builtin: list[at]!.builtin };
      return { template: list[at] };
    });

    // Disabled templates only for admins who ask for all.
    r.on("GET", "/work/approval/templates", async (ctx) => {
      const c = await auth(ctx);
      const all = ctx.url.searchParams.get("all") === "1" && this.isAdmin(c);
      return { templates: this.templatesOf(c).filter((t) => all || t.enabled) };
    });

    r.on("POST", "/work/approval/autofill", async (ctx) => {
      await auth(ctx);
      return autofill(str(await ctx.json(), "text", { max: 500 }));
    });

    r.on("GET", "/work/settings", async (ctx) => {
      const c = await auth(ctx);
      const s = this.settingsOf(c);
      return { admins: s.admins, builtin_admins: this.builtinAdmins(c.org, c.hs.serverName), review_viewers: s.review_viewers };
    });

    r.on("PUT", "/work/settings", async (ctx) => {
      const c = await auth(ctx);
      if (!this.isAdmin(c)) throw new HttpError(403, "M_FORBIDDEN", "只有工作台管理员可以修改设置");
      const body = await ctx.json();
      const builtin = this.builtinAdmins(c.org, c.hs.serverName);
      Object.assign(this.settingsOf(c), { admins: userIds(body, "admins").filter((u) => !builtin.includes(u)), review_viewers: userIds(body, "review_viewers") });
      return {};
    });

    r.on("GET", "/work/approval/instances/:id", async (ctx) => {
      const c = await auth(ctx);
      const inst = own(c, this.instances.get(ctx.params.id!));
      const copy = inst.cc.find((x) => x.user_id === c.userId);
      if (copy) copy.read = true;
      return this.detail(c, inst);
    });

    r.on("POST", "/work/approval/tasks/:task/:action", async (ctx) => {
      const c = await auth(ctx);
      const action = ctx.params.action;
      if (action !== "approve" && action !== "reject" && action !== "transfer" && action !== "addsign") throw new HttpError(400, "BAD_REQUEST", "不支持的操作");
      const inst = [...this.instances.values()].find((i) => i.server === c.hs.serverName && i.tasks.some((t) => t.id === ctx.params.task));
      const task = inst?.tasks.find((t) => t.id === ctx.params.task);
      if (!inst || !task) throw new HttpError(404, "M_NOT_FOUND", "找不到这个审批");
      if (task.assignee !== c.userId) throw new HttpError(403, "M_FORBIDDEN", "只有审批人可以处理");
      if (task.status !== "pending" || inst.status !== "pending") throw new HttpError(409, "DOVRASK_DECIDED", "这个审批已经处理过了");
      const b = await ctx.json();
      const comment = str(b, "comment", { optional: true, max: 500 });
      const now = Date.now();
      // Someone else takes over (transfer) or joins (addsign); neither may be the applicant or a current approver.
      const newcomers = (ids: string[]) => {
        const busy = new Set(inst.tasks.filter((t) => t.step === task.step && t.status === "pending").map((t) => t.assignee));
        if (!ids.length || ids.some((u) => !MXID.test(u) || u === inst.applicant || busy.has(u))) throw new HttpError(400, "BAD_REQUEST", "请选择其他审批人");
        return [...new Set(ids)];
      };
      const add = async (assignee: string, mode: "or" | "and") => {
        const added: Task = { id: "t" + randomBytes(4).toString("hex"), step: task.step, mode, assignee, status: "pending", added_by: c.userId, comment: "", decided: null };
        inst.tasks.push(added);
        await this.postCard(c.hs, inst, added).catch(() => undefined);
      };
      if (action === "transfer") {
        const [to] = newcomers([str(b, "to", { max: 255 })]);
        Object.assign(task, { status: "transferred", comment, decided: now });
        await add(to!, task.mode);
      } else if (action === "addsign") {
        const users = newcomers(userIds(b, "users"));
        task.comment = comment;
        // Added approvers must all agree, beside whoever added them.
        for (const u of users) await add(u, "and");
      } else {
        Object.assign(task, { status: action === "approve" ? "approved" : "rejected", comment, decided: now });
      }
      inst.events.push({ action, actor: c.userId, at: now, comment });
      const outcome = task.status as Task["status"];
      if (outcome === "rejected") {
        inst.status = "rejected";
        inst.finished = now;
        for (const t of inst.tasks) if (t.status === "pending") t.status = "cancelled";
      } else if (outcome === "approved") {
        // One approval settles the any-one tasks of its step; the step is done once no task is open.
        if (task.mode === "or") for (const t of inst.tasks) if (t.step === task.step && t.status === "pending" && t.mode === "or") t.status = "skipped";
        if (!inst.tasks.some((t) => t.step === task.step && t.status === "pending")) await this.advance(c, inst, task.step + 1);
      }
      return this.detail(c, inst);
    });

    // Files a request with a template: the steps that apply are decided here, from the form.
    r.on("POST", "/work/approval/instances", async (ctx) => {
      const c = await auth(ctx);
      const b = await ctx.json();
      const tpl = this.templatesOf(c).find((t) => t.id === b.template_id && t.enabled);
      if (!tpl) throw new HttpError(404, "M_NOT_FOUND", "模板不存在或已停用");
      const form = b.form && typeof b.form === "object" && !Array.isArray(b.form) ? (b.form as Record<string, unknown>) : {};
      if (JSON.stringify(form).length > 20_000) throw new HttpError(400, "BAD_REQUEST", "表单太大");
      const missing = tpl.fields.find((f) => f.required && (form[f.key] === undefined || form[f.key] === "" || (Array.isArray(form[f.key]) && !(form[f.key] as unknown[]).length)));
      if (missing) throw new HttpError(400, "BAD_REQUEST", `请填写「${missing.label}」`);
      checkForm(tpl.fields, form);
      const ccIds = [...new Set([...tpl.cc, ...(b.cc === undefined ? [] : userIds(b, "cc"))])].filter((u) => u !== c.userId);
      const applicantName = (await this.namesOf(c, [c.userId]))[c.userId] ?? c.userId.slice(1).split(":")[0]!;
      const title = (tpl.title_tpl || `{applicant}的${tpl.name}`).replace(/\{(\w+)\}/g, (_, k: string) => (k === "applicant" ? applicantName : String(form[k] ?? "")));
      const inst: Instance = {
        id: "i" + randomBytes(6).toString("hex"), serial: ++this.serial, server: c.hs.serverName, status: "pending", template: tpl.name, template_id: tpl.id,
        title: title.trim().slice(0, 200), applicant: c.userId, created: Date.now(), finished: null, step: 0, flow: tpl.flow, fields: tpl.fields, form,
        ai_filled: b.ai_filled === true, cc: ccIds.map((user_id) => ({ user_id, read: false })), tasks: [], events: [{ action: "submit", actor: c.userId, at: Date.now(), comment: "" }],
      };
      if (ccIds.length) inst.events.push({ action: "cc", actor: c.userId, at: Date.now(), comment: "" });
      const stuck = inst.flow.find((node) => applies(node, form) && !this.assignees(c, inst, node).length);
      if (stuck) throw new HttpError(409, "DOVRASK_NO_APPROVER", `「${stuck.name}」这一步没有别人能审批：请工作台管理员再添加一位管理员或审批人`);
      await this.advance(c, inst, 0);
      for (const u of ccIds) await this.postCcCard(c.hs, inst, u).catch(() => undefined);
      this.instances.set(inst.id, inst);
      return this.detail(c, inst);
    });

    r.on("POST", "/work/approval/instances/:id/comment", async (ctx) => {
      const c = await auth(ctx);
      const inst = own(c, this.instances.get(ctx.params.id!));
      inst.events.push({ action: "comment", actor: c.userId, at: Date.now(), comment: str(await ctx.json(), "text", { max: 2000 }) });
      return this.detail(c, inst);
    });

    // A reminder posts the open tasks' cards again.
    r.on("POST", "/work/approval/instances/:id/urge", async (ctx) => {
      const c = await auth(ctx);
      const inst = own(c, this.instances.get(ctx.params.id!));
      if (inst.applicant !== c.userId || inst.status !== "pending") throw new HttpError(403, "M_FORBIDDEN", "只有发起人可以催办进行中的审批");
      for (const t of inst.tasks) if (t.status === "pending") await this.postCard(c.hs, inst, t).catch(() => undefined);
      inst.events.push({ action: "urge", actor: c.userId, at: Date.now(), comment: "" });
      return this.detail(c, inst);
    });

    r.on("POST", "/work/approval/instances/:id/withdraw", async (ctx) => {
      const c = await auth(ctx);
      const inst = own(c, this.instances.get(ctx.params.id!));
      if (inst.applicant !== c.userId) throw new HttpError(403, "M_FORBIDDEN", "只有发起人可以撤回");
      if (inst.status !== "pending") throw new HttpError(409, "DOVRASK_DECIDED", "这个审批已经结束了");
      inst.status = "withdrawn";
      inst.finished = Date.now();
      for (const t of inst.tasks) if (t.status === "pending") t.status = "cancelled";
      inst.events.push({ action: "withdraw", actor: c.userId, at: inst.finished, comment: "" });
      return this.detail(c, inst);
    });
  }
}
