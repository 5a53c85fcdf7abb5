// The members panel of a meeting: who is in the call with their media, the host's actions on each
// of them, and the chat room's members who have not joined, each a call away.
import { useCallback, useState } from "react";
import { Track, type Participant } from "livekit-client";
import type { Room } from "matrix-js-sdk";
import { userIdFromIdentity } from "../core/CallCodec";
import { isBot, userName } from "../core/people";
import { ConfirmDialog } from "../shell/dialogs";
import { t } from "../shell/i18n";
import { Avatar } from "../shell/ui";
import { isMeetingHost } from "./CallEngine";
import type { ActiveCall } from "./callStore";
import { roomOf } from "./callSignals";
import { AddPeopleDialog } from "./AddPeopleDialog";
import { CallIcon } from "./CallIcons";
import { MediaState, QualityBars, RowMenu, pill } from "./callKit";
import { hostAction, togglePin } from "./meetingFeatures";
import { byHand, handOf, isGuestParticipant } from "./meetingActions";

/** What the panel may offer beyond the host actions; an absent one hides its buttons. */
export interface MemberActions {
  inviteToCall?: (users: string[]) => Promise<void>;
  lowerHandOf?: (userId: string) => void;
}

/** Joined members of the chat room who are not in the call, bots left out; none for a guest. */
export function notJoinedMembers(call: Pick<ActiveCall, "guest">, room: Room | null, inCall: ReadonlySet<string>): string[] {
  if (call.guest || !room) return [];
  return room
    .getJoinedMembers()
    .map((m) => m.userId)
    .filter((id) => !inCall.has(id) && !isBot(id));
}

const nameOf = (p: Participant) => p.name || userName(userIdFromIdentity(p.identity));

function MemberMenu({ call, p, actions, onRemove, onClose }: { call: ActiveCall; p: Participant; actions: MemberActions; onRemove: () => void; onClose: () => void }) {
  const id = userIdFromIdentity(p.identity);
  const name = nameOf(p);
  const other = p !== call.lk.localParticipant;
  const host = isMeetingHost(call) && other;
  const mic = p.getTrackPublication(Track.Source.Microphone);
  return (
    <RowMenu
      onClose={onClose}
      items={[
        [call.pinned === p.identity ? t("取消固定", "Unpin") : t("固定画面", "Pin video"), () => togglePin(p.identity)],
        host && handOf(p) > 0 && !!actions.lowerHandOf && [t("✋ 放下手", "✋ Lower hand"), () => actions.lowerHandOf!(id)],
        host && !!mic && !mic.isMuted && [t("静音", "Mute"), () => void hostAction("mute", id, name)],
        host && [t("设为主持人", "Make host"), () => void hostAction("transfer", id, name)],
        host && [t("移出会议", "Remove from meeting"), onRemove],
      ]}
    />
  );
}

export function MembersPanel({ call, people, actions }: { call: ActiveCall; people: Participant[]; actions: MemberActions }) {
  const [menu, setMenu] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const closeMenu = useCallback(() => setMenu(null), []);
  const confirm = ConfirmDialog();
  const host = isMeetingHost(call);
  const inCall = new Set(people.map((p) => userIdFromIdentity(p.identity)));
  const absent = notJoinedMembers(call, roomOf(call.chatRoomId), inCall);
  const remove = async (p: Participant) => {
    const name = nameOf(p);
    const ok = await confirm.ask({
      title: t("将 {name} 移出会议？移出后不能再凭链接或群身份加入本次会议。", "Remove {name} from the meeting? They won’t be able to rejoin this meeting via link or group membership.", { name }),
      danger: true,
      ok: t("移出会议", "Remove from meeting"),
    });
    if (ok) await hostAction("remove", userIdFromIdentity(p.identity), name);
  };
  return (
    <div data-members-panel="" style={{ paddingBottom: 12 }}>
      <div style={{ display: "flex", flexWrap: "wrap", gap: 6, padding: "0 12px 8px" }}>
        {!call.guest && actions.inviteToCall && (
          <button type="button" onClick={() => setAdding(true)} style={pill}>
            <CallIcon name="addPerson" size={14} /> {t("添加成员", "Add people")}
          </button>
        )}
        {host && (
          <>
            <button type="button" onClick={() => void hostAction("mute_all")} style={pill}>
              <CallIcon name="micOff" size={14} /> {t("全员静音", "Mute all")}
            </button>
            <button type="button" onClick={() => void hostAction(call.meta.locked ? "unlock" : "lock")} style={pill}>
              <CallIcon name="lock" size={14} /> {call.meta.locked ? t("已锁定", "Locked") : t("锁定会议", "Lock meeting")}
            </button>
          </>
        )}
        {!host && call.meta.locked && (
          <span style={{ ...pill, cursor: "default", background: "none" }}>
            <CallIcon name="lock" size={14} /> {t("会议已锁定", "Meeting locked")}
          </span>
        )}
      </div>
      {byHand(people).map((p) => {
        const id = userIdFromIdentity(p.identity);
        const sub = call.meta.host === id ? t("主持人", "Host") : call.caller === id ? t("发起人", "Organizer") : isGuestParticipant(p) ? t("访客", "Guest") : "";
        return (
          <div key={p.identity} data-member={id} style={{ position: "relative", display: "flex", gap: 8, alignItems: "center", padding: "6px 12px" }}>
            <Avatar id={id} name={nameOf(p)} size={28} />
            <div style={{ flex: 1, minWidth: 0 }}>
              <div style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
                {handOf(p) > 0 ? "✋ " : ""}
                {nameOf(p)}
              </div>
              {sub && <div style={{ fontSize: 11, color: "#9aa0a6" }}>{sub}</div>}
            </div>
            <QualityBars quality={p.connectionQuality} />
            <MediaState p={p} />
            <button type="button" title={t("更多", "More")} aria-label={t("更多", "More")} onClick={() => setMenu(menu === p.identity ? null : p.identity)} style={{ ...pill, background: "none", padding: 4 }}>
              <CallIcon name="more" size={16} />
            </button>
            {menu === p.identity && <MemberMenu call={call} p={p} actions={actions} onRemove={() => void remove(p)} onClose={closeMenu} />}
          </div>
        );
      })}
      <div style={{ padding: "12px 12px 4px", fontSize: 12, color: "#9aa0a6" }}>{t("未入会（{n}）", "Not joined ({n})", { n: absent.length })}</div>
      {absent.map((id) => (
        <div key={id} data-absent={id} style={{ display: "flex", gap: 8, alignItems: "center", padding: "6px 12px", color: "#c9ccd1" }}>
          <Avatar id={id} name={userName(id)} size={28} />
          <span style={{ flex: 1, minWidth: 0, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{userName(id)}</span>
          {call.meta.removed.includes(id) ? (
            <span style={{ fontSize: 12, color: "#9aa0a6" }}>{t("已移出", "Removed")}</span>
          ) : (
            (!call.meta.locked || host) &&
            actions.inviteToCall && (
              <button type="button" onClick={() => void actions.inviteToCall!([id])} style={pill}>
                <CallIcon name="phone" size={14} /> {t("呼叫", "Call")}
              </button>
            )
          )}
        </div>
      ))}
      {adding && actions.inviteToCall && <AddPeopleDialog call={call} inCall={inCall} invite={actions.inviteToCall} onClose={() => setAdding(false)} />}
      {confirm.element}
    </div>
  );
}
