// The members panel as both call surfaces draw it: who is in the call with their media, the pin
// and the host's actions on each of them, and the chat room's members who have not joined, each a
// call away. Where the names, the avatars and the actions come from is the surface's.
import { useCallback, useState, type ReactNode } from "react";
import { Track, type Participant } from "livekit-client";
import { userIdFromIdentity } from "../core/CallCodec";
import { t } from "../shell/i18n";
import type { HostAction } from "./callApi";
import { CallIcon } from "./CallIcons";
import { MediaState, QualityBars, RowMenu, pill } from "./callKit";
import { byHand, handOf } from "./callLayout";
import type { MeetingRoomMetadata } from "./callStore";
import { isGuestParticipant } from "./roomMessages";

export interface MembersModel {
  people: Participant[];
  local: Participant;
  meta: MeetingRoomMetadata;
  me: string;
  caller: string;
  guest: boolean;
  pinned: string | null;
  /** Joined members of the chat room outside the call, bots left out; none for a guest. */
  absent: string[];
  name: (p: Participant) => string;
  nameOfId: (userId: string) => string;
  avatar: (userId: string, name: string) => ReactNode;
  pin: (identity: string) => void;
  hostAction: (action: HostAction, target?: string, name?: string) => void;
  /** Asks first: a removal keeps the person out of this meeting for good. */
  remove: (p: Participant) => void;
  lowerHandOf?: (userId: string) => void;
  /** Rings these people into the call; absent where this surface cannot invite. */
  invite?: (users: string[]) => void;
  /** Opens the add-people dialog. */
  addPeople?: () => void;
}

function MemberMenu({ model, p, onClose }: { model: MembersModel; p: Participant; onClose: () => void }) {
  const id = userIdFromIdentity(p.identity);
  const name = model.name(p);
  const host = model.meta.host === model.me && p !== model.local;
  const mic = p.getTrackPublication(Track.Source.Microphone);
  return (
    <RowMenu
      onClose={onClose}
      items={[
        [model.pinned === p.identity ? t("取消固定", "Unpin") : t("固定画面", "Pin video"), () => model.pin(p.identity)],
        host && handOf(p) > 0 && !!model.lowerHandOf && [t("✋ 放下手", "✋ Lower hand"), () => model.lowerHandOf!(id)],
        host && !!mic && !mic.isMuted && [t("静音", "Mute"), () => model.hostAction("mute", id, name)],
        host && [t("设为主持人", "Make host"), () => model.hostAction("transfer", id, name)],
        host && [t("移出会议", "Remove from meeting"), () => model.remove(p)],
      ]}
    />
  );
}

export function MembersList({ model }: { model: MembersModel }) {
  const [menu, setMenu] = useState<string | null>(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  const { meta } = model;
  const host = meta.host === model.me;
  return (
    <div data-members-panel="" style={{ paddingBottom: 12 }}>
      <div style={{ display: "flex", flexWrap: "wrap", gap: 6, padding: "0 12px 8px" }}>
        {!model.guest && model.addPeople && (
          <button type="button" onClick={model.addPeople} style={pill}>
            <CallIcon name="addPerson" size={14} /> {t("添加成员", "Add people")}
          </button>
        )}
        {host && (
          <>
            <button type="button" onClick={() => model.hostAction("mute_all")} style={pill}>
              <CallIcon name="micOff" size={14} /> {t("全员静音", "Mute all")}
            </button>
            <button type="button" onClick={() => model.hostAction(meta.locked ? "unlock" : "lock")} style={pill}>
              <CallIcon name="lock" size={14} /> {meta.locked ? t("已锁定", "Locked") : t("锁定会议", "Lock meeting")}
            </button>
          </>
        )}
        {!host && meta.locked && (
          <span style={{ ...pill, cursor: "default", background: "none" }}>
            <CallIcon name="lock" size={14} /> {t("会议已锁定", "Meeting locked")}
          </span>
        )}
      </div>
      {byHand(model.people).map((p) => {
        const id = userIdFromIdentity(p.identity);
        const sub = meta.host === id ? t("主持人", "Host") : model.caller === id ? t("发起人", "Organizer") : isGuestParticipant(p) ? t("访客", "Guest") : "";
        return (
          <div key={p.identity} data-member={id} style={{ position: "relative", display: "flex", gap: 8, alignItems: "center", padding: "6px 12px" }}>
            {model.avatar(id, model.name(p))}
            <div style={{ flex: 1, minWidth: 0 }}>
              <div style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
                {handOf(p) > 0 ? "✋ " : ""}
                {model.name(p)}
              </div>
              {sub && <div style={{ fontSize: 11, color: "#9aa0a6" }}>{sub}</div>}
            </div>
            <QualityBars quality={p.connectionQuality} />
            <MediaState p={p} />
            <button type="button" title={t("更多", "More")} aria-label={t("更多", "More")} onClick={() => setMenu(menu === p.identity ? null : p.identity)} style={{ ...pill, background: "none", padding: 4 }}>
              <CallIcon name="more" size={16} />
            </button>
            {menu === p.identity && <MemberMenu model={model} p={p} onClose={closeMenu} />}
          </div>
        );
      })}
      <div style={{ padding: "12px 12px 4px", fontSize: 12, color: "#9aa0a6" }}>{t("未入会（{n}）", "Not joined ({n})", { n: model.absent.length })}</div>
      {model.absent.map((id) => (
        <div key={id} data-absent={id} style={{ display: "flex", gap: 8, alignItems: "center", padding: "6px 12px", color: "#c9ccd1" }}>
          {model.avatar(id, model.nameOfId(id))}
          <span style={{ flex: 1, minWidth: 0, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{model.nameOfId(id)}</span>
          {meta.removed.includes(id) ? (
            <span style={{ fontSize: 12, color: "#9aa0a6" }}>{t("已移出", "Removed")}</span>
          ) : (
            (!meta.locked || host) &&
            model.invite && (
              <button type="button" onClick={() => model.invite!([id])} style={pill}>
                <CallIcon name="phone" size={14} /> {t("呼叫", "Call")}
              </button>
            )
          )}
        </div>
      ))}
    </div>
  );
}
