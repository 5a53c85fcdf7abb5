// The side panel of a group chat: group info, the announcement page, members and files. Pages
// stack; back pops and closes at the first. Every action toasts its result or the Matrix error.
import { Suspense, lazy, memo, useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode, type RefObject } from "react";
import type { Room } from "matrix-js-sdk";
import { roomAvatar, roomTitle } from "../../core/conversations";
import { localPart, presenceOf, userName } from "../../core/people";
import { t } from "../../shell/i18n";
import { warmPinyin } from "../../shell/names";
import { Avatar, Button, Tag, ToastBubble, fieldStyle, useClientVersion, useFlash, useMobileBack, usePopupDismiss } from "../../shell/ui";
import { ColleaguePicker, ConfirmDialog, PartlyPicked, PromptDialog, Switch } from "../../shell/dialogs";
import { useChatRoom } from "../../shell/ctx";
import { ROLE_LABELS, currentAnnouncement, groupPermissions, groupSettings, pendingInviteRequests, powerOf, roleFromPower, roomCreators } from "../../core/GroupModel";
import { AnnouncementEditor, AnnouncementView } from "./announcements";
import { externalOrgOf, ExternalOrgBadge } from "../people/partners";
import { isOutsideVisibility, openPersonCard, presenceText, useDirectory } from "../people/DirectoryClient";
import { matrixErrorText } from "../../core/matrixErrors";
import { useAllMembers } from "../../core/members";
import { GroupFilesPage } from "./GroupFiles";
import {
  decideInviteRequest, deptOf, dissolveGroup, filterMembers, inviteMembers, leaveGroup, prepareMembers, removeMember, setAdmin, setGroupAvatar,
  setGroupName, setGroupSetting, setGroupTopic, sortMembers, transferOwner, type GroupSettingKey, type MemberEntry,
} from "./groupOps";
import { Row } from "./GroupRow";
import "../chat.css";

const GroupSites = lazy(() => import("./GroupSites"));

export const PANEL_WIDTH = 360;
export const PANEL_TOAST_MS = 2_000;
const TOAST_PLACE = { bottom: 20, zIndex: 2 };
export const NAME_MAX = 100;
export const TOPIC_MAX = 1_000;
export const FIRST_ROWS = 100;
export const MORE_ROWS = 200;
export const PRESENCE_ROWS = 60;

export type PanelPage = "info" | "announcement" | "members" | "files";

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

