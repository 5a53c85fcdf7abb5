import { Marked } from "marked";
import { EventStatus, type MatrixClient, type MatrixEvent, type Room, type RoomMember } from "matrix-js-sdk";
import { t } from "../shell/i18n";
import { groupPermissions, recallWindowMs } from "./GroupModel";
import { getClient, myId } from "./sessions";
import { sanitizeHtml } from "./sanitize";
import { dropFailedEcho } from "./pendingEvents";
import { clearDrafts, draftWriter, getDraft, getDraftSegs, getDraftsVersion, setDraft, subscribeDrafts } from "./drafts";
import { cancelUpload, getUploads, retryUpload, subscribeUploads, uploadFiles } from "./uploads";
import { isMention, segsText, type Mention, type MessageSegment } from "./segments";

export { segsText, type Mention, type MessageSegment };

export * from "./drafts";
export { localEchoes } from "./pendingEvents";
export * from "./uploads";

export const ROOM_MENTION = "__room__";
export const RECALL_KEEP_MS = 120_000;


export interface MessageContent {
  msgtype: string;
  body: string;
  "m.mentions": { user_ids?: string[]; room?: true };
  format?: "org.matrix.custom.html";
  formatted_body?: string;
  "m.relates_to"?: Record<string, unknown>;
  [key: string]: unknown;
}

const everyoneName = () => "所有人";

// ---- content --------------------------------------------------------------


export function trimSegs(segs: MessageSegment[]): MessageSegment[] {
  const out = segs.filter((s) => isMention(s) || s !== "");
  if (out.length && typeof out[0] === "string") out[0] = out[0].replace(/^\s+/, "");
  const last = out.length - 1;
  if (last >= 0 && typeof out[last] === "string") out[last] = (out[last] as string).replace(/\s+$/, "");
  return out.filter((s) => isMention(s) || s !== "");
}

export function textToSegs(text: string, members: Mention[] = []): MessageSegment[] {
  if (!members.length) return text ? [text] : [];
  const byLength = members.filter((m) => m.name).sort((a, b) => b.name.length - a.name.length);
  const out: MessageSegment[] = [];
  let plain = "";
  let i = 0;
  while (i < text.length) {
    if (text[i] === "@") {
      const hit = byLength.find((m) => text.startsWith("@" + m.name, i));
      if (hit) {
        if (plain) out.push(plain);
        plain = "";
        out.push({ userId: hit.userId, name: hit.name });
        i += hit.name.length + 1;
        continue;
      }
    }
    plain += text[i++];
  }
  if (plain) out.push(plain);
  return out;
}

export function escapeHtml(text: string): string {
  return text
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

const MARKDOWN = [
  /\*\*[^\n]+?\*\*/m,
  /`[^`\n]+`/m,
  /```/m,
  /^\s*[-*+] /m,
  /^\d+\. /m,
  /\[[^\]\n]+\]\([^)\n]+\)/m,
  /^#{1,6} /m,
  /^> /m,
  /~~[^\n]+?~~/m,
  /(^|\s)_[^_\n]+_(?=\s|$)/m,
  /(^|[^*])\*(?!\*)\S[^*\n]*\*(?!\*)/m,
];

export function looksLikeMarkdown(body: string): boolean {
  return MARKDOWN.some((re) => re.test(body));
}

// Raw HTML typed into a message is shown as text: only Markdown makes markup.
const markdown = new Marked({
  gfm: true,
  breaks: true,
  renderer: {
    html(token) {
      return escapeHtml(token.text);
    },
  },
});

const MARK_OPEN = "\uE000";
const MARK_CLOSE = "\uE001";
const PRIVATE_MARKS = /[\uE000\uE001]/g;
const MARKER = /\uE000(\d+)\uE001/g;
// A marker inside a link target arrives percent-encoded.
const ENCODED_MARKER = /%EE%80%80(\d+)%EE%80%81/gi;

function mentionHref(userId: string): string {
  // Encode everything but the sigil and the server separator, so a crafted id stays one address.
  return "https://matrix.to/#/" + encodeURIComponent(userId).replace(/^%40/, "@").replace(/%3A/gi, ":");
}

