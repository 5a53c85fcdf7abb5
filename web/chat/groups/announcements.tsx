// Group announcements: the current one lives in room state and is announced by a message; the bar
// above the timeline, the one-time popup, the timeline card, the editor and the announcement page.
// Read counts, reminders and the history come from the gateway's group service.
import { useCallback, useEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import type { MatrixEvent, Room } from "matrix-js-sdk";
import { apiBase } from "../../core/index";
import { authFetch, gatewayReply } from "../../core/gateway";
import { shortTime } from "../../core/conversations";
import { userName } from "../../core/people";
import { getClient } from "../../core/sessions";
import { t } from "../../shell/i18n";
import { Avatar, Button, Modal, Tag, fieldStyle, useClientVersion } from "../../shell/ui";
import { ConfirmDialog } from "../../shell/dialogs";
import { ANNOUNCEMENT_EVENT, currentAnnouncement, groupPermissions } from "../../core/GroupModel";
import "../chat.css";

export const ANN_READ_KEY = "dovrask.ann.read";
export const ANN_HIDE_KEY = "dovrask.ann.hide";
export const ANN_PREFIX = "【群公告】";
export const MENTION_ALL_LINE = "@所有人";
export const TITLE_MAX = 100;
export const TEXT_MAX = 5_000;
export const BIG_GROUP = 20;
export const PAGE_RELOAD_MS = 800;

export interface Announcement {
  id: string;
  title: string;
  text: string;
  by: string;
  ts: number;
  mention_all: boolean;
  replaces?: string;
  "com.dovrask.via"?: { agent?: string; confirmed?: boolean };
}

export interface AnnouncementKey {
  id: string;
  title: string;
  state_event_id: string;
  edit?: boolean;
}

interface ReadEntry {
  user_id: string;
  name: string;
  ts: number;
}

export interface AnnouncementInfo {
  current?: { id: string; my_read: boolean; read_count: number; unread_count: number; read?: ReadEntry[]; unread?: ReadEntry[] } | null;
  history?: Array<{ event_id: string; by_name: string; ts: number; cleared: boolean; title?: string; text?: string }>;
}

// ---- local marks -------------------------------------------------------------

function readMap(key: string): Record<string, string> {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(key) ?? "{}");
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Record<string, string>) : {};
  } catch {
    return {};
  }
}

function writeMark(key: string, roomId: string, id: string): void {
  try {
    localStorage.setItem(key, JSON.stringify({ ...readMap(key), [roomId]: id }));
  } catch {
    // the mark is a convenience; the service still knows who read it
  }
}

export const isAnnouncementRead = (roomId: string, id: string) => readMap(ANN_READ_KEY)[roomId] === id;
export const markAnnouncementRead = (roomId: string, id: string) => writeMark(ANN_READ_KEY, roomId, id);
export const isAnnouncementBarHidden = (roomId: string, id: string) => readMap(ANN_HIDE_KEY)[roomId] === id;
export const hideAnnouncementBar = (roomId: string, id: string) => writeMark(ANN_HIDE_KEY, roomId, id);

// ---- the group service ---------------------------------------------------------

export async function groupRequest<T = Record<string, unknown>>(room: Room, path: string, init: RequestInit = {}): Promise<T> {
  const res = await authFetch(`${apiBase}/_dovrask/group/${encodeURIComponent(room.roomId)}${path}`, {
    ...init,
    headers: { ...(init.headers as Record<string, string> | undefined), "content-type": "application/json" },
  });
  return gatewayReply<T>(res);
}

export const announcementInfo = (room: Room, history = 20) => groupRequest<AnnouncementInfo>(room, "/announcement?history=" + history);
export const remindAnnouncement = (room: Room) => groupRequest<{ reminded?: number }>(room, "/announcement/remind", { method: "POST", body: "{}" });

export function ackAnnouncement(room: Room, id: string): void {
  markAnnouncementRead(room.roomId, id);
  groupRequest(room, "/announcement/ack", { method: "POST", body: JSON.stringify({ id }) }).catch(() => undefined);
}

export function openGroupPanel(roomId: string, page = "info"): void {
  window.dispatchEvent(new CustomEvent("dovrask:group-panel", { detail: { roomId, page } }));
}