interface PanelTools {
  room: Room;
  me: string;
  mobile: boolean;
  toast: (text: string) => void;
  go: (page: PanelPage) => void;
  close: () => void;
  onLocate: (eventId: string) => void;
  /** Runs an action: the success text, or the Matrix error, as a toast. */
  act: (action: () => Promise<unknown>, done: string) => Promise<boolean>;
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

// ---- members of the room -----------------------------------------------------------

interface RoomMembers {
  joined: MemberEntry[];
  invited: MemberEntry[];
  hidden: number;
}

const sameMembers = (a: MemberEntry[], b: MemberEntry[]) => a.length === b.length && a.every((m, i) => m.userId === b[i]!.userId && m.name === b[i]!.name && m.power === b[i]!.power && m.dept === b[i]!.dept);

function useRoomMembers(room: Room, me: string): RoomMembers {
  const version = useClientVersion();
  const directory = useDirectory();
  // Every sync bumps the version; unchanged lists keep their identity, so the search index built on them stays.
  const last = useRef<RoomMembers | null>(null);
  const next = useMemo(() => {
    const privileged = powerOf(room, me) >= 50;
    const entry = (userId: string, name: string): MemberEntry => ({ userId, name: name && name !== userId ? name : userName(userId, room), power: powerOf(room, userId), dept: deptOf(userId) });
    const joined: MemberEntry[] = [];
    const invited: MemberEntry[] = [];
    let hidden = 0;
    for (const m of room.getMembers()) {
      if (m.membership !== "join" && m.membership !== "invite") continue;
      // A display filter for limited directories, not access control: the homeserver still lists them.
      if (!privileged && directory?.limited && isOutsideVisibility(m.userId, directory, me)) {
        hidden++;
        continue;
      }
      (m.membership === "join" ? joined : invited).push(entry(m.userId, m.name));
    }
    return { joined: sortMembers(joined), invited: sortMembers(invited), hidden };
    // version and the count: any change to the room's members (a lazy load included) or power levels
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [room, me, directory, version, room.getMembers().length]);
  const prev = last.current;
  if (prev && prev.hidden === next.hidden && sameMembers(prev.joined, next.joined) && sameMembers(prev.invited, next.invited)) return prev;
  last.current = next;
  return next;
}

// ---- info page -------------------------------------------------------------------------

const SETTINGS: Array<{ key: GroupSettingKey; title: () => string; hint?: () => string }> = [
  { key: "info_admin_only", title: () => t("仅群主和管理员可修改群资料", "Only owner and admins can edit group info"), hint: () => t("群名、群头像、群简介", "Name, photo and description") },
  { key: "mention_all_admin_only", title: () => t("仅群主和管理员可 @所有人", "Only owner and admins can @everyone") },
  { key: "history_visible", title: () => t("新成员可查看历史消息", "New members can see history"), hint: () => t("关闭后新成员只能看到入群后的消息", "When off, new members only see messages after they join") },
  { key: "join_approval", title: () => t("入群需群主或管理员审批", "Joining needs owner or admin approval"), hint: () => t("成员拉人时先提交申请", "Members request approval before adding people") },
];

function InfoPage({ tools }: { tools: PanelTools }) {
  const { room, me, act } = tools;
  const perms = groupPermissions(room, me);
  const settings = groupSettings(room);
  const members = useRoomMembers(room, me);
  const confirm = ConfirmDialog();
  const [dialog, setDialog] = useState<null | "name" | "topic" | "invite" | "announce">(null);
  const picker = useRef<HTMLInputElement>(null);
  const name = roomTitle(room);
  const topic = (room.currentState.getStateEvents("m.room.topic", "")?.getContent().topic as string | undefined)?.trim() ?? "";
  const ann = currentAnnouncement(room);
  const role = roleFromPower(powerOf(room, me));
  const canRequest = settings.join_approval && perms.request_invite;
  const inviteApplies = perms.invite || canRequest;
  const requests = perms.invite ? pendingInviteRequests(room) : [];
  const owners = members.joined.filter((m) => m.power >= 100);
  // The summary count is right before the member list has loaded.
  const others = Math.max(members.joined.length, room.getJoinedMemberCount()) - 1;

  const onPhoto = (file: File | undefined) => {
    if (file) void act(() => setGroupAvatar(room, file), t("群头像已更新", "Group photo updated"));
  };
  const openAnnouncement = () => (perms.announce && !ann ? setDialog("announce") : tools.go("announcement"));
  const leave = async () => {
    if (perms.is_owner && owners.length === 1 && owners[0].userId === me && others > 0) {
      await confirm.ask({ title: t("请先转让群主", "Transfer ownership first"), body: t("你是群主，退出前需要把群主转让给其他成员（在成员列表里点成员右侧「⋯」）。", "You own this group. Transfer ownership to another member before leaving (click “⋯” next to a member)."), ok: t("知道了", "Got it") });
      return;
    }
    const ok = await confirm.ask({ title: t("退出群聊？", "Leave this group?"), body: t("退出后不再接收这个群的消息。", "You’ll stop receiving messages from this group."), ok: t("退出｜群", "Leave"), danger: true });
    if (ok && (await act(() => leaveGroup(room), ""))) finishAway(tools);
  };
  const dissolve = async () => {
    const ok = await confirm.ask({ title: t("解散群聊？", "Disband this group?"), body: t("将移出全部 {n} 位成员，群里会出现「群主已解散该群」。此操作不能撤销。", "All {n} members will be removed and the group will show that the owner disbanded it. This can’t be undone.", { n: Math.max(0, others) }), ok: t("解散", "Disband"), danger: true });
    if (ok && (await act(() => dissolveGroup(room), ""))) finishAway(tools);
  };
  const annText = ann ? (typeof ann.title === "string" && ann.title ? ann.title + "：" : "") + ann.text : perms.announce ? t("发布群公告，成员进群时会弹出提醒", "Post an announcement; members see it when they open the group") : t("暂无公告", "No announcement");
  const shown = members.joined.slice(0, inviteApplies ? 14 : 15);

  return (
    <div data-group-info style={{ padding: "16px 0" }}>
      <div style={{ display: "flex", gap: 12, alignItems: "center", padding: "0 16px 12px" }}>
        <button type="button" disabled={!perms.edit_info} title={perms.edit_info ? t("更换群头像", "Change group photo") : undefined} aria-label={perms.edit_info ? t("更换群头像", "Change group photo") : undefined}
          onClick={() => picker.current?.click()} className="info-page-button" style={{ cursor: perms.edit_info ? "pointer" : "default" }}>
          <Avatar id={room.roomId} name={name} size={56} group mxc={roomAvatar(room)} />
          {perms.edit_info && <span aria-hidden="true" className="info-page-hint">✎</span>}
        </button>
        <input ref={picker} type="file" accept="image/*" hidden onChange={(e) => { onPhoto(e.target.files?.[0]); e.target.value = ""; }} />
        <div style={{ flex: 1, minWidth: 0 }}>
          {perms.edit_info ? (
            <button type="button" data-group-name title={t("修改群名", "Rename group")} onClick={() => setDialog("name")} style={{ ...linkish, fontSize: 16, fontWeight: 600 }}>{name}</button>
          ) : (
            <div data-group-name style={{ fontSize: 16, fontWeight: 600, wordBreak: "break-word" }}>{name}</div>
          )}
          <div className="hint-text">{t("{n} 位成员", "{n} members", { n: room.getJoinedMemberCount() })} · {t("我是{role}", "I’m {role}", { role: ROLE_LABELS[role] })}</div>
        </div>
      </div>
      <div data-group-topic className="info-page-group-topic" style={{ color: topic ? "var(--ink-2)" : "var(--ink-3)" }}>
        {perms.edit_info ? <button type="button" title={t("群简介", "Group description")} onClick={() => setDialog("topic")} style={linkish}>{topic || t("添加群简介", "Add a description")}</button> : topic || t("暂无群简介", "No description")}
      </div>
      <Row data="announcement" label={t("群公告", "Announcement")} sub={annText} onClick={openAnnouncement} />
      <Row data="files" label={t("群文件", "Group files")} sub={t("文件、图片、视频", "Files, images, videos")} onClick={() => tools.go("files")} />
      <Suspense fallback={null}><GroupSites roomId={room.roomId} /></Suspense>

      <Section>
        <div style={{ display: "flex", alignItems: "center", gap: 8, marginBottom: 8 }}>
          <span style={{ fontWeight: 600 }}>{t("群成员", "Members")}</span>
          <span style={{ color: "var(--ink-3)", fontSize: 13 }}>{members.joined.length}</span>
          <span style={{ flex: 1 }} />
          {inviteApplies && <Button size="sm" onClick={() => setDialog("invite")}>{perms.invite ? t("邀请", "Invite") : t("申请邀请", "Request to invite")}</Button>}
          <button type="button" className="link-button" onClick={() => tools.go("members")}>{t("查看全部", "See all")}</button>
        </div>
        <div data-member-avatars style={{ display: "flex", flexWrap: "wrap", gap: 8 }}>
          {shown.map((m) => (
            <button key={m.userId} type="button" title={m.name} aria-label={m.name} onClick={(e) => openPersonCard(m.userId, { x: e.clientX, y: e.clientY })} className="group-panel-button">
              <Avatar id={m.userId} name={m.name} size={36} presence />
            </button>
          ))}
        </div>
      </Section>

      {requests.length > 0 && (
        <Section data="requests">
          <div style={{ fontWeight: 600, marginBottom: 8 }}>{t("入群申请 {n}", "Join requests {n}", { n: requests.length })}</div>
          {requests.map((r) => <RequestRow key={r.userId} tools={tools} userId={r.userId} by={r.by} />)}
        </Section>
      )}

      <Section data="settings">
        <div style={{ fontWeight: 600, marginBottom: 4 }}>{t("群设置", "Group settings")}</div>
        {SETTINGS.map((s) => (
          <div key={s.key} data-setting={s.key} style={{ display: "flex", alignItems: "center", gap: 8, padding: "8px 0" }}>
            <div style={{ flex: 1, minWidth: 0 }}>
              <div style={{ fontSize: 14 }}>{s.title()}</div>
              {s.hint && <div style={{ fontSize: 12, color: "var(--ink-3)" }}>{s.hint()}</div>}
            </div>
            {perms.change_settings ? (
              <Switch on={settings[s.key]} label={s.title()} onChange={(on: boolean) => void act(() => setGroupSetting(room, s.key, on), t("已保存", "Saved"))} />
            ) : (
              <span style={{ fontSize: 13, color: "var(--ink-3)" }}>{settings[s.key] ? t("开", "On") : t("关", "Off")}</span>
            )}
          </div>
        ))}
        {!perms.change_settings && <div style={{ fontSize: 12, color: "var(--ink-3)" }}>{t("只有群主可以修改群设置", "Only the owner can change group settings")}</div>}
      </Section>

      <div style={{ display: "flex", flexDirection: "column", gap: 8, padding: "16px" }}>
        <Button kind="danger" onClick={() => void leave()}>{t("退出群聊", "Leave group")}</Button>
        {perms.is_owner && <Button kind="danger" onClick={() => void dissolve()}>{t("解散群聊", "Disband group")}</Button>}
      </div>

      {dialog === "name" && <PromptDialog title={t("修改群名", "Rename group")} value={name} max={NAME_MAX} onClose={() => setDialog(null)} onSave={(v) => setGroupName(room, v).then(() => tools.toast(t("群名已修改", "Group renamed")))} />}
      {dialog === "topic" && <PromptDialog title={t("群简介", "Group description")} value={topic} multiline max={TOPIC_MAX} onClose={() => setDialog(null)} onSave={(v) => setGroupTopic(room, v).then(() => tools.toast(t("群简介已更新", "Description updated")))} />}
      {dialog === "announce" && <AnnouncementEditor room={room} editing={null} onClose={() => setDialog(null)} onDone={tools.toast} />}
      {dialog === "invite" && <InviteDialog tools={tools} direct={perms.invite} onClose={() => setDialog(null)} />}
      {confirm.element}
    </div>
  );
}

function InviteDialog({ tools, direct, onClose }: { tools: PanelTools; direct: boolean; onClose: () => void }) {
  const { room } = tools;
  // Across tries, so the last one tells everyone who went through.
  const through = useRef(0);
  const pick = async (ids: string[]) => {
    const outcomes = await inviteMembers(room, ids, direct);
    const left = outcomes.filter((o) => o.error !== undefined).length;
    through.current += outcomes.length - left;
    const ok = through.current;
    if (!left) {
      tools.toast(direct ? t("已邀请 {n} 人", "Invited {n}", { n: ok }) : t("已提交申请，等待群主或管理员同意", "Request sent. Waiting for the owner or an admin to approve"));
      return;
    }
    let text: string;
    if (direct) text = ok ? t("已邀请 {ok} 人，{n} 人没邀请成功", "Invited {ok}; {n} couldn’t be invited", { ok, n: left }) : t("{n} 人没邀请成功", "{n} couldn’t be invited", { n: left });
    else text = ok ? t("已为 {ok} 人提交申请，{n} 人没提交成功", "Requested {ok}; {n} requests failed", { ok, n: left }) : t("{n} 人的申请没提交成功", "{n} requests failed", { n: left });
    throw new PartlyPicked(text, outcomes);
  };
  return (
    <ColleaguePicker
      title={direct ? t("邀请成员", "Invite members") : t("申请邀请（需群主或管理员同意）", "Request to invite (needs owner or admin approval)")}
      okText={direct ? t("邀请", "Invite") : t("提交申请", "Submit request")}
      exclude={new Set(room.getMembers().filter((m) => m.membership === "join" || m.membership === "invite").map((m) => m.userId))}
      onClose={onClose}
      onPick={pick}
    />
  );
}

function finishAway(tools: PanelTools) {
  tools.close();
  location.hash = "#/";
}

function RequestRow({ tools, userId, by }: { tools: PanelTools; userId: string; by: string }) {
  const [busy, setBusy] = useState(false);
  const decide = (approve: boolean) => {
    setBusy(true);
    void tools.act(() => decideInviteRequest(tools.room, userId, approve), approve ? t("已同意并邀请", "Approved and invited") : t("已拒绝", "Declined")).finally(() => setBusy(false));
  };
  const name = userName(userId, tools.room);
  return (
    <div data-request={userId} style={{ display: "flex", alignItems: "center", gap: 8, padding: "6px 0" }}>
      <Avatar id={userId} name={name} size={32} />
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontSize: 14 }}>{name}</div>
        <div style={{ fontSize: 12, color: "var(--ink-3)" }}>{t("由 {name} 邀请", "Invited by {name}", { name: userName(by, tools.room) })}</div>
      </div>
      <Button size="sm" disabled={busy} onClick={() => decide(false)}>{t("拒绝", "Decline")}</Button>
      <Button size="sm" kind="primary" disabled={busy} onClick={() => decide(true)}>{t("同意", "Approve")}</Button>
    </div>
  );
}

