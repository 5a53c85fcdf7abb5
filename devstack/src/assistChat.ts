// The assistant's chat operations, deterministic and without a model: translation from a fixed
// phrase table, summaries built from marked lines of the real room, and triage of unread rooms by
// mentions, questions and notices. Every room is read with the caller's own token.
import type { Caller } from "./calls";
import { refusal } from "./assistRefusals";
import { HttpError, Router, type Ctx } from "./http";
import { assistSwitches, type AssistUse } from "./assist";


export const TRANSLATE_MODEL = "devstack-translate";
export const SUMMARY_MODEL = "devstack-summary";
export const TRIAGE_MODEL = "devstack-triage";

// One phrase per row, in the languages the tests use.
const PHRASES: Array<Record<string, string>> = [
  { en: "Good morning", zh: "早上好", ja: "おはようございます" },
  { en: "Thank you", zh: "谢谢", ja: "ありがとう" },
  { en: "See you tomorrow", zh: "明天见", ja: "また明日" },
  { en: "The build is green", zh: "构建通过了", ja: "ビルドは成功しました" },
  { en: "Please review my change", zh: "请审阅我的改动", ja: "変更をレビューしてください" },
];

const norm = (s: string) => s.trim().toLowerCase().replace(/[.!?。！？]+$/u, "");

type Script = "han" | "kana" | "hangul" | "thai" | "arabic" | "cyrillic" | "latin" | "";

function scriptOf(text: string): Script {
  const n = { han: 0, kana: 0, hangul: 0, thai: 0, arabic: 0, cyrillic: 0, latin: 0 };
  for (const ch of text) {
    const c = ch.codePointAt(0)!;
    if (c >= 0x3040 && c <= 0x30ff) n.kana++;
    else if (c >= 0x3400 && c <= 0x9fff) n.han++;
    else if (c >= 0xac00 && c <= 0xd7af) n.hangul++;
    else if (c >= 0x0e00 && c <= 0x0e7f) n.thai++;
    else if (c >= 0x0600 && c <= 0x06ff) n.arabic++;
    else if (c >= 0x0400 && c <= 0x04ff) n.cyrillic++;
    else if (/[A-Za-z\u00c0-\u024f]/.test(ch)) n.latin++;
  }
  if (n.kana) return "kana";
  let best: Script = "";
  let most = 0;
  for (const [k, v] of Object.entries(n)) if (v > most) [best, most] = [k as Script, v];
  return best;
}

const TARGET_SCRIPT: Record<string, Script> = { zh: "han", ja: "kana", ko: "hangul", th: "thai", ar: "arabic", ru: "cyrillic" };

export function translateText(text: string, target: string): { text: string; same: boolean } {
  const key = norm(text);
  const row = PHRASES.find((p) => Object.values(p).some((v) => norm(v) === key));
  if (row?.[target]) return { text: row[target]!, same: norm(row[target]!) === key };
  if (scriptOf(text) === (TARGET_SCRIPT[target] ?? "latin")) return { text, same: true };
  return { text: `[${target}] ${text}`, same: false };
}

interface HsEvent {
  type: string;
  event_id: string;
  sender: string;
  origin_server_ts: number;
  content: Record<string, unknown>;
  unsigned?: { redacted_because?: unknown };
}

const str = (v: unknown) => (typeof v === "string" ? v : "");
const firstLine = (body: string) => body.split("\n")[0]!.trim();

export class AssistChat {
  // Told of every call that went through, for the organisation's usage and audit.
  onUse: (c: Caller, use: AssistUse) => void = () => undefined;
  // The workspace's own AI settings: throws when they do not let this feature run (set by the process).
  gate: (c: Caller, feature: AssistUse["feature"]) => void = () => undefined;

  constructor(
    private readonly auth: (ctx: Ctx) => Promise<Caller>,
    private readonly member: (c: Caller, roomId: string) => Promise<void>,
  ) {}

