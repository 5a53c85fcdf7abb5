// The side panel of a group chat: group info, the announcement page, members and files. Pages
// stack; back pops and closes at the first. Every action toasts its result or the Matrix error.
import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import type { Room } from "matrix-js-sdk";
import { t } from "../../shell/i18n";
import { ToastBubble, useClientVersion, useFlash, useMobileBack } from "../../shell/ui";
import { useChatRoom } from "../../shell/ctx";
import { AnnouncementView } from "./announcements";
import { matrixErrorText } from "../../core/matrixErrors";
import { useAllMembers } from "../../core/members";
import { GroupFilesPage } from "./GroupFiles";
import { InfoPage } from "./GroupInfoPage";
import { MembersPage } from "./GroupMembersPage";
import { iconButton, type PanelPage, type PanelTools } from "./groupPanelTools";
import "../chat.css";

export const PANEL_WIDTH = 360;
export const PANEL_TOAST_MS = 2_000;
const TOAST_PLACE = { bottom: 20, zIndex: 2 };

const PAGE_TITLES: Record<PanelPage, () => string> = {
  info: () => t("群资料", "Group info"),
  announcement: () => t("群公告", "Announcement"),
  members: () => t("群成员", "Members"),
  files: () => t("群文件", "Group files"),
};

const isPage = (p: string): p is PanelPage => p in PAGE_TITLES;
const startStack = (page: string): PanelPage[] => (isPage(page) && page !== "info" ? ["info", page] : ["info"]);

export interface GroupPanelProps {
  room: Room;
  page: string;
  mobile: boolean;
  onClose: () => void;
  onLocate: (eventId: string) => void;
}

export function GroupPanel({ room, page, mobile, onClose, onLocate }: GroupPanelProps) {
  useClientVersion();
  const [stack, setStack] = useState<PanelPage[]>(() => startStack(page));
  const [toastText, toast] = useFlash(PANEL_TOAST_MS);
  useEffect(() => setStack(startStack(page)), [page]);
  useAllMembers(room);
  const latest = useRef({ stack, onClose });
  latest.current = { stack, onClose };
  const back = () => {
    if (latest.current.stack.length <= 1) latest.current.onClose();
    else setStack((s) => s.slice(0, -1));
  };
  // A dialog above the panel takes its own Escape and back signal.
  const dialogOpen = () => document.querySelector("[role=dialog]") !== null;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented || dialogOpen()) return;
      back();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  useMobileBack(() => { if (!dialogOpen()) back(); }, mobile);
  const tools: PanelTools = {
    room, me: room.myUserId, mobile, toast, onLocate,
    go: (p) => setStack((s) => [...s, p]),
    close: onClose,
    act: (action, done) => action().then(() => { if (done) toast(done); return true; }, (err: unknown) => { toast(matrixErrorText(err)); return false; }),
  };
  const top = stack[stack.length - 1];
  let body: ReactNode;
  if (top === "announcement") body = <AnnouncementView room={room} toast={toast} />;
  else if (top === "members") body = <MembersPage tools={tools} />;
  else if (top === "files") body = <GroupFilesPage room={room} toast={toast} onLocate={(id) => { if (mobile) onClose(); onLocate(id); }} />;
  else body = <InfoPage tools={tools} />;
  const frame: CSSProperties = mobile
    ? { position: "fixed", inset: 0, zIndex: 40 }
    : { position: "relative", width: PANEL_WIDTH, flex: "none", borderLeft: "1px solid var(--line)" };
  return (
    <aside data-group-panel data-page={top} style={{ ...frame, display: "flex", flexDirection: "column", background: "var(--surface)", color: "var(--ink)" }}>
      <div style={{ height: 48, flex: "none", display: "flex", alignItems: "center", gap: 4, padding: "0 8px", borderBottom: "1px solid var(--line)" }}>
        {(stack.length > 1 || mobile) && <button type="button" aria-label={t("返回", "Back")} onClick={back} style={iconButton}>‹</button>}
        <span style={{ flex: 1, fontWeight: 600, paddingLeft: stack.length > 1 || mobile ? 0 : 8 }}>{PAGE_TITLES[top]()}</span>
        <button type="button" aria-label={t("关闭", "Close")} onClick={onClose} style={iconButton}>×</button>
      </div>
      <div className="thin-scroll" style={{ flex: 1, minHeight: 0, overflowY: "auto" }}>{body}</div>
      <ToastBubble text={toastText} data-panel-toast style={TOAST_PLACE} />
    </aside>
  );
}

export function PanelInChat({ room, page, close }: { room: Room; page: string; close: () => void }) {
  const chat = useChatRoom();
  return <GroupPanel room={room} page={page} mobile={chat?.mobile ?? false} onClose={close} onLocate={(id) => chat?.jumpTo(id)} />;
}