// ---- members page ---------------------------------------------------------------------------

function MembersPage({ tools }: { tools: PanelTools }) {
  const members = useRoomMembers(tools.room, tools.me);
  return <MemberSearch tools={tools} members={members} />;
}

// Apart from the room's members, so a key of the search does not read them all again.
function MemberSearch({ tools, members }: { tools: PanelTools; members: RoomMembers }) {
  const [query, setQuery] = useState("");
  const [limit, setLimit] = useState(FIRST_ROWS);
  // One row menu at a time: opening another closes the first.
  const [menuOf, setMenuOf] = useState<string | null>(null);
  // The rows' questions live here: a row moves from the invited to the joined list when its person
  // joins, and a dialog of its own would close under the reader's eyes.
  const confirm = ConfirmDialog();
  const matches = useMemo(() => filterMembers(members.joined, query), [members.joined, query]);
  useEffect(() => warmPinyin(members.joined.map((m) => m.name), () => prepareMembers(members.joined)), [members.joined]);
  const q = query.trim();
  const rows = matches.slice(0, limit);
  return (
    <div data-members-page style={{ padding: "12px 0" }}>
      <div style={{ padding: "0 16px 8px" }}>
        <input
          value={query}
          placeholder={t("搜索成员（姓名、拼音、部门）", "Search members (name, department)")}
          onChange={(e) => {
            setQuery(e.target.value);
            setLimit(FIRST_ROWS);
          }}
          style={{ ...fieldStyle, width: "100%" }}
        />
      </div>
      {rows.map((m, i) => <MemberRow key={m.userId} tools={tools} m={m} live={i < PRESENCE_ROWS} menu={menuOf === m.userId} onMenu={setMenuOf} ask={confirm.ask} />)}
      {matches.length > limit && (
        <div style={{ padding: "8px 16px" }}>
          <button type="button" className="link-button" onClick={() => setLimit((n) => n + MORE_ROWS)}>{t("显示更多（还有 {n} 人）", "Show more ({n} more)", { n: matches.length - limit })}</button>
        </div>
      )}
      {q && matches.length === 0 && <div className="chat-search-empty">{t("没有找到「{q}」", "Nothing found for “{q}”", { q })}</div>}
      {!q && members.invited.length > 0 && (
        <div data-invited>
          <div className="member-search-hint">{t("已邀请，未加入 {n}", "Invited, not joined {n}", { n: members.invited.length })}</div>
          {members.invited.map((m) => <MemberRow key={m.userId} tools={tools} m={m} live={false} menu={menuOf === m.userId} onMenu={setMenuOf} ask={confirm.ask} />)}
        </div>
      )}
      {members.hidden > 0 && (
        <div data-hidden-note style={{ padding: "12px 16px", fontSize: 12, color: "var(--ink-3)" }}>
          {t("另有 {n} 位成员不在你的组织架构可见范围内（组织管理员的设置）", "{n} more members are outside your org visibility (set by your organization admin)", { n: members.hidden })}
        </div>
      )}
      {confirm.element}
    </div>
  );
}

