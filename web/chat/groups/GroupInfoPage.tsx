// The group panel's first page: name, photo and description, the announcement and files rows, the
// members' faces, join requests, the group's settings, and leaving or disbanding.
import { Suspense, lazy, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { roomAvatar, roomTitle } from "../../core/conversations";
import { userName } from "../../core/people";
import { t } from "../../shell/i18n";
import { Avatar, Button } from "../../shell/ui";
import { ColleaguePicker, ConfirmDialog, PartlyPicked, PromptDialog, Switch } from "../../shell/dialogs";
import { ROLE_LABELS, currentAnnouncement, groupPermissions, groupSettings, pendingInviteRequests, powerOf, roleFromPower } from "../../core/GroupModel";
import { AnnouncementEditor } from "./announcements";
import { openPersonCard } from "../people/DirectoryClient";
import { decideInviteRequest, dissolveGroup, inviteMembers, leaveGroup, setGroupAvatar, setGroupName, setGroupSetting, setGroupTopic, type GroupSettingKey } from "./groupOps";
import { Row } from "./GroupRow";
import { useRoomMembers } from "./GroupMembersPage";
import { finishAway, type PanelTools } from "./groupPanelTools";
import "../chat.css";

const GroupSites = lazy(() => import("./GroupSites"));

export const NAME_MAX = 100;
export const TOPIC_MAX = 1_000;

const SETTINGS: Array<{ key: GroupSettingKey; title: () => string; hint?: () => string }> = [
  { key: "info_admin_only", title: () => t("仅群主和管理员可修改群资料", "Only owner and admins can edit group info"), hint: () => t("群名、群头像、群简介", "Name, photo and description") },
  { key: "mention_all_admin_only", title: () => t("仅群主和管理员可 @所有人", "Only owner and admins can @everyone") },
  { key: "history_visible", title: () => t("新成员可查看历史消息", "New members can see history"), hint: () => t("关闭后新成员只能看到入群后的消息", "When off, new members only see messages after they join") },
  { key: "join_approval", title: () => t("入群需群主或管理员审批", "Joining needs owner or admin approval"), hint: () => t("成员拉人时先提交申请", "Members request approval before adding people") },
];

export function InfoPage({ tools }: { tools: PanelTools }) {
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

function Section({ data, children }: { data?: string; children: ReactNode }) {
  return <div data-section={data} style={{ padding: "12px 16px", borderTop: "1px solid var(--line)" }}>{children}</div>;
}

const linkish: CSSProperties = { border: "none", padding: 0, background: "none", cursor: "pointer", font: "inherit", color: "inherit", textAlign: "left", wordBreak: "break-word" };