const mentionText = (m: Mention) => "@" + (m.userId === ROOM_MENTION ? everyoneName() : m.name);

// Markers become mention links only where they stand in text, and never inside another link; in an
// attribute (an image's alt, a link's target) the mention stays the text it reads as.
function placeMentions(html: string, segs: MessageSegment[]): string {
  const mentionAt = (n: string) => {
    const seg = segs[Number(n)];
    return seg && isMention(seg) ? seg : null;
  };
  const doc = document.implementation.createHTMLDocument("");
  const holder = doc.createElement("div");
  holder.innerHTML = html;
  for (const el of Array.from(holder.querySelectorAll("*"))) {
    for (const attr of Array.from(el.attributes)) {
      const value = attr.value
        .replace(MARKER, (whole, n: string) => {
          const m = mentionAt(n);
          return m ? mentionText(m) : whole;
        })
        .replace(ENCODED_MARKER, (whole, n: string) => {
          const m = mentionAt(n);
          return m ? encodeURIComponent(mentionText(m)).replace(/^%40/, "@") : whole;
        });
      if (value !== attr.value) el.setAttribute(attr.name, value);
    }
  }
  const walker = doc.createTreeWalker(holder, NodeFilter.SHOW_TEXT);
  const texts: Text[] = [];
  while (walker.nextNode()) texts.push(walker.currentNode as Text);
  for (const node of texts) {
    const value = node.data;
    if (!value.includes(MARK_OPEN)) continue;
    const inLink = !!node.parentElement?.closest("a");
    const parts: Node[] = [];
    let last = 0;
    for (const match of value.matchAll(MARKER)) {
      const at = match.index ?? 0;
      if (at > last) parts.push(doc.createTextNode(value.slice(last, at)));
      last = at + match[0].length;
      const m = mentionAt(match[1]);
      if (!m) parts.push(doc.createTextNode(match[0]));
      else if (m.userId === ROOM_MENTION || inLink) parts.push(doc.createTextNode(mentionText(m)));
      else {
        const a = doc.createElement("a");
        a.setAttribute("href", mentionHref(m.userId));
        a.textContent = mentionText(m);
        parts.push(a);
      }
    }
    if (last < value.length) parts.push(doc.createTextNode(value.slice(last)));
    node.replaceWith(...parts);
  }
  return holder.innerHTML;
}

export function buildRichContent(segs: MessageSegment[]): MessageContent {
  const mentions = segs.filter(isMention);
  const body = segsText(segs);
  const userIds = [...new Set(mentions.filter((m) => m.userId !== ROOM_MENTION).map((m) => m.userId))];
  const mentionsField: MessageContent["m.mentions"] = {};
  if (userIds.length) mentionsField.user_ids = userIds;
  if (mentions.some((m) => m.userId === ROOM_MENTION)) mentionsField.room = true;
  const content: MessageContent = { msgtype: "m.text", body, "m.mentions": mentionsField };
  const md = looksLikeMarkdown(body);
  if (!md && !mentions.length) return content;

  const marked = segs
    .map((s, i) => (isMention(s) ? MARK_OPEN + i + MARK_CLOSE : s.replace(PRIVATE_MARKS, "")))
    .join("");
  let html = md
    ? sanitizeHtml(markdown.parse(marked, { async: false }) as string).trim()
    : escapeHtml(marked).replace(/\r?\n/g, "<br>");
  if (html.startsWith("<p>") && html.endsWith("</p>") && html.indexOf("<p>", 1) < 0) {
    html = html.slice(3, -4);
  }
  if (mentions.length) html = placeMentions(html, segs);
  content.format = "org.matrix.custom.html";
  content.formatted_body = html;
  return content;
}

export function buildContent(text: string, members: Mention[] = []): MessageContent {
  return buildRichContent(textToSegs(text, members));
}