// Memoised: a key in the search redraws only the rows that came into the list.
const MemberRow = memo(function MemberRow({ tools, m, live, menu, onMenu, ask }: { tools: PanelTools; m: MemberEntry; live: boolean; menu: boolean; onMenu: (userId: string | null) => void; ask: ReturnType<typeof ConfirmDialog>["ask"] }) {
  const { room, me } = tools;
  const setMenu = (open: boolean) => onMenu(open ? m.userId : null);
  const perms = groupPermissions(room, me);
  const mine = powerOf(room, me);
  const other = m.userId !== me;
  const lower = m.power < mine;
  const targetOwner = m.power >= 100;
  const canAdmin = other && perms.set_admin && !targetOwner && lower;
  const canTransfer = other && perms.is_owner && !targetOwner;
  const canKick = other && perms.kick && lower;
  const org = externalOrgOf(m.userId, me);
  const presence = live ? presenceText(presenceOf(m.userId)) : "";
  const line = [m.dept, presence].filter(Boolean).join(" · ") || localPart(m.userId);
  const role = roleFromPower(m.power);

  const transfer = async () => {
    setMenu(false);
    const creator = roomCreators(room).has(me);
    const ok = await ask({
      title: t("把群主转让给 {name}？", "Transfer ownership to {name}?", { name: m.name }),
      body: creator ? t("这个群创建于旧版本，群主权限不能降级：转让后你将退出该群。", "This group was created in an older version, so owner rights can’t be downgraded: you’ll leave the group after transferring.") : t("转让后你将成为管理员。", "You’ll become an admin after transferring."),
      ok: t("转让", "Transfer"),
      danger: creator,
    });
    if (!ok) return;
    const outcome = { left: false };
    const done = await tools.act(async () => { outcome.left = (await transferOwner(room, m.userId)) === "left"; }, t("已转让群主", "Ownership transferred"));
    if (done && outcome.left) finishAway(tools);
  };
  const kick = async () => {
    setMenu(false);
    const ok = await ask({ title: t("把 {name} 移出群聊？", "Remove {name} from the group?", { name: m.name }), ok: t("移出", "Remove"), danger: true });
    if (ok) void tools.act(() => removeMember(room, m.userId), t("已移出", "Removed"));
  };
  const admin = () => {
    setMenu(false);
    const on = m.power < 50;
    void tools.act(() => setAdmin(room, m.userId, on), on ? t("已设为管理员", "Made admin") : t("已取消管理员", "Admin removed"));
  };

  // Rows out of sight skip layout and paint, except while their menu or dialog is open (containment would clip them).
  return (
    <div data-member={m.userId} className={menu ? "hover-row member-row" : "hover-row member-row member-row-lazy"}>
      <button type="button" aria-label={m.name} onClick={(e) => openPersonCard(m.userId, { x: e.clientX, y: e.clientY })} className="member-avatar">
        <Avatar id={m.userId} name={m.name} size={36} presence={live} />
      </button>
      <div className="member-text">
        <div className="member-title">
          <span data-member-name className="member-line">{m.name}{m.userId === me && t("（我）", " (me)")}</span>
          {role !== "member" && <Tag tone={role === "owner" ? "amber" : "blue"}>{ROLE_LABELS[role]}</Tag>}
          {org && <ExternalOrgBadge tag={org} />}
        </div>
        <div className="member-line hint-text">{line}</div>
      </div>
      {(canAdmin || canTransfer || canKick) && (
        <RowMenu open={menu} label={t("管理 {name}", "Manage {name}", { name: m.name })} onOpen={setMenu}>
          {canAdmin && <MenuItem onClick={admin}>{m.power >= 50 ? t("取消管理员", "Remove admin") : t("设为管理员", "Make admin")}</MenuItem>}
          {canTransfer && <MenuItem onClick={() => void transfer()}>{t("转让群主", "Transfer ownership")}</MenuItem>}
          {canKick && <MenuItem danger onClick={() => void kick()}>{t("移出群聊", "Remove from group")}</MenuItem>}
        </RowMenu>
      )}
    </div>
  );
});