  private refuse(c: Caller, feature: "translate" | "summarize" | "triage"): void {
    if (!assistSwitches.enabled || !assistSwitches[feature]) throw new HttpError(403, "DOVRASK_ASSIST_OFF", "管理员没有开启这项 AI 功能");
    if (assistSwitches.quota) throw new HttpError(429, "DOVRASK_ASSIST_QUOTA", "本月 AI 额度已用完，请联系管理员");
    if (assistSwitches.residency) throw new HttpError(403, "DOVRASK_ASSIST_RESIDENCY", "按数据驻留规则，这个会话不能交给 AI 处理");
    if (assistSwitches.nokey) throw new HttpError(503, "DOVRASK_ASSIST_NOKEY", "AI 服务还没有配置密钥，请联系管理员");
    this.gate(c, feature);
  }

  // Messages of the room, oldest first, until `enough` says stop or the history ends.
  private async messages(c: Caller, roomId: string, enough: (got: HsEvent[]) => boolean, max = 1_000): Promise<HsEvent[]> {
    const enc = encodeURIComponent(roomId);
    const got: HsEvent[] = [];
    let from = "";
    while (got.length < max) {
      const q = new URLSearchParams({ dir: "b", limit: "100", ...(from ? { from } : {}) });
      const page = await c.hs.call<{ chunk: HsEvent[]; end?: string }>("GET", `/_matrix/client/v3/rooms/${enc}/messages?${q}`, c.token);
      for (const e of page.chunk) {
        const edit = (e.content["m.relates_to"] as { rel_type?: string } | undefined)?.rel_type === "m.replace";
        if (e.type === "m.room.message" && !e.unsigned?.redacted_because && !edit && str(e.content.body)) got.push(e);
      }
      if (!page.end || !page.chunk.length || enough(got)) break;
      from = page.end;
    }
    return got.reverse();
  }

  private async translate(ctx: Ctx) {
    const c = await this.auth(ctx);
    const b = await ctx.json();
    const roomId = str(b.room_id);
    const target = str(b.target);
    if (!Array.isArray(b.items) || b.items.length > 15 || !target) throw refusal(400, "M_BAD_JSON", "too_many_items");
    this.refuse(c, "translate");
    await this.member(c, roomId);
    const started = Date.now();
    const results: Record<string, { text: string; same: boolean; model: string }> = {};
    let chars = 0;
    for (const item of b.items as Array<Record<string, unknown>>) {
      const id = str(item.event_id);
      chars += str(item.text).length;
      if (id) results[id] = { ...translateText(str(item.text), target), model: TRANSLATE_MODEL };
    }
    this.onUse(c, { feature: "translate", rooms: [roomId], items: b.items.length, chars, points: Math.max(1, Math.ceil(chars / 200)), ms: Date.now() - started });
    return { results, model: { label: TRANSLATE_MODEL } };
  }

  private async summarize(ctx: Ctx) {
    const c = await this.auth(ctx);
    const b = await ctx.json();
    const roomId = str(b.room_id);
    this.refuse(c, "summarize");
    await this.member(c, roomId);
    const mode = str(b.mode);
    const count = typeof b.count === "number" ? Math.max(1, Math.min(500, Math.floor(b.count))) : 50;
    const from = typeof b.from_ts === "number" ? b.from_ts : 0;
    const to = typeof b.to_ts === "number" ? b.to_ts : Date.now();
    let picked: HsEvent[];
    if (mode === "range") {
      const all = await this.messages(c, roomId, (got) => got.length > 0 && got[got.length - 1]!.origin_server_ts < from);
      picked = all.filter((e) => e.origin_server_ts >= from && e.origin_server_ts <= to);
    } else if (mode === "unread" || mode === "recent") {
      picked = (await this.messages(c, roomId, (got) => got.length >= count)).slice(-count);
    } else throw refusal(400, "M_BAD_JSON", "unknown_mode");

    const conclusions: Array<{ text: string; refs: string[] }> = [];
    const todos: Array<{ text: string; refs: string[]; owner?: string; due?: string }> = [];
    const questions: Array<{ text: string; refs: string[] }> = [];
    for (const e of picked) {
      const line = firstLine(str(e.content.body));
      const refs = [e.event_id];
      if (/^(结论|决定)/.test(line)) conclusions.push({ text: line, refs });
      else if (/^(待办|TODO)/i.test(line)) {
        const owner = /@([^\s@，,：:]+)/u.exec(line)?.[1];
        const due = /截止\s*[:：]?\s*(\S+)/u.exec(line)?.[1];
        todos.push({ text: line, refs, ...(owner ? { owner } : {}), ...(due ? { due } : {}) });
      } else if (/[?？]$/.test(line)) questions.push({ text: line, refs });
    }
    const people = new Set(picked.map((e) => e.sender)).size;
    const overview = `${picked.length} 条消息，${people} 人发言：${conclusions.length} 条结论，${todos.length} 条待办，${questions.length} 个未决问题。`;
    const points = Math.max(1, Math.ceil(picked.length / 10));
    this.onUse(c, { feature: "summarize", rooms: [roomId], items: picked.length, chars: picked.reduce((n, e) => n + str(e.content.body).length, 0), points, ms: 0 });
    return { summary: { overview, conclusions, todos, questions }, range: { count: picked.length }, model: { label: SUMMARY_MODEL, mock: true }, usage: { points } };
  }