// ---- posting -----------------------------------------------------------------------

export function newAnnouncementId(now = Date.now()): string {
  return "a" + now.toString(36) + Math.random().toString(36).slice(2, 8);
}

export function announcementBody(title: string, text: string, mentionAll: boolean): string {
  return ANN_PREFIX + (title ? title + "\n" : "") + text + (mentionAll ? "\n" + MENTION_ALL_LINE : "");
}

/** The state is live but its message did not go out; `resend` sends only the message again. */
export class AnnouncementMessageError extends Error {
  constructor(
    readonly cause: unknown,
    readonly resend: () => Promise<Announcement>,
  ) {
    super(errorMessage(cause, t("发布失败", "Couldn’t post")));
  }
}

async function sendAnnouncementMessage(room: Room, ann: Announcement, stateEventId: string): Promise<Announcement> {
  const key: AnnouncementKey = { id: ann.id, title: ann.title, state_event_id: stateEventId };
  if (ann.replaces) key.edit = true;
  try {
    await getClient().sendMessage(room.roomId, {
      msgtype: "m.text",
      body: announcementBody(ann.title, ann.text, ann.mention_all),
      [ANNOUNCEMENT_EVENT]: key,
      "m.mentions": ann.mention_all ? { room: true } : {},
    } as never);
  } catch (err) {
    throw new AnnouncementMessageError(err, () => sendAnnouncementMessage(room, ann, stateEventId));
  }
  return ann;
}

export async function postAnnouncement(room: Room, input: { title: string; text: string; mentionAll: boolean }, replacing?: { id: string } | null): Promise<Announcement> {
  const client = getClient();
  const ann: Announcement = {
    id: newAnnouncementId(),
    title: input.title.trim(),
    text: input.text.trim(),
    by: client.getUserId() ?? "",
    ts: Date.now(),
    mention_all: input.mentionAll,
  };
  if (replacing) ann.replaces = replacing.id;
  const { event_id } = await client.sendStateEvent(room.roomId, ANNOUNCEMENT_EVENT as never, ann as never, "");
  // The poster never gets the popup, even when the message below fails.
  markAnnouncementRead(room.roomId, ann.id);
  return sendAnnouncementMessage(room, ann, event_id);
}

export async function clearAnnouncement(room: Room): Promise<void> {
  await getClient().sendStateEvent(room.roomId, ANNOUNCEMENT_EVENT as never, {} as never, "");
}

// ---- reading ---------------------------------------------------------------------------

function errorMessage(err: unknown, fallback: string): string {
  const server = (err as { data?: { error?: unknown } } | null)?.data?.error;
  if (typeof server === "string" && server) return server;
  return err instanceof Error && err.message ? err.message : fallback;
}

const pad = (n: number) => String(n).padStart(2, "0");

export function announcementTime(ts: number, now = new Date()): string {
  const d = new Date(ts);
  const hm = `${pad(d.getHours())}:${pad(d.getMinutes())}`;
  const day = shortTime(ts, now);
  return day === hm ? hm : `${day} ${hm}`;
}

/** The current announcement with its state event; the poster is whoever sent the state. */
function currentWithPoster(room: Room): { ann: Announcement; poster: string } | null {
  const ann = currentAnnouncement(room) as Announcement | null;
  if (!ann) return null;
  return { ann, poster: room.currentState.getStateEvents(ANNOUNCEMENT_EVENT, "")?.getSender() ?? "" };
}

function viaNote(ann: Announcement): string {
  const via = ann["com.dovrask.via"];
  if (!via || typeof via !== "object") return "";
  const agent = typeof via.agent === "string" && via.agent ? via.agent : "AI";
  return " · " + t("经 {agent}", "Via {agent}", { agent }) + (via.confirmed === true ? " · " + t("本人已确认", "Confirmed by sender") : "");
}

export function announcementKey(event: MatrixEvent): AnnouncementKey | null {
  const key = event.getContent()[ANNOUNCEMENT_EVENT] as unknown;
  return key && typeof key === "object" && typeof (key as AnnouncementKey).id === "string" ? (key as AnnouncementKey) : null;
}

