// The gateway's work service, its approvals only: a test switch files a request, the approval bot
// (an application-service user) posts the card to the assignee, and only the assignee decides.
import { randomBytes } from "node:crypto";
import { HttpError, Router, str, type Ctx } from "./http";
import type { Caller } from "./gateway";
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

export class WorkService {
  private readonly instances = new Map<string, Instance>();
  private readonly botRooms = new Map<string, string>();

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