  private async triage(ctx: Ctx) {
    const c = await this.auth(ctx);
    const b = await ctx.json();
    if (!Array.isArray(b.rooms) || b.rooms.length > 60) throw refusal(400, "M_BAD_JSON", "too_many_rooms");
    this.refuse(c, "triage");
    const rooms = b.rooms as Array<Record<string, unknown>>;
    if (assistSwitches.triageHold) return { items: [], pending: rooms.map((r) => str(r.room_id)), error: "" };
    const joined = new Set((await c.hs.call<{ joined_rooms: string[] }>("GET", "/_matrix/client/v3/joined_rooms", c.token)).joined_rooms);
    const me = await c.hs.call<{ displayname?: string }>("GET", `/_matrix/client/v3/profile/${encodeURIComponent(c.userId)}`, c.token).catch(() => ({}) as { displayname?: string });
    const items = [];
    for (const r of rooms) {
      const roomId = str(r.room_id);
      if (!joined.has(roomId)) continue;
      const unread = typeof r.unread === "number" && r.unread > 0 ? Math.min(50, r.unread) : 1;
      const recent = (await this.messages(c, roomId, (got) => got.length >= unread, unread)).slice(-unread).filter((e) => e.sender !== c.userId);
      const mentions = (e: HsEvent) => {
        const body = str(e.content.body);
        const ids = (e.content["m.mentions"] as { user_ids?: unknown } | undefined)?.user_ids;
        return (Array.isArray(ids) && ids.includes(c.userId)) || body.includes(c.userId) || (!!me.displayname && body.includes("@" + me.displayname));
      };
      const asks = recent.find((e) => mentions(e) || /[?？]\s*$/.test(firstLine(str(e.content.body))));
      const notice = recent.find((e) => e.content.msgtype === "m.notice");
      let bucket: "act" | "know" | "skip";
      let reason: string;
      let ref: HsEvent | undefined;
      if ((typeof r.highlight === "number" && r.highlight > 0) || asks) [bucket, reason, ref] = ["act", asks && !mentions(asks) ? "在问你" : "@了你", asks];
      else if (notice) [bucket, reason, ref] = ["know", "通知", notice];
      else [bucket, reason, ref] = ["skip", "闲聊", recent[recent.length - 1]];
      ref ??= recent[recent.length - 1];
      items.push({
        room_id: roomId,
        room_name: str(r.name) || roomId,
        bucket,
        reason,
        summary: ref ? firstLine(str(ref.content.body)) : "",
        refs: ref ? [ref.event_id] : [],
        model: TRIAGE_MODEL,
        unread: typeof r.unread === "number" ? r.unread : 0,
      });
    }
    if (items.length) this.onUse(c, { feature: "triage", rooms: items.map((i) => i.room_id), items: items.length, chars: items.reduce((n, i) => n + i.summary.length, 0), points: Math.max(1, Math.ceil(items.length / 5)), ms: 0 });
    return { items, pending: [], error: "" };
  }

  routes(): Router {
    const r = new Router("/_dovrask/assist");
    r.on("POST", "/translate", (ctx) => this.translate(ctx));
    r.on("POST", "/summarize", (ctx) => this.summarize(ctx));
    r.on("POST", "/triage", (ctx) => this.triage(ctx));
    return r;
  }
}