export function stripReplyFallback<T extends Record<string, unknown>>(content: T): T {
  const out: Record<string, unknown> = { ...content };
  if (typeof out.body === "string" && out.body.startsWith("> ")) {
    const lines = out.body.split("\n");
    let i = 0;
    while (i < lines.length && lines[i].startsWith(">")) i++;
    if (i < lines.length && lines[i] === "") i++;
    out.body = lines.slice(i).join("\n");
  }
  if (typeof out.formatted_body === "string") {
    out.formatted_body = out.formatted_body.replace(/<mx-reply>[\s\S]*?<\/mx-reply>/gi, "");
  }
  return out as T;
}

// ---- reading events ----------------------------------------------------------

export function displayContent(event: MatrixEvent): Record<string, unknown> {
  return stripReplyFallback((event.getContent() ?? {}) as Record<string, unknown>);
}

export function isRecalled(event: MatrixEvent): boolean {
  return event.isRedacted() || !!event.localRedactionEvent();
}

export function recalledBy(event: MatrixEvent): string | undefined {
  const local = event.localRedactionEvent()?.getSender();
  if (local) return local;
  const because = event.getUnsigned().redacted_because as { sender?: string } | undefined;
  return because?.sender ?? event.getSender() ?? undefined;
}

export function isHiddenRelation(event: MatrixEvent): boolean {
  const rel = event.getWireContent()?.["m.relates_to"] as { rel_type?: string } | undefined;
  return rel?.rel_type === "m.replace";
}

export function isEdited(event: MatrixEvent): boolean {
  return !!event.replacingEventId() || !!event.replacingEvent();
}

export function replyToId(event: MatrixEvent): string | undefined {
  const rel = event.getOriginalContent()?.["m.relates_to"] as { "m.in_reply_to"?: { event_id?: string } } | undefined;
  return rel?.["m.in_reply_to"]?.event_id;
}

function collapse(text: string): string {
  return text.replace(/\s+/g, " ").trim();
}

/** A card message: the card msgtype with the card's definition object under the same key. */
export function isCardContent(content: Record<string, unknown>): boolean {
  const card = content["com.dovrask.card"];
  return content.msgtype === "com.dovrask.card" && !!card && typeof card === "object";
}

export const isCardMessage = (event: MatrixEvent): boolean => isCardContent(event.getContent());

/** "[卡片] title" for a card message with a title, else "". */
export function cardSummaryText(content: Record<string, unknown>): string {
  const title = isCardContent(content) && (content["com.dovrask.card"] as { title?: unknown }).title;
  return title ? "[" + t("卡片", "Card") + "] " + String(title) : "";
}

export function summary(event: MatrixEvent): string {
  if (isRecalled(event)) return t("[已撤回]", "[Recalled]");
  const content = displayContent(event);
  const cardText = cardSummaryText(content);
  if (cardText) return cardText;
  const body = typeof content.body === "string" ? content.body : "";
  switch (content.msgtype) {
    case "m.image": return t("[图片]", "[Image]");
    case "m.video": return t("[视频]", "[Video]");
    case "m.audio": return t("[语音]", "[Voice]");
    case "m.file": return t("[文件]", "[File]") + " " + body;
  }
  return collapse(body.replace(/\*\*|~~|```|`/g, ""));
}

type MentionsField = { user_ids?: unknown; room?: unknown } | undefined;

export function mentionsMe(event: MatrixEvent, client: MatrixClient = getClient()): boolean {
  const me = client.getUserId();
  if (!me || event.getSender() === me || isRecalled(event)) return false;
  const field = (event.getContent()?.["m.mentions"] ?? event.getOriginalContent()?.["m.mentions"]) as MentionsField;
  if (field && typeof field === "object") {
    return field.room === true || (Array.isArray(field.user_ids) && field.user_ids.includes(me));
  }
  return !!client.getPushActionsForEvent(event)?.tweaks?.highlight;
}

// eslint-disable-next-line qevo/page-locale -- names sort by pinyin in every language
const pinyin = new Intl.Collator("zh-Hans-u-co-pinyin");

