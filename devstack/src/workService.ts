// The gateway's work service: approvals (a test switch files a request, the approval bot, an
// application-service user, posts the card to the assignee, and only the assignee decides), the
// workplace settings (the organisation's creator is always an admin) and each user's to-do counts.
import { randomBytes } from "node:crypto";
import { HttpError, Router, str, type Ctx } from "./http";
import type { Caller } from "./gateway";
import type { Org } from "./orgs";
import { autofill, builtinTemplates, type Template } from "./workTemplates";
import type { Homeserver } from "./homeserver";

interface Task {
  id: string;
  assignee: string;
  status: "pending" | "approved" | "rejected";
  comment: string;
}

interface Instance {
  id: string;
  server: string;
  status: "pending" | "approved" | "rejected";
  template: string;
  title: string;
  applicant: string;
  tasks: Task[];
}

const enc = encodeURIComponent;
const BOT = "_dovrask_approval";
let txn = 0;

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

  private detail(inst: Instance): Record<string, unknown> {
    return {
      instance: { id: inst.id, status: inst.status, template: inst.template, title: inst.title, applicant: inst.applicant },
      tasks: inst.tasks.map((t) => ({ id: t.id, status: t.status, assignee: t.assignee, comment: t.comment })),
    };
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

  /** Sets the workplace admins of a workspace, as its first admin would. */
  setAdmins(serverName: string, admins: string[]): void {
    const s = this.settings.get(serverName) ?? { admins: [], review_viewers: [] };
    this.settings.set(serverName, { ...s, admins: [...new Set(admins)] });
  }

  /** Files a request from `applicant` waiting for `assignee`, and posts its card. */
  async file(hs: Homeserver, b: Record<string, unknown>): Promise<Record<string, unknown>> {
    const assignee = str(b, "assignee", { max: 255 });
    const inst: Instance = {
      id: "i" + randomBytes(4).toString("hex"),
      server: hs.serverName,
      status: "pending",
      template: str(b, "template", { optional: true, max: 100 }) || "请假",
      title: str(b, "title", { optional: true, max: 200 }) || "请假申请",
      applicant: str(b, "applicant", { optional: true, max: 255 }),
      tasks: [{ id: "t" + randomBytes(4).toString("hex"), assignee, status: "pending", comment: "" }],
    };
    this.instances.set(inst.id, inst);
    const room = await this.roomWith(hs, assignee);
    const link = typeof b.link === "string" ? b.link : `#/work/approval/${inst.id}`;
    const { event_id } = await this.bot<{ event_id: string }>(hs, "PUT", `/_matrix/client/v3/rooms/${enc(room)}/send/m.room.message/appr-${Date.now()}-${++txn}`, {
      msgtype: "m.notice",
      body: `待你审批：${inst.title}`,
      "com.dovrask.card": {
        app: "approval", type: "task", template: inst.template, title: inst.title, text: str(b, "text", { optional: true, max: 500 }),
        rows: [["申请人", inst.applicant || "—"]], link, instance_id: inst.id, task_id: inst.tasks[0]!.id, state: "pending", state_text: "审批中",
      },
    });
    return { instance_id: inst.id, task_id: inst.tasks[0]!.id, room_id: room, event_id };
  }

  routes(r: Router, auth: (ctx: Ctx) => Promise<Caller>): void {
    const own = (c: Caller, inst: Instance | undefined): Instance => {
      if (!inst || inst.server !== c.hs.serverName) throw new HttpError(404, "M_NOT_FOUND", "找不到这个审批");
      if (inst.applicant !== c.userId && !inst.tasks.some((t) => t.assignee === c.userId)) throw new HttpError(403, "M_FORBIDDEN", "你无权查看这个审批");
      return inst;
    };

    r.on("GET", "/work/me", async (ctx) => {
      const c = await auth(ctx);
      const mine = [...this.instances.values()].filter((i) => i.server === c.hs.serverName && i.status === "pending");
      const todo = mine.filter((i) => i.tasks.some((t) => t.assignee === c.userId && t.status === "pending")).length;
      return {
        counts: { approval: { todo, cc_unread: 0 }, review: { todo: 0, to_review: 0, items: [], review_items: [] } },
        roles: { admin: this.isAdmin(c), review_viewer: this.settingsOf(c).review_viewers.includes(c.userId) },
        bot: true,
      };
    });

    // The boxes: waiting for my decision, decided by me, filed by me; q matches the title.
    r.on("GET", "/work/approval/list", async (ctx) => {
      const c = await auth(ctx);
      const box = ctx.url.searchParams.get("box") ?? "todo";
      const q = (ctx.url.searchParams.get("q") ?? "").trim().toLowerCase();
      const mineOf = (i: Instance) => i.tasks.find((t) => t.assignee === c.userId);
      const inBox: Record<string, (i: Instance) => boolean> = {
        todo: (i) => i.status === "pending" && mineOf(i)?.status === "pending",
        done: (i) => Boolean(mineOf(i)) && mineOf(i)!.status !== "pending",
        mine: (i) => i.applicant === c.userId,
        cc: () => false,
      };
      const pick = inBox[box];
      if (!pick) throw new HttpError(400, "BAD_REQUEST", "未知的审批箱");
      const items = [...this.instances.values()]
        .filter((i) => i.server === c.hs.serverName && pick(i) && (!q || i.title.toLowerCase().includes(q)))
        .reverse()
        .map((i) => ({ id: i.id, title: i.title, status: i.status, my_status: mineOf(i)?.status ?? null, applicant: i.applicant, summary: [], current: i.tasks.filter((t) => t.status === "pending").map((t) => t.assignee) }));
      return { items, names: {} };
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

    r.on("GET", "/work/approval/instances/:id", async (ctx) => this.detail(own(await auth(ctx), this.instances.get(ctx.params.id!))));

    r.on("POST", "/work/approval/tasks/:task/:action", async (ctx) => {
      const c = await auth(ctx);
      const action = ctx.params.action;
      if (action !== "approve" && action !== "reject") throw new HttpError(400, "BAD_REQUEST", "不支持的操作");
      const inst = [...this.instances.values()].find((i) => i.server === c.hs.serverName && i.tasks.some((t) => t.id === ctx.params.task));
      const task = inst?.tasks.find((t) => t.id === ctx.params.task);
      if (!inst || !task) throw new HttpError(404, "M_NOT_FOUND", "找不到这个审批");
      if (task.assignee !== c.userId) throw new HttpError(403, "M_FORBIDDEN", "只有审批人可以处理");
      if (task.status !== "pending" || inst.status !== "pending") throw new HttpError(409, "DOVRASK_DECIDED", "这个审批已经处理过了");
      task.status = action === "approve" ? "approved" : "rejected";
      task.comment = str(await ctx.json(), "comment", { optional: true, max: 500 });
      inst.status = task.status === "rejected" ? "rejected" : inst.tasks.every((t) => t.status === "approved") ? "approved" : "pending";
      return this.detail(inst);
    });
  }
}
