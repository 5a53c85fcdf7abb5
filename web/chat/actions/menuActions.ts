// The actions of one message, built fresh each time a menu opens. Features that are not built
// yet (translation, favourites, handing to the AI, saving to a site) register here and stay out
// of the list until they do.
import type { MatrixEvent, Room } from "matrix-js-sdk";
import { canEdit, canRecall, isCardMessage, sendStatus, toggleReaction } from "../../core/messageOps";
import { t } from "../../shell/i18n";
import type { ChatRoomContextValue } from "../../shell/ctx";

export interface MenuAction {
  key: string;
  label: string;
  danger?: boolean;
  run: () => void;
}

type Toast = (text: string) => void;

/** Adds or takes back a reaction; a refusal leaves the row as it was and is said once. */
export function react(room: Room, event: MatrixEvent, key: string, toast: Toast | undefined): void {
  void toggleReaction(room, event, key).then((ok) => ok || toast?.(t("回应没有发出，请重试", "Reaction not sent. Try again")));
}

export const menuFeatures = {
  translate: null as null | { can: (event: MatrixEvent) => boolean; isOpen: (event: MatrixEvent) => boolean; toggle: (room: Room, event: MatrixEvent) => void },
  favorites: null as null | { has: (room: Room, event: MatrixEvent) => boolean; add: (room: Room, event: MatrixEvent) => Promise<void>; remove: (room: Room, event: MatrixEvent) => Promise<void> },
  handToAi: null as null | ((roomId: string, event: MatrixEvent, toast: Toast) => void),
  clipToSite: null as null | ((roomId: string, event: MatrixEvent, toast: Toast) => void),
};

export interface MenuHandlers {
  copy: () => void;
  askRecall: () => void;
}

export function menuActions(event: MatrixEvent, room: Room, chat: ChatRoomContextValue, handlers: MenuHandlers): MenuAction[] {
  const sent = sendStatus(event) === "sent";
  const card = isCardMessage(event);
  const mine = event.getSender() === room.myUserId;
  const out: MenuAction[] = [];
  const f = menuFeatures;
  if (sent) out.push({ key: "reply", label: t("回复", "Reply"), run: () => chat.reply(event) });
  out.push({ key: "copy", label: t("复制", "Copy"), run: handlers.copy });
  if (f.translate?.can(event)) {
    const tr = f.translate;
    out.push({ key: "translate", label: tr.isOpen(event) ? t("收起译文", "Hide translation") : t("翻译", "Translate"), run: () => tr.toggle(room, event) });
  }
  if (sent && !card) out.push({ key: "forward", label: t("转发", "Forward"), run: () => chat.forward(event) });
  if (sent && f.favorites) {
    const fav = f.favorites;
    if (fav.has(room, event)) {
      out.push({ key: "favorite", label: t("取消收藏", "Remove from favorites"), run: () => void fav.remove(room, event).then(() => chat.toast(t("已取消收藏", "Removed from favorites")), () => chat.toast(t("操作失败", "Something went wrong"))) });
    } else {
      out.push({
        key: "favorite",
        label: t("收藏｜动作", "Add to favorites"),
        run: () => void fav.add(room, event).then(() => chat.toast(t("已收藏", "Added to favorites")), (e: unknown) => chat.toast((e instanceof Error && e.message) || t("收藏失败", "Couldn’t add to favorites"))),
      });
    }
  }
  if (sent && f.handToAi) {
    const hand = f.handToAi;
    out.push({ key: "ai", label: t("交给我的 AI", "Hand to my AI"), run: () => hand(room.roomId, event, chat.toast) });
  }
  if (sent && f.clipToSite && event.getType() === "m.room.message" && !card) {
    const clip = f.clipToSite;
    out.push({ key: "site", label: t("收进站点", "Save to a site"), run: () => clip(room.roomId, event, chat.toast) });
  }
  if (canEdit(event)) out.push({ key: "edit", label: t("编辑", "Edit"), run: () => chat.edit(event) });
  if (mine && sent && chat.group) out.push({ key: "readers", label: t("已读详情", "Read receipts"), run: () => chat.showReaders(event) });
  if (canRecall(room, event)) out.push({ key: "recall", label: t("撤回", "Recall"), danger: true, run: handlers.askRecall });
  return out;
}

export const EMOJI_PALETTE = [..."👍 👎 ✅ ❌ 👀 🙏 👏 💪 🤝 👌 ✌️ 🫡 😄 😂 🤣 😊 😍 🥰 😘 😎 🤔 🤨 😮 😱 😅 😭 😢 😡 🥲 😴 🤯 🥳 🙈 💯 🔥 ❤️ 💔 ⭐ 🎉 🎁 🚀 ⚡ 💡 📌 📎 📅 ⏰ ✍️ 💰 📈 📉 ☕ 🍻 🌹 🐶 🐱 ➕ ❓ ❗ 🆗 🈶".split(" ")];

/** Where a pop-up of the given size goes: at the pointer, kept 8 px inside, above it when it would cross the bottom. */
export function placePopup(at: { x: number; y: number }, size: { w: number; h: number }, view: { w: number; h: number }): { left: number; top: number } {
  const m = 8;
  const left = Math.max(m, Math.min(at.x, view.w - size.w - m));
  let top = at.y;
  if (top + size.h > view.h - m) top = at.y - size.h;
  top = Math.max(m, Math.min(top, view.h - size.h - m));
  return { left, top };
}

/** The rooms still to send to after a try: those that got the message leave the choice for good. */
export function afterForward(chosen: ReadonlySet<string>, outcomes: { roomId: string; error?: unknown }[]): { left: Set<string>; sent: string[]; error: unknown } {
  const left = new Set(chosen);
  const sent: string[] = [];
  let error: unknown = undefined;
  for (const o of outcomes) {
    if (o.error === undefined) {
      left.delete(o.roomId);
      sent.push(o.roomId);
    } else error ??= o.error;
  }
  return { left, sent, error };
}