export function mentionCandidates(room: Room, query: string, allowAll: boolean): Mention[] {
  const me = room.myUserId;
  const q = query.trim().toLowerCase();
  const people = room
    .getJoinedMembers()
    .filter((m) => m.userId !== me)
    .map((m) => ({ userId: m.userId, name: m.name || m.userId }))
    .filter((m) => !q || m.name.toLowerCase().includes(q) || m.userId.toLowerCase().includes(q))
    .sort((a, b) => pinyin.compare(a.name, b.name));
  const everyone =
    allowAll && groupPermissions(room, me).mention_all && (!q || "所有人 all everyone room".includes(q));
  const list = everyone ? [{ userId: ROOM_MENTION, name: everyoneName() }, ...people] : people;
  return list.slice(0, 8);
}

export function readers(room: Room, event: MatrixEvent): { read: RoomMember[]; unread: RoomMember[] } {
  const id = event.getId() ?? "";
  const read: RoomMember[] = [];
  const unread: RoomMember[] = [];
  for (const m of room.getJoinedMembers()) {
    if (m.userId === room.myUserId) continue;
    (room.hasUserReadEvent(m.userId, id) ? read : unread).push(m);
  }
  return { read, unread };
}

export function sendStatus(event: MatrixEvent): "failed" | "sending" | "sent" {
  if (event.status === EventStatus.NOT_SENT) return "failed";
  if (event.status && event.status !== EventStatus.SENT) return "sending";
  return (event.getId() ?? "").startsWith("$") ? "sent" : "sending";
}

const isServerId = (event: MatrixEvent) => (event.getId() ?? "").startsWith("$");

/** My edit of the event that the server has not taken yet: still sending, or refused. */
export function pendingEdit(event: MatrixEvent): MatrixEvent | null {
  const edit = event.replacingEvent();
  return edit && edit.status !== null && sendStatus(edit) !== "sent" ? edit : null;
}

// ---- sending and changing --------------------------------------------------

export async function sendMessage(room: Room, segs: MessageSegment[], replyTo?: MatrixEvent): Promise<void> {
  const client = getClient();
  const content = buildRichContent(segs);
  if (replyTo) {
    content["m.relates_to"] = { "m.in_reply_to": { event_id: replyTo.getId() } };
    const sender = replyTo.getSender();
    if (sender && sender !== client.getUserId()) {
      const ids = new Set(content["m.mentions"].user_ids ?? []);
      ids.add(sender);
      content["m.mentions"].user_ids = [...ids];
    }
  }
  try {
    await client.sendMessage(room.roomId, content as never);
  } catch {
    // The local echo carries the failure, with resend and discard.
  }
}

function mentionedIds(content: Record<string, unknown>): string[] {
  const ids = (content["m.mentions"] as MentionsField)?.user_ids;
  return Array.isArray(ids) ? ids.filter((x): x is string => typeof x === "string") : [];
}

export async function editMessage(room: Room, event: MatrixEvent, segs: MessageSegment[]): Promise<void> {
  const next = buildRichContent(segs);
  const before = new Set(mentionedIds(displayContent(event)));
  const added = (next["m.mentions"].user_ids ?? []).filter((id) => !before.has(id));
  const content: Record<string, unknown> = {
    msgtype: next.msgtype,
    body: "* " + next.body,
    "m.new_content": next,
    "m.relates_to": { rel_type: "m.replace", event_id: event.getId() },
    "m.mentions": added.length ? { user_ids: added } : {},
  };
  if (next.formatted_body !== undefined) {
    content.format = next.format;
    content.formatted_body = "* " + next.formatted_body;
  }
  const client = getClient();
  // A new edit supersedes my refused ones, which would otherwise wait for a resend.
  const id = event.getId();
  const earlier = id ? room.relations.getChildEventsForEvent(id, "m.replace", "m.room.message")?.getRelations() ?? [] : [];
  for (const old of earlier) {
    if (old.status === EventStatus.NOT_SENT && old.getSender() === client.getUserId()) client.cancelPendingEvent(old);
  }
  try {
    await client.sendMessage(room.roomId, content as never);
  } catch {
    // Shown on the local echo.
  }
}

