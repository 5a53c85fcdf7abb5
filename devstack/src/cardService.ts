// The gateway's card service: it learns a card from its message, takes the recipients' answers
// (the joined members but the sender, fixed when it first sees the card), hides who chose what
// on anonymous cards, and posts a relation event after each answer or close so every view reloads.
import { HttpError, Router, type Ctx } from "./http";
import type { Caller } from "./caller";
import type { Homeserver } from "./homeserver";
import { roomView } from "./groupService";
import { records } from "./persist";

interface Def {
  id: string;
  options: Array<{ id: string }>;
  multi?: boolean;
  fields: Array<{ id: string; required?: boolean }>;
  anonymous?: boolean;
  deadline?: number;
}

interface Answer {
  choices: string[];
  fields: Record<string, string>;
  edits: number;
  ts: number;
}

interface Card {
  roomId: string;
  eventId: string;
  sender: string;
  def: Def;
  recipients: Set<string>;
  answers: Map<string, Answer>;
  closedBySender: boolean;
}

const enc = encodeURIComponent;
let txn = 0;

export class CardService {
  private readonly cards = new Map<string, Card>();
  private readonly puppets = new Map<string, string>();

  constructor() {
    records.keepFields("cards", this, ["cards"]);
  }

  private async learn(c: Caller, roomId: string, eventId: string): Promise<Card> {
    const view = await roomView(c, roomId);
    const known = this.cards.get(roomId + "|" + eventId);
    if (known) return known;
    const ev = await c.hs.call<{ sender: string; type: string; content: Record<string, unknown> }>("GET", `/_matrix/client/v3/rooms/${enc(roomId)}/event/${enc(eventId)}`, c.token);
    const def = ev.content["com.dovrask.card"] as Def | undefined;
    if (ev.type !== "m.room.message" || ev.content.msgtype !== "com.dovrask.card" || !def || typeof def !== "object") throw new HttpError(404, "M_NOT_FOUND", "这不是一张卡片");
    def.options = Array.isArray(def.options) ? def.options : [];
    def.fields = Array.isArray(def.fields) ? def.fields : [];
    const recipients = new Set([...view.joined.keys()].filter((u) => u !== ev.sender));
    const card: Card = { roomId, eventId, sender: ev.sender, def, recipients, answers: new Map(), closedBySender: false };
    this.cards.set(roomId + "|" + eventId, card);
    return card;
  }

  private closed(card: Card): boolean {
    return card.closedBySender || (typeof card.def.deadline === "number" && card.def.deadline <= Date.now());
  }

  private state(card: Card, userId: string): Record<string, unknown> {
    const counts: Record<string, number> = {};
    for (const a of card.answers.values()) for (const ch of a.choices) counts[ch] = (counts[ch] ?? 0) + 1;
    const mine = card.answers.get(userId);
    const out: Record<string, unknown> = {
      event_id: card.eventId,
      closed: this.closed(card),
      closed_by_sender: card.closedBySender,
      is_sender: userId === card.sender,
      is_recipient: card.recipients.has(userId),
      responded: card.answers.size,
      total: card.recipients.size,
      counts,
      mine: mine ? { choices: mine.choices, fields: mine.fields, edits: mine.edits } : null,
    };
    if (userId === card.sender) {
      out.people = [...card.recipients].map((user) => {
        const a = card.answers.get(user);
        if (!a) return { user, responded: false };
        return card.def.anonymous ? { user, responded: true, ts: a.ts } : { user, responded: true, ts: a.ts, choices: a.choices, fields: a.fields, edits: a.edits };
      });
    }
    return out;
  }

  // A token of the card's sender, so an anonymous answer is not announced by the one who gave it.
  private async tokenOf(hs: Homeserver, userId: string): Promise<string> {
    let token = this.puppets.get(userId);
    if (!token) {
      token = (await hs.call<{ access_token: string }>("POST", `/_synapse/admin/v1/users/${enc(userId)}/login`, hs.adminToken, {})).access_token;
      this.puppets.set(userId, token);
    }
    return token;
  }

  private async relate(hs: Homeserver, token: string, card: Card, type: string): Promise<void> {
    await hs
      .call("PUT", `/_matrix/client/v3/rooms/${enc(card.roomId)}/send/${type}/card-${Date.now()}-${++txn}`, token, { "m.relates_to": { rel_type: "m.reference", event_id: card.eventId } })
      .catch(() => undefined);
  }

  routes(r: Router, auth: (ctx: Ctx) => Promise<Caller>): void {
    const find = async (ctx: Ctx) => {
      const c = await auth(ctx);
      return { c, card: await this.learn(c, ctx.params.room!, ctx.params.event!) };
    };

    r.on("GET", "/cards/:room/:event", async (ctx) => {
      const { c, card } = await find(ctx);
      return this.state(card, c.userId);
    });

    r.on("POST", "/cards/:room/:event/respond", async (ctx) => {
      const { c, card } = await find(ctx);
      if (!card.recipients.has(c.userId)) throw new HttpError(403, "M_FORBIDDEN", "你不是这张卡片的接收人");
      if (this.closed(card)) throw new HttpError(409, "DOVRASK_CARD_CLOSED", "已截止，不能再提交");
      const b = await ctx.json();
      const optionIds = new Set(card.def.options.map((o) => o.id));
      const choices = Array.isArray(b.choices) ? [...new Set(b.choices.filter((x): x is string => typeof x === "string"))] : [];
      if (choices.some((x) => !optionIds.has(x))) throw new HttpError(400, "BAD_REQUEST", "没有这个选项");
      if (!card.def.multi && choices.length > 1) throw new HttpError(400, "BAD_REQUEST", "只能选一项");
      if (optionIds.size > 0 && choices.length === 0) throw new HttpError(400, "BAD_REQUEST", "请选择一项");
      const given = (b.fields && typeof b.fields === "object" ? b.fields : {}) as Record<string, unknown>;
      const fields: Record<string, string> = {};
      for (const f of card.def.fields) {
        const v = typeof given[f.id] === "string" ? (given[f.id] as string).trim().slice(0, 2000) : "";
        if (v) fields[f.id] = v;
        else if (f.required) throw new HttpError(400, "BAD_REQUEST", "有必填项没有填写");
      }
      const prev = card.answers.get(c.userId);
      card.answers.set(c.userId, { choices, fields, edits: prev ? prev.edits + 1 : 0, ts: Date.now() });
      const token = card.def.anonymous ? await this.tokenOf(c.hs, card.sender).catch(() => "") : c.token;
      if (token) await this.relate(c.hs, token, card, "com.dovrask.card.response");
      return this.state(card, c.userId);
    });

    r.on("POST", "/cards/:room/:event/close", async (ctx) => {
      const { c, card } = await find(ctx);
      if (c.userId !== card.sender) throw new HttpError(403, "M_FORBIDDEN", "只有发起人可以结束收集");
      card.closedBySender = true;
      await this.relate(c.hs, c.token, card, "com.dovrask.card.update");
      return this.state(card, c.userId);
    });
  }
}