// ---- small parts -----------------------------------------------------------------------------

/** The "⋯" button and its menu: a press outside or Escape closes it; that Escape stays on this page. */
function RowMenu({ open, label, onOpen, children }: { open: boolean; label: string; onOpen: (open: boolean) => void; children: ReactNode }) {
  const box = useRef<HTMLSpanElement>(null);
  return (
    <span ref={box} style={{ display: "contents" }}>
      <button type="button" aria-label={label} aria-expanded={open} onClick={() => onOpen(!open)} style={iconButton}>⋯</button>
      {open && <RowMenuList box={box} onClose={() => onOpen(false)}>{children}</RowMenuList>}
    </span>
  );
}

function RowMenuList({ box, onClose, children }: { box: RefObject<HTMLElement | null>; onClose: () => void; children: ReactNode }) {
  // Escape is caught before the panel's own, which would leave the page.
  usePopupDismiss(box, onClose);
  return (
    <div role="menu" className="pop-menu pop-menu-narrow group-row-menu">
      {children}
    </div>
  );
}

function MenuItem({ danger, onClick, children }: { danger?: boolean; onClick: () => void; children: ReactNode }) {
  return <button type="button" role="menuitem" className={"pop-menu-item group-menu-item hover-row" + (danger ? " danger" : "")} onClick={onClick}>{children}</button>;
}

function Section({ data, children }: { data?: string; children: ReactNode }) {
  return <div data-section={data} style={{ padding: "12px 16px", borderTop: "1px solid var(--line)" }}>{children}</div>;
}

const iconButton: CSSProperties = { border: "none", background: "none", cursor: "pointer", fontSize: 18, width: 32, height: 32, borderRadius: 6, color: "var(--ink-2)" };
const linkish: CSSProperties = { border: "none", padding: 0, background: "none", cursor: "pointer", font: "inherit", color: "inherit", textAlign: "left", wordBreak: "break-word" };

export function PanelInChat({ room, page, close }: { room: Room; page: string; close: () => void }) {
  const chat = useChatRoom();
  return <GroupPanel room={room} page={page} mobile={chat?.mobile ?? false} onClose={close} onLocate={(id) => chat?.jumpTo(id)} />;
}