export function editableText(event: MatrixEvent): string {
  const body = displayContent(event).body;
  return typeof body === "string" ? body : "";
}

export function editableSegs(room: Room, event: MatrixEvent, nameOf: (userId: string, room: Room) => string): MessageSegment[] {
  const content = displayContent(event);
  const members: Mention[] = mentionedIds(content).map((userId) => ({ userId, name: nameOf(userId, room) }));
  if ((content["m.mentions"] as MentionsField)?.room === true) members.push({ userId: ROOM_MENTION, name: everyoneName() });
  return textToSegs(editableText(event), members);
}

export function canEdit(event: MatrixEvent): boolean {
  return (
    event.getSender() === myId() && !isRecalled(event) && displayContent(event).msgtype === "m.text" && isServerId(event)
  );
}

export function resend(event: MatrixEvent, room: Room): void {
  getClient().resendEvent(event, room).catch(() => undefined);
}

export function discardFailed(event: MatrixEvent): void {
  getClient().cancelPendingEvent(event);
}

export function canRecall(room: Room, event: MatrixEvent): boolean {
  if (isRecalled(event) || !isServerId(event)) return false;
  const me = myId();
  if (event.getSender() === me) {
    const window = recallWindowMs();
    return window === 0 || Date.now() - event.getTs() < window;
  }
  return room.currentState.maySendRedactionForEvent(event, me);
}

// ---- recalled texts ----------------------------------------------------------

const RECALLED_KEY = "dovrask.recalled";
type RecalledMap = Record<string, { text: string; at: number }>;
let recalledInMemory: RecalledMap = {};

// Recalled words stay out of local storage: they would outlive the recall on disk.
function loadRecalled(): RecalledMap {
  try {
    localStorage.removeItem(RECALLED_KEY);
    const raw = sessionStorage.getItem(RECALLED_KEY);
    const parsed = raw ? (JSON.parse(raw) as RecalledMap) : recalledInMemory;
    return parsed && typeof parsed === "object" ? parsed : {};
  } catch {
    return recalledInMemory;
  }
}

function saveRecalled(map: RecalledMap): void {
  recalledInMemory = map;
  try {
    sessionStorage.setItem(RECALLED_KEY, JSON.stringify(map));
  } catch {
    // kept in memory
  }
}

export async function recall(room: Room, event: MatrixEvent): Promise<void> {
  const id = event.getId() ?? "";
  if (event.getSender() === myId() && displayContent(event).msgtype === "m.text") {
    const now = Date.now();
    const map = loadRecalled();
    for (const [key, entry] of Object.entries(map)) if (!(now - entry.at < RECALL_KEEP_MS)) delete map[key];
    map[id] = { text: editableText(event), at: now };
    saveRecalled(map);
  }
  await getClient().redactEvent(room.roomId, id);
}

export function recalledText(event: MatrixEvent): string | null {
  const entry = loadRecalled()[event.getId() ?? ""];
  return entry && Date.now() - entry.at < RECALL_KEEP_MS ? entry.text : null;
}

// ---- reactions ---------------------------------------------------------------

export interface ReactionGroup {
  key: string;
  senders: string[];
  mine: MatrixEvent | null;
}

export function reactions(room: Room, event: MatrixEvent): ReactionGroup[] {
  const id = event.getId();
  if (!id) return [];
  const rel = room.relations.getChildEventsForEvent(id, "m.annotation", "m.reaction");
  // A refused reaction is no reaction: the row stays as it was.
  const events = (rel?.getRelations() ?? [])
    .filter((e) => !isRecalled(e) && e.status !== EventStatus.NOT_SENT && e.status !== EventStatus.CANCELLED)
    .sort((a, b) => a.getTs() - b.getTs());
  const groups = new Map<string, ReactionGroup>();
  for (const e of events) {
    const key = (e.getContent()["m.relates_to"] as { key?: string } | undefined)?.key;
    if (typeof key !== "string") continue;
    let group = groups.get(key);
    if (!group) groups.set(key, (group = { key, senders: [], mine: null }));
    const sender = e.getSender() ?? "";
    if (!group.senders.includes(sender)) group.senders.push(sender);
    if (sender === room.myUserId && !group.mine) group.mine = e;
  }
  return [...groups.values()].filter((g) => g.senders.length);
}

