// The favourites page ("#/favorites"): search, type chips, one tile per saved message, notes.
import { useState } from "react";
import { getClient } from "../../core/sessions";
import { shortTime } from "../../core/conversations";
import { t } from "../../shell/i18n";
import { BackIcon } from "../../shell/Icons";
import { chatRoute } from "../../shell/route";
import { Avatar, EmptyState, ToastBubble, fieldStyle, useClientVersion, useFlash, useMediaUrl } from "../../shell/ui";
import { filterFavorites, listFavorites, MAX_NOTE, removeFavorite, setFavoriteNote, type FavoriteItem, type FavoriteType } from "./FavoritesStore";
import { downloadOrTell, formatSize } from "../timeline/media";
import { minuteClock } from "../../shell/uiFormat";
import "../chat.css";

export const PAGE_TOAST_MS = 1800;
const TOAST_PLACE = { bottom: 32 };

const CHIPS: Array<[FavoriteType | "", string]> = [
  ["", t("全部", "All")],
  ["text", t("文字", "Text")],
  ["image", t("图片", "Images")],
  ["file", t("文件", "Files")],
  ["voice", t("语音", "Voice")],
  ["video", t("视频", "Videos")],
];

export const voiceLength = (ms: number | undefined): string => minuteClock(ms ?? 0);

/** Opens the saved message in its room, unless the user is no longer in that room. */
export function openFavorite(item: FavoriteItem, toast: (text: string) => void): void {
  const room = getClient().getRoom(item.room_id);
  if (!room || room.getMyMembership() !== "join") return toast(t("你已不在原会话里，无法跳转", "You’re no longer in the original chat, so you can’t jump to it"));
  location.hash = chatRoute(item.room_id, item.event_id);
}

export function FavoritesPage({ onBack }: { onBack?: () => void }) {
  useClientVersion();
  const [query, setQuery] = useState("");
  const [type, setType] = useState<FavoriteType | "">("");
  const [message, toast] = useFlash(PAGE_TOAST_MS);
  const all = listFavorites();
  const shown = filterFavorites(all, query, type);

  let body;
  if (!all.length) {
    body = <EmptyState icon="☆" title={t("还没有收藏", "No favorites yet")} sub={t("在消息上右键（手机长按）选「收藏」；也可以让你的 AI 帮你「把这条记下来」", "Right-click a message (long-press on mobile) and choose Add to favorites, or ask your AI to “save this”")} />;
  } else if (!shown.length) {
    body = <EmptyState icon="🔍" title={t("没有匹配的收藏", "No matching favorites")} />;
  } else {
    body = shown.map((item) => <FavoriteTile key={item.id} item={item} toast={toast} />);
  }

  return (
    <div data-favorites style={{ height: "100%", display: "flex", flexDirection: "column", minHeight: 0, background: "var(--surface)", position: "relative" }}>
      <div style={{ flex: "none", padding: "12px 16px", borderBottom: "1px solid var(--line)", display: "flex", flexDirection: "column", gap: 10 }}>
        <div style={{ display: "flex", alignItems: "center", gap: 8, fontWeight: 600 }}>
          {onBack && <button type="button" aria-label={t("返回", "Back")} onClick={onBack} style={plain}><BackIcon /></button>}
          {t("收藏", "Favorites")}
          <span style={{ color: "var(--ink-3)", fontWeight: 400, fontSize: 13 }}>{all.length}</span>
        </div>
        <input value={query} onChange={(e) => setQuery(e.target.value)} aria-label={t("搜索收藏", "Search favorites")} placeholder={t("搜索收藏的内容、备注、发送人、会话", "Search saved content, notes, senders, chats")} style={fieldStyle} />
        <div role="tablist" style={{ display: "flex", gap: 6, flexWrap: "wrap" }}>
          {CHIPS.map(([key, label]) => (
            <button key={key || "all"} type="button" role="tab" aria-selected={type === key} onClick={() => setType(key)}
              className="favorites-page-tab" style={{ background: type === key ? "var(--brand)" : "var(--surface)", color: type === key ? "#fff" : "var(--ink-2)" }}>
              {label}
            </button>
          ))}
        </div>
      </div>
      <div className="thin-scroll" style={{ flex: 1, overflowY: "auto", padding: 16, display: "flex", flexDirection: "column", gap: 12 }}>{body}</div>
      <ToastBubble text={message} style={TOAST_PLACE} />
    </div>
  );
}

