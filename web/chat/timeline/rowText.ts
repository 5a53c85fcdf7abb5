// Texts of timeline rows that do not need drawing to be checked.
import type { MatrixEvent, Room } from "matrix-js-sdk";
import { shortTime } from "../../core/conversations";
import { isEdited, recalledBy, type ReactionGroup } from "../../core/messageOps";
import { readCounts } from "./rowMemo";
import { userName } from "../../core/people";
import { lang, locale, t } from "../../shell/i18n";

export function memberText(ev: MatrixEvent): string {
  const content = ev.getContent();
  const prev = ev.getPrevContent();
  const key = ev.getStateKey() ?? "";
  if (content.membership === "join") return t("{name} 加入了会话", "{name} joined", { name: (content.displayname as string) || key });
  const name = (prev.displayname as string) || (content.displayname as string) || key;
  if (ev.getSender() !== key && prev.membership === "join") return t("{name} 被移出了群聊", "{name} was removed from the group", { name });
  return t("{name} 离开了会话", "{name} left", { name });
}

export function recalledLine(ev: MatrixEvent, room: Room): string {
  const me = room.myUserId;
  const by = recalledBy(ev) ?? "";
  const who = by === me ? t("你", "You") : userName(by, room);
  let text = t("{who}撤回了一条消息", "{who} recalled a message", { who });
  const sender = ev.getSender() ?? "";
  if (by && by !== sender) text += t("（{name} 的消息）", " ({name}’s message)", { name: sender === me ? t("你", "You") : userName(sender, room) });
  return text;
}

const pad = (n: number) => String(n).padStart(2, "0");

export function timeHeader(ts: number, now = new Date()): string {
  const d = new Date(ts);
  const hm = `${pad(d.getHours())}:${pad(d.getMinutes())}`;
  const short = shortTime(ts, now);
  return short === hm ? hm : `${short} ${hm}`;
}

export function editedTitle(ev: MatrixEvent): string | null {
  if (!isEdited(ev)) return null;
  const at = ev.replacingEvent()?.getTs();
  const when = at ? new Intl.DateTimeFormat(locale, { dateStyle: "short", timeStyle: "short", hour12: false }).format(at) : "";
  return t("编辑于 {time}", "Edited {time}", { time: when });
}

const joinNames = (names: string[]) => names.join(lang === "zh" || lang === "zh-Hant" ? "、" : ", ");

export function reactionChip(group: ReactionGroup, room: Room): { label: string; title: string } {
  const names = group.senders.map((id) => (id === room.myUserId ? t("我", "Me") : userName(id, room)));
  const label = group.senders.length <= 2 ? `${group.key} ${names.join("、")}` : `${group.key} ${group.senders.length}`;
  return { label, title: t("{names} 回应了 {emoji}", "{names} reacted with {emoji}", { names: joinNames(names), emoji: group.key }) };
}

export interface ReadState {
  read: number;
  unread: number;
  title: string;
}

export function readState(room: Room, ev: MatrixEvent): ReadState | null {
  const { read, others } = readCounts(room, ev);
  if (!others) return null;
  const unread = others - read;
  return { read, unread, title: t("{read} 人已读，{unread} 人未读", "{read} read, {unread} unread", { read, unread }) };
}

export function provenance(content: Record<string, unknown>, mine: boolean): { text: string; title: string } | null {
  const via = content["com.dovrask.via"];
  if (!via || typeof via !== "object") return null;
  const { confirmed, edited } = via as { confirmed?: unknown; edited?: unknown };
  const who = mine ? t("你", "You") : t("发送人｜宾语", "the sender");
  if (!confirmed) return { text: t("经 Claude", "Via Claude"), title: t("这条消息由 Claude 代为发送", "This message was sent by Claude on the sender’s behalf") };
  return {
    text: t("经 Claude · 本人已确认", "Via Claude · Confirmed by sender"),
    title: edited
      ? t("Claude 起草，{who}本人修改并确认后发出", "Drafted by Claude, edited and confirmed by {who} before sending", { who })
      : t("Claude 起草，{who}本人确认后发出", "Drafted by Claude, confirmed by {who} before sending", { who }),
  };
}
