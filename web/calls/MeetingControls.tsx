// The call window's meeting controls: the raised hand, the end button with the host's menu,
// and the entry that invites people into the call.
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { userIdFromIdentity } from "../core/CallCodec";
import { t } from "../shell/i18n";
import { AddPeopleDialog } from "./AddPeopleDialog";
import { hangUp, isMeetingHost } from "./CallEngine";
import type { ActiveCall } from "./callStore";
import { RoundButton, pill } from "./callKit";
import { endMeetingForAll, handOf, inviteToCall, leaveAsHost, setHandRaised } from "./meetingActions";

const menuItem: CSSProperties = { display: "block", width: "100%", textAlign: "left", border: 0, background: "none", color: "#fff", padding: "8px 12px", cursor: "pointer", font: "inherit", borderRadius: 6 };

export function HandButton({ call }: { call: ActiveCall }) {
  const raised = handOf(call.lk.localParticipant) > 0;
  return <RoundButton icon="hand" label={raised ? t("放下手", "Lower hand") : t("举手", "Raise hand")} on={!raised} onClick={() => void setHandRaised(!raised)} />;
}

function useOutsideClose(open: boolean, close: () => void) {
  const box = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) close();
    };
    document.addEventListener("pointerdown", onDown);
    return () => document.removeEventListener("pointerdown", onDown);
  }, [open, close]);
  return box;
}

export function EndButton({ call }: { call: ActiveCall }) {
  const [open, setOpen] = useState(false);
  const box = useOutsideClose(open, () => setOpen(false));
  const meeting = call.mode === "meeting";
  const host = isMeetingHost(call);
  const label = meeting ? (host ? t("结束", "End") : t("离开｜会议", "Leave")) : call.phase === "outgoing" ? t("取消", "Cancel") : t("挂断", "Hang up");
  const menu = host && call.lk.remoteParticipants.size > 0;
  const pick = (action: () => unknown) => () => {
    setOpen(false);
    void action();
  };
  return (
    <span ref={box} style={{ position: "relative" }}>
      <RoundButton icon="hangup" label={label} danger onClick={() => (menu ? setOpen((v) => !v) : hangUp())} />
      {open && menu && (
        <div role="menu" data-end-menu="" style={{ position: "absolute", bottom: "100%", right: 0, marginBottom: 8, background: "#2b2f36", borderRadius: 10, padding: 6, width: 240, zIndex: 6 }}>
          <button type="button" role="menuitem" disabled={call.endingAll} onClick={pick(endMeetingForAll)} style={{ ...menuItem, color: "#f87171" }}>
            {t("结束全员会议", "End for everyone")}
          </button>
          <button type="button" role="menuitem" onClick={pick(leaveAsHost)} style={menuItem}>
            {t("离开会议", "Leave meeting")}
          </button>
          <div style={{ padding: "4px 12px 6px", color: "#9aa0a6", fontSize: 12 }}>{t("离开时主持人自动转给最早入会的人", "When you leave, host passes to whoever joined first")}</div>
        </div>
      )}
    </span>
  );
}

/** Opens the add-people dialog and invites whoever is chosen. */
export function InviteButton({ call, round = false }: { call: ActiveCall; round?: boolean }) {
  const [open, setOpen] = useState(false);
  const label = t("添加成员", "Add people");
  const inCall = new Set([call.lk.localParticipant, ...call.lk.remoteParticipants.values()].map((p) => userIdFromIdentity(p.identity)));
  return (
    <>
      {round ? (
        <RoundButton icon="addPerson" label={label} onClick={() => setOpen(true)} />
      ) : (
        <button type="button" onClick={() => setOpen(true)} style={pill}>
          {label}
        </button>
      )}
      {open && <AddPeopleDialog call={call} inCall={inCall} invite={inviteToCall} onClose={() => setOpen(false)} />}
    </>
  );
}