function FavoriteTile({ item, toast }: { item: FavoriteItem; toast: (text: string) => void }) {
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState("");
  const open = () => openFavorite(item, toast);
  const save = () => {
    setFavoriteNote(item.event_id, draft.trim()).then(() => setEditing(false), () => toast(t("保存失败", "Couldn’t save")));
  };
  const remove = () => {
    removeFavorite(item.event_id).then(() => toast(t("已取消收藏", "Removed from favorites")), () => toast(t("操作失败", "Something went wrong")));
  };
  return (
    <div data-favorite={item.event_id} style={{ border: "1px solid var(--line)", borderRadius: 10, padding: 12, background: "var(--surface)" }}>
      <div role="button" tabIndex={0} title={t("跳到原消息", "Go to original message")} onClick={open} onKeyDown={(e) => e.key === "Enter" && open()} style={{ cursor: "pointer" }}>
        <div style={{ display: "flex", alignItems: "center", gap: 6, fontSize: 12, color: "var(--ink-3)", marginBottom: 6 }}>
          <Avatar id={item.sender} name={item.sender_name} size={20} />
          <span style={{ color: "var(--ink-2)" }}>{item.sender_name}</span>
          <span style={{ flex: 1, minWidth: 0, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>· {item.room_name}</span>
          <span>{shortTime(item.ts)}</span>
        </div>
        <TileBody item={item} toast={toast} />
      </div>
      {item.note && !editing && <div style={{ marginTop: 8, fontSize: 13, color: "var(--ink-2)" }}>{t("备注：{note}", "Note: {note}", { note: item.note })}</div>}
      {item.by && <div style={{ marginTop: 4, fontSize: 12, color: "#6d5efc" }}>✦ {t("{name} 收藏", "Saved by {name}", { name: item.by })}</div>}
      {editing && (
        <div style={{ display: "flex", gap: 6, marginTop: 8 }}>
          <input autoFocus value={draft} maxLength={MAX_NOTE} onChange={(e) => setDraft(e.target.value)} placeholder={t("备注 / 主题，方便以后搜索", "Note / topic to find it later")}
            onKeyDown={(e) => { if (e.key === "Enter" && !e.nativeEvent.isComposing) save(); else if (e.key === "Escape") setEditing(false); }} style={{ ...fieldStyle, flex: 1 }} />
          <button type="button" onClick={save} style={link}>{t("保存", "Save")}</button>
          <button type="button" onClick={() => setEditing(false)} style={link}>{t("取消", "Cancel")}</button>
        </div>
      )}
      <div style={{ display: "flex", gap: 14, marginTop: 8, fontSize: 12 }}>
        <button type="button" onClick={open} style={link}>{t("定位到原消息", "Show original message")}</button>
        {!editing && <button type="button" onClick={() => { setDraft(item.note ?? ""); setEditing(true); }} style={link}>{item.note ? t("改备注", "Edit note") : t("加备注", "Add note")}</button>}
        <button type="button" onClick={remove} style={link}>{t("取消收藏", "Remove from favorites")}</button>
      </div>
    </div>
  );
}

function TileBody({ item, toast }: { item: FavoriteItem; toast: (text: string) => void }) {
  if (item.type === "image") return <Thumb mxc={item.url} />;
  if (item.type === "voice") return <div style={{ fontSize: 14 }}>▶ {t("语音", "Voice")} {voiceLength(item.duration ?? item.info?.duration)}</div>;
  if (item.type === "file" || item.type === "video") {
    return (
      <div style={{ display: "flex", alignItems: "center", gap: 10, padding: 10, borderRadius: 8, background: "var(--panel)" }}>
        <span style={{ fontSize: 12, color: "var(--ink-3)" }}>{item.type === "video" ? t("视频", "Videos") : t("文件", "Files")}</span>
        <span style={{ flex: 1, minWidth: 0, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{item.body}</span>
        {typeof item.info?.size === "number" && <span style={{ fontSize: 12, color: "var(--ink-3)" }}>{formatSize(item.info.size)}</span>}
        {item.url && <button type="button" style={link} onClick={(e) => { e.stopPropagation(); downloadOrTell(item.url!, item.body, toast); }}>{t("下载", "Download")}</button>}
      </div>
    );
  }
  return <div className="tile-body-text">{item.body}</div>;
}

function Thumb({ mxc }: { mxc?: string }) {
  const url = useMediaUrl(mxc, 320);
  const [loaded, setLoaded] = useState(false);
  return (
    <div className={loaded ? undefined : "skeleton"} style={{ display: "inline-block", maxWidth: 240, maxHeight: 160, minWidth: loaded ? undefined : 120, minHeight: loaded ? undefined : 80, borderRadius: 6, overflow: "hidden" }}>
      {url && <img src={url} alt="" onLoad={() => setLoaded(true)} style={{ display: "block", maxWidth: 240, maxHeight: 160, objectFit: "contain" }} />}
    </div>
  );
}

export default FavoritesPage;

const plain = { border: "none", background: "none", color: "var(--ink-2)", cursor: "pointer", display: "grid", padding: 0 } as const;
const link = { border: "none", background: "none", padding: 0, color: "var(--brand)", cursor: "pointer", font: "inherit", fontSize: 12 } as const;