/** A card only for someone allowed to announce, or for the sender of the state it names. */
export function isTrustedAnnouncement(event: MatrixEvent, room: Room): boolean {
  const key = announcementKey(event);
  const sender = event.getSender() ?? "";
  if (!key || !sender) return false;
  if (groupPermissions(room, sender).announce) return true;
  const state = room.currentState.getStateEvents(ANNOUNCEMENT_EVENT, "");
  const named = state?.getId() === key.state_event_id ? state : room.findEventById(key.state_event_id);
  return !!named && named.getType() === ANNOUNCEMENT_EVENT && named.getSender() === sender;
}

/** Title and text of the message body, with only what posting added taken off. */
export function cardTexts(event: MatrixEvent): { title: string; text: string } {
  const key = announcementKey(event);
  const content = event.getContent();
  let body = typeof content.body === "string" ? content.body : "";
  if (body.startsWith(ANN_PREFIX)) body = body.slice(ANN_PREFIX.length);
  const title = key?.title ?? "";
  if (title && body.startsWith(title + "\n")) body = body.slice(title.length + 1);
  const mentions = content["m.mentions"] as { room?: unknown } | undefined;
  if (mentions?.room === true && body.endsWith("\n" + MENTION_ALL_LINE)) body = body.slice(0, -(MENTION_ALL_LINE.length + 1));
  return { title, text: body };
}

// ---- views ---------------------------------------------------------------------------------

const Speaker = () => <span aria-hidden style={{ marginRight: 4 }}>📢</span>;

export function AnnouncementCard({ event }: { event: MatrixEvent }) {
  const key = announcementKey(event);
  const { title, text } = cardTexts(event);
  const mentionsRoom = (event.getContent()["m.mentions"] as { room?: unknown } | undefined)?.room === true;
  return (
    <div data-announcement-card style={{ minWidth: 220, maxWidth: 420 }}>
      <div style={{ display: "flex", alignItems: "center", gap: 6, fontSize: 13, color: "var(--ink-2)", marginBottom: 4 }}>
        <Speaker />
        <span>{key?.edit ? t("更新了群公告", "updated the announcement") : t("群公告", "Announcement")}</span>
        {mentionsRoom && <Tag tone="blue">{t("@所有人", "@everyone")}</Tag>}
      </div>
      {title && <div style={{ fontWeight: 600, marginBottom: 2 }}>{title}</div>}
      <div style={{ whiteSpace: "pre-wrap", wordBreak: "break-word" }}>{text}</div>
      <button type="button" className="link-button" style={{ marginTop: 6, fontSize: 13 }} onClick={(e) => { e.stopPropagation(); openGroupPanel(event.getRoomId() ?? "", "announcement"); }}>
        {t("查看公告 ›", "View announcement ›")}
      </button>
    </div>
  );
}