const EMOJI_KEY = "dovrask.emojiUse";
const DEFAULT_EMOJIS = ["👍", "✅", "😄", "👀", "🙏", "❤️"];

function emojiUse(): Record<string, number> {
  try {
    const parsed = JSON.parse(localStorage.getItem(EMOJI_KEY) ?? "{}");
    return parsed && typeof parsed === "object" ? parsed : {};
  } catch {
    return {};
  }
}

/** False when the server refused it: the row is left as it was, and the caller says so. */
export async function toggleReaction(room: Room, event: MatrixEvent, key: string): Promise<boolean> {
  try {
    const use = emojiUse();
    use[key] = (Number(use[key]) || 0) + 1;
    localStorage.setItem(EMOJI_KEY, JSON.stringify(use));
  } catch {
    // counting is best effort
  }
  const client = getClient();
  const mine = reactions(room, event).find((g) => g.key === key)?.mine;
  try {
    if (mine) {
      // Without a local echo: the library cannot put a reaction back once its redaction is refused,
      // so the chip stays until the server has taken the redaction.
      if (isServerId(mine)) {
        const path = `/rooms/${encodeURIComponent(room.roomId)}/redact/${encodeURIComponent(mine.getId()!)}/${encodeURIComponent(client.makeTxnId())}`;
        await client.http.authedRequest("PUT" as never, path, undefined, {});
      }
    } else {
      await client.sendEvent(room.roomId, "m.reaction" as never, {
        "m.relates_to": { rel_type: "m.annotation", event_id: event.getId(), key },
      } as never);
    }
    return true;
  } catch {
    // The client drops its refused echo (keepPendingEvents), as no row offers to resend it.
    return false;
  }
}

export function quickEmojis(): string[] {
  const used = Object.entries(emojiUse())
    .filter(([, n]) => Number(n) >= 2)
    .sort((a, b) => Number(b[1]) - Number(a[1]))
    .map(([e]) => e);
  return [...new Set([...used, ...DEFAULT_EMOJIS])].slice(0, 6);
}

export interface ForwardOutcome {
  roomId: string;
  error?: unknown;
}

/** Sends to every room at once and says how each went, so a retry can skip the rooms that got it. */
export async function forward(event: MatrixEvent, roomIds: string[]): Promise<ForwardOutcome[]> {
  const content: Record<string, unknown> = { ...displayContent(event) };
  delete content["m.relates_to"];
  delete content["m.new_content"];
  delete content["com.dovrask.via"];
  content["m.mentions"] = {};
  const client = getClient();
  const settled = await Promise.allSettled(roomIds.map((id) => client.sendMessage(id, { ...content } as never)));
  return settled.map((r, i) => {
    if (r.status === "fulfilled") return { roomId: roomIds[i] };
    // The dialog sends again itself; a failed copy left in the room with its own Resend could go twice.
    dropFailedEcho(client, (r.reason as { event?: MatrixEvent } | null)?.event);
    return { roomId: roomIds[i], error: r.reason };
  });
}

export const messageOps = {
  segsText, trimSegs, textToSegs, buildRichContent, buildContent, escapeHtml, stripReplyFallback,
  displayContent, summary, isHiddenRelation, isRecalled, recalledBy, isEdited, replyToId, mentionsMe,
  mentionCandidates, readers, sendStatus, pendingEdit, sendMessage, editMessage, editableText, editableSegs, canEdit,
  resend, discardFailed, canRecall, recall, recalledText, reactions, toggleReaction, quickEmojis, forward,
  getDraft, setDraft, draftWriter, getDraftSegs, subscribeDrafts, getDraftsVersion, clearDrafts, uploadFiles,
  cancelUpload, retryUpload, getUploads, subscribeUploads,
};
