// The call window's meeting controls: the raised hand, the end button with the host's menu,
// and the entry that invites people into the call.
import { useState } from "react";
import { userIdFromIdentity } from "../core/CallCodec";
import { t } from "../shell/i18n";
import { AddPeopleDialog } from "./AddPeopleDialog";
import { hangUp, isMeetingHost } from "./CallEngine";
import type { ActiveCall } from "./callStore";
import { EndButtonView, RoundButton, pill, type EndChoice } from "./callKit";
import { endMeetingForAll, handOf, inviteToCall, leaveAsHost, setHandRaised } from "./meetingActions";

export function HandButton({ call }: { call: ActiveCall }) {
  const raised = handOf(call.lk.localParticipant) > 0;
  return <RoundButton icon="hand" label={raised ? t("放下手", "Lower hand") : t("举手", "Raise hand")} on={!raised} onClick={() => void setHandRaised(!raised)} />;
}

export function EndButton({ call }: { call: ActiveCall }) {
  const host = isMeetingHost(call);
  const choice: EndChoice = {
    meeting: call.mode === "meeting",
    host,
    outgoing: call.phase === "outgoing",
    menu: host && call.lk.remoteParticipants.size > 0,
    endingAll: call.endingAll,
    hangUp,
    endForAll: () => void endMeetingForAll(),
    leave: () => void leaveAsHost(),
  };
  return <EndButtonView choice={choice} />;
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
