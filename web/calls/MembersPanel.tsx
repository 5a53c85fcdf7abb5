// The main window's members panel: the shared list over the engine's call, with the chat room's
// members, the confirmation of a removal and the add-people dialog.
import { useState } from "react";
import type { Participant } from "livekit-client";
import { userIdFromIdentity } from "../core/CallCodec";
import { userName } from "../core/people";
import { myId } from "../core/sessions";
import { ConfirmDialog } from "../shell/dialogs";
import { t } from "../shell/i18n";
import { Avatar } from "../shell/ui";
import type { ActiveCall } from "./callStore";
import { roomOf } from "./callSignals";
import { AddPeopleDialog } from "./AddPeopleDialog";
import { notJoinedMembers } from "./callRoster";
import { MembersList } from "./membersList";
import { hostAction, togglePin } from "./meetingFeatures";

/** What the panel may offer beyond the host actions; an absent one hides its buttons. */
export interface MemberActions {
  inviteToCall?: (users: string[]) => Promise<void>;
  lowerHandOf?: (userId: string) => void;
}

const nameOf = (p: Participant) => p.name || userName(userIdFromIdentity(p.identity));

export function MembersPanel({ call, people, actions }: { call: ActiveCall; people: Participant[]; actions: MemberActions }) {
  const [adding, setAdding] = useState(false);
  const confirm = ConfirmDialog();
  const inCall = new Set(people.map((p) => userIdFromIdentity(p.identity)));
  const remove = async (p: Participant) => {
    const name = nameOf(p);
    const ok = await confirm.ask({
      title: t("将 {name} 移出会议？移出后不能再凭链接或群身份加入本次会议。", "Remove {name} from the meeting? They won’t be able to rejoin this meeting via link or group membership.", { name }),
      danger: true,
      ok: t("移出会议", "Remove from meeting"),
    });
    if (ok) await hostAction("remove", userIdFromIdentity(p.identity), name);
  };
  const invite = actions.inviteToCall;
  return (
    <>
      <MembersList
        model={{
          people,
          local: call.lk.localParticipant,
          meta: call.meta,
          me: myId(),
          caller: call.caller,
          guest: call.guest,
          pinned: call.pinned,
          absent: notJoinedMembers(call, roomOf(call.chatRoomId), inCall),
          name: nameOf,
          nameOfId: (id) => userName(id),
          avatar: (id, name) => <Avatar id={id} name={name} size={28} />,
          pin: togglePin,
          hostAction: (action, target, name) => void hostAction(action, target, name),
          remove: (p) => void remove(p),
          lowerHandOf: actions.lowerHandOf,
          ...(invite ? { invite: (users: string[]) => void invite(users), addPeople: () => setAdding(true) } : {}),
        }}
      />
      {adding && invite && <AddPeopleDialog call={call} inCall={inCall} invite={invite} onClose={() => setAdding(false)} />}
      {confirm.element}
    </>
  );
}