export function AnnouncementBar({ room, onOpen }: { room: Room; onOpen: () => void }) {
  useClientVersion();
  const [, setHidden] = useState(0);
  const current = currentAnnouncement(room) as Announcement | null;
  if (!current || isAnnouncementBarHidden(room.roomId, current.id)) return null;
  const label = current.title || current.text.split("\n")[0];
  return (
    <div data-announcement-bar role="button" tabIndex={0} onClick={onOpen} onKeyDown={(e) => e.key === "Enter" && onOpen()}
      className="announcement-bar">
      <Speaker />
      <span style={{ fontWeight: 600 }}>{t("公告", "Announcement")}</span>
      <span style={{ flex: 1, minWidth: 0, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{label}</span>
      <button type="button" aria-label={t("收起（有新公告时再出现）", "Hide (shows again for a new announcement)")} title={t("收起（有新公告时再出现）", "Hide (shows again for a new announcement)")}
        onClick={(e) => { e.stopPropagation(); hideAnnouncementBar(room.roomId, current.id); setHidden((n) => n + 1); }}
        style={{ border: "none", background: "none", cursor: "pointer", color: "var(--ink-3)", fontSize: 16, padding: "0 4px" }}>×</button>
    </div>
  );
}

function PosterLine({ room, poster, ann, prefix }: { room: Room; poster: string; ann: Announcement; prefix?: (name: string, time: string) => string }) {
  const name = userName(poster, room);
  const time = announcementTime(ann.ts);
  return (
    <div style={{ display: "flex", alignItems: "center", gap: 6, fontSize: 12, color: "var(--ink-3)", marginTop: 10 }}>
      <Avatar id={poster} name={name} size={20} />
      <span>{prefix ? prefix(name, time) : `${name} · ${time}`}{viaNote(ann)}</span>
    </div>
  );
}

export function AnnouncementPopup({ room }: { room: Room }) {
  useClientVersion();
  const [closed, setClosed] = useState<string | null>(null);
  const [shown, setShown] = useState<string | null>(null);
  const current = currentWithPoster(room);
  const me = room.myUserId;
  const id = current?.ann.id ?? "";
  const wanted = !!current && current.poster !== me && !isAnnouncementRead(room.roomId, id) && closed !== id;
  useEffect(() => {
    if (!wanted) return;
    let live = true;
    announcementInfo(room, 0)
      .then((info) => {
        if (!live) return;
        if (info.current?.id === id && info.current.my_read) {
          ackAnnouncement(room, id);
          setClosed(id);
        } else setShown(id);
      })
      .catch(() => live && setShown(id));
    return () => {
      live = false;
    };
  }, [wanted, room, id]);
  if (!wanted || shown !== id || !current) return null;
  const close = () => setClosed(id);
  return (
    <Modal title={<>{t("群公告", "Announcement")} · {room.name}</>} onClose={close} width={460}
      footer={<Button kind="primary" onClick={() => { ackAnnouncement(room, id); close(); }}>{t("我已阅读", "I’ve read it")}</Button>}>
      <div data-announcement-popup>
        {current.ann.title && <div style={{ fontWeight: 600, fontSize: 16, marginBottom: 6 }}>{current.ann.title}</div>}
        <div style={{ whiteSpace: "pre-wrap", wordBreak: "break-word", lineHeight: 1.6 }}>{current.ann.text}</div>
        <PosterLine room={room} poster={current.poster} ann={current.ann} />
      </div>
    </Modal>
  );
}

export function AnnouncementEditor({ room, editing, onClose, onDone }: { room: Room; editing: Announcement | null; onClose: () => void; onDone: (text: string) => void }) {
  const [title, setTitle] = useState(editing?.title ?? "");
  const [text, setText] = useState(editing?.text ?? "");
  const [mentionAll, setMentionAll] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const resend = useRef<(() => Promise<Announcement>) | null>(null);
  const confirm = ConfirmDialog();
  const me = room.myUserId;
  const canMention = groupPermissions(room, me).mention_all;
  const others = Math.max(0, room.getJoinedMemberCount() - 1);
  const done = () => {
    onDone(editing ? t("公告已更新", "Announcement updated") : t("公告已发布", "Announcement posted"));
    onClose();
  };
  const fail = (err: unknown) => {
    if (err instanceof AnnouncementMessageError) {
      resend.current = err.resend;
      setError(t("公告已生效，但群里的公告消息没有发出：{error}。点「发布」重发消息", "The announcement is live, but its message didn’t reach the group: {error}. Click Post to resend it", { error: err.message }));
    } else setError(errorMessage(err, t("发布失败", "Couldn’t post")));
    setBusy(false);
  };
  const post = async () => {
    if (resend.current) {
      setBusy(true);
      setError("");
      return resend.current().then(done, fail);
    }
    if (!text.trim()) return setError(t("请填写公告内容", "Enter the announcement"));
    const everyone = mentionAll && canMention;
    if (everyone && others > BIG_GROUP) {
      const ok = await confirm.ask({ title: t("将 @所有人，通知 {n} 人", "This will @everyone and notify {n} members", { n: others }), body: t("确定发布？", "Post it?"), ok: t("发布", "Post") });
      if (!ok) return;
    }
    setBusy(true);
    setError("");
    postAnnouncement(room, { title, text, mentionAll: everyone }, editing).then(done, fail);
  };
  const locked = resend.current !== null;
  return (
    <Modal title={editing ? t("编辑群公告", "Edit announcement") : t("发布群公告", "Post announcement")} onClose={onClose}
      footer={<>
        <Button onClick={onClose}>{t("取消", "Cancel")}</Button>
        <Button kind="primary" busy={busy} disabled={busy} onClick={() => void post()}>{busy ? t("发布中…", "Posting…") : t("发布", "Post")}</Button>
      </>}>
      <div data-announcement-editor style={{ display: "flex", flexDirection: "column", gap: 10 }}>
        <input value={title} maxLength={TITLE_MAX} disabled={locked} placeholder={t("标题（可选）", "Title (optional)")} onChange={(e) => setTitle(e.target.value)} style={fieldStyle} />
        <textarea value={text} maxLength={TEXT_MAX} rows={8} disabled={locked} placeholder={t("公告内容", "Announcement")} onChange={(e) => setText(e.target.value)} style={{ ...fieldStyle, resize: "vertical" }} />
        {canMention ? (
          <label style={{ fontSize: 13, display: "flex", alignItems: "center", gap: 6 }}>
            <input type="checkbox" checked={mentionAll} disabled={locked} onChange={(e) => setMentionAll(e.target.checked)} />
            {t("同时 @所有人（{n} 人）", "Also @everyone ({n} members)", { n: others })}
          </label>
        ) : (
          <div style={note}>{t("你没有 @所有人 的权限，公告卡片会照常出现在群里", "You can’t @everyone, but the announcement card still appears in the group")}</div>
        )}
        {editing && <div style={note}>{t("更新后所有成员需要重新确认阅读", "After updating, all members need to confirm again")}</div>}
        {error && <div role="alert" style={{ fontSize: 13, color: "var(--danger)" }}>{error}</div>}
      </div>
      {confirm.element}
    </Modal>
  );
}

function ReadStats({ room, info, canAnnounce, toast }: { room: Room; info: NonNullable<AnnouncementInfo["current"]>; canAnnounce: boolean; toast: (text: string) => void }) {
  const [tab, setTab] = useState<"unread" | "read">("unread");
  const [reminding, setReminding] = useState(false);
  const remind = () => {
    setReminding(true);
    remindAnnouncement(room)
      .then((r) => toast(t("已提醒 {n} 人", "Reminded {n}", { n: r.reminded ?? 0 })), () => toast(t("提醒失败", "Couldn’t send reminders")))
      .finally(() => setReminding(false));
  };
  const people = tab === "unread" ? info.unread : info.read;
  const tabStyle = (on: boolean): CSSProperties => ({ border: "none", background: "none", cursor: "pointer", font: "inherit", padding: "4px 0", color: on ? "var(--brand)" : "var(--ink-2)", borderBottom: on ? "2px solid var(--brand)" : "2px solid transparent" });
  return (
    <div data-read-stats style={{ marginTop: 16 }}>
      <div style={{ display: "flex", alignItems: "center", gap: 16, borderBottom: "1px solid var(--line)" }}>
        <button type="button" style={tabStyle(tab === "unread")} onClick={() => setTab("unread")}>{t("未读 {n}", "Unread {n}", { n: info.unread_count })}</button>
        <button type="button" style={tabStyle(tab === "read")} onClick={() => setTab("read")}>{t("已读 {n}", "Read {n}", { n: info.read_count })}</button>
        <span style={{ flex: 1 }} />
        {canAnnounce && info.unread_count > 0 && <Button size="sm" busy={reminding} disabled={reminding} onClick={remind}>{t("提醒未读", "Remind unread")}</Button>}
      </div>
      {!people ? (
        <div style={note}>{t("名单仅群主、管理员和发布人可见", "Only the owner, admins and poster can see this list")}</div>
      ) : people.length === 0 ? (
        <div style={note}>{tab === "unread" ? t("全部已读", "Read by all") : t("还没有人确认", "No one has confirmed yet")}</div>
      ) : (
        people.map((p) => (
          <div key={p.user_id} style={{ display: "flex", alignItems: "center", gap: 8, padding: "6px 0", fontSize: 13 }}>
            <Avatar id={p.user_id} name={p.name} size={24} />
            <span style={{ flex: 1 }}>{p.name}</span>
            {p.ts > 0 && <span style={{ color: "var(--ink-3)", fontSize: 12 }}>{announcementTime(p.ts)}</span>}
          </div>
        ))
      )}
    </div>
  );
}

export function AnnouncementView({ room, toast }: { room: Room; toast: (text: string) => void }) {
  useClientVersion();
  const current = currentWithPoster(room);
  const id = current?.ann.id ?? "";
  const me = room.myUserId;
  const canAnnounce = groupPermissions(room, me).announce;
  const [info, setInfo] = useState<AnnouncementInfo | null>(null);
  const [failed, setFailed] = useState(false);
  const [editor, setEditor] = useState<"new" | "edit" | null>(null);
  const confirm = ConfirmDialog();
  const load = useCallback(() => {
    announcementInfo(room, 20).then((r) => { setInfo(r); setFailed(false); }, () => setFailed(true));
  }, [room]);
  useEffect(() => {
    load();
    if (current && current.poster !== me) ackAnnouncement(room, current.ann.id);
    // Every change of the current id is a new announcement to load and confirm.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [load, id]);
  const remove = async () => {
    const ok = await confirm.ask({ title: t("撤下当前群公告？", "Remove the current announcement?"), body: t("会话顶部的公告条会消失，历史里仍能看到。", "The banner at the top of the chat disappears; it stays in history."), ok: t("撤下", "Remove"), danger: true });
    if (!ok) return;
    clearAnnouncement(room).then(() => { toast(t("已撤下公告", "Announcement removed")); load(); }, () => toast(t("撤下失败", "Couldn’t remove")));
  };
  const stats = info?.current && info.current.id === id ? info.current : null;
  let main: ReactNode;
  if (current) {
    main = (
      <div>
        {current.ann.title && <div style={{ fontWeight: 600, fontSize: 16, marginBottom: 6 }}>{current.ann.title}</div>}
        <div style={{ whiteSpace: "pre-wrap", wordBreak: "break-word", lineHeight: 1.6 }}>{current.ann.text}</div>
        <PosterLine room={room} poster={current.poster} ann={current.ann} prefix={(name, time) => t("{name} 发布于 {time}", "Posted by {name} on {time}", { name, time })} />
        {canAnnounce && (
          <div style={{ display: "flex", gap: 8, marginTop: 12 }}>
            <Button size="sm" onClick={() => setEditor("edit")}>{t("编辑公告", "Edit")}</Button>
            <Button size="sm" kind="danger" onClick={() => void remove()}>{t("撤下", "Remove")}</Button>
          </div>
        )}
        {stats && <ReadStats room={room} info={stats} canAnnounce={canAnnounce} toast={toast} />}
        {failed && <div style={note}>{t("已读统计暂时不可用", "Read stats are unavailable right now")}</div>}
      </div>
    );
  } else {
    main = (
      <div style={{ textAlign: "center", padding: "24px 0", color: "var(--ink-3)" }}>
        <div>{t("还没有群公告", "No announcements yet")}</div>
        {canAnnounce && <Button kind="primary" style={{ marginTop: 12 }} onClick={() => setEditor("new")}>{t("发布群公告", "Post announcement")}</Button>}
      </div>
    );
  }
  const history = info?.history ?? [];
  return (
    <div data-announcement-view style={{ padding: 16 }}>
      {main}
      {history.length > 0 && (
        <div style={{ marginTop: 20 }}>
          <div style={{ fontWeight: 600, fontSize: 13, marginBottom: 8 }}>{t("历史公告", "Past announcements")}</div>
          {history.map((h) => (
            <div key={h.event_id} data-history-entry style={{ padding: "8px 0", borderTop: "1px solid var(--line)", fontSize: 13 }}>
              <div className="hint-text">{h.by_name} · {announcementTime(h.ts)}{h.cleared && " · " + t("撤下了公告", "removed the announcement")}</div>
              {!h.cleared && <div className="announcement-view-body">{h.title ? h.title + "\n" : ""}{h.text}</div>}
            </div>
          ))}
        </div>
      )}
      {editor && (
        <AnnouncementEditor room={room} editing={editor === "edit" ? current?.ann ?? null : null} onClose={() => setEditor(null)}
          onDone={(text) => { toast(text); setTimeout(load, PAGE_RELOAD_MS); }} />
      )}
      {confirm.element}
    </div>
  );
}

const note: CSSProperties = { fontSize: 12, color: "var(--ink-3)", padding: "8px 0" };
