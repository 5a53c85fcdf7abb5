// Call records and in-meeting chat lines in the timeline, loaded on first use.
import type { MatrixEvent, Room } from "matrix-js-sdk";
import { callKindLabel, callStateText, formatCallDuration, meetingChatRef, parseCallEvent, type CallRecord } from "../core/CallCodec";
import { userName } from "../core/people";
import { myId } from "../core/sessions";
import { t } from "../shell/i18n";
import { AvatarStack } from "../shell/ui";
import { joinMeeting, startCall } from "./CallEngine";
import { ongoingMeeting } from "./callSignals";
import { useCallState } from "./callStore";
import { CallIcon } from "./CallIcons";
import { MinutesButton } from "./MeetingMinutes";

function MeetingLine({ event }: { event: MatrixEvent }) {
  const body = event.getContent()?.body;
  return (
    <span>
      <span title={t("会议中发送的消息", "Messages sent during the meeting")} style={{ fontSize: 11, padding: "0 6px", borderRadius: 4, background: "var(--panel)", color: "var(--ink-2)", marginRight: 6 }}>
        {t("会中", "In meeting")}
      </span>
      {typeof body === "string" ? body : ""}
    </span>
  );
}

function EndedCard({ info, room, eventId }: { info: CallRecord; room: Room; eventId: string }) {
  const attendees = Array.isArray(info.attendees) ? info.attendees.filter((a): a is string => typeof a === "string") : [];
  const names = attendees.map((id) => userName(id, room));
  const sep = t("、", ", ");
  const row = (label: string, value: React.ReactNode) => (
    <div style={{ display: "flex", gap: 12, fontSize: 13 }}>
      <span style={{ color: "var(--ink-3)", width: 56, flex: "none" }}>{label}</span>
      <span style={{ minWidth: 0 }}>{value}</span>
    </div>
  );
  return (
    <div data-meeting-ended={info.call_id} style={{ border: "1px solid var(--line)", borderRadius: 10, padding: 12, display: "grid", gap: 6, minWidth: 240 }}>
      <div style={{ display: "flex", gap: 6, alignItems: "center", fontWeight: 600 }}>
        <CallIcon name={info.kind === "video" ? "video" : "phone"} size={18} />
        {t("{kind}已结束", "{kind} ended", { kind: callKindLabel(info.kind, "meeting") })}
      </div>
      {row(t("时长", "Duration"), formatCallDuration(info.duration_ms ?? 0))}
      {row(
        t("参会人", "Attendees"),
        attendees.length === 0 ? (
          "—"
        ) : (
          <span title={names.join(sep)} style={{ display: "inline-flex", gap: 6, alignItems: "center", flexWrap: "wrap" }}>
            <AvatarStack ids={attendees} max={5} />
            {t("{n} 人", "{n} members", { n: attendees.length })} · {names.slice(0, 3).join(sep)}
            {attendees.length > 3 ? t(" 等", "…") : ""}
          </span>
        ),
      )}
      {row(
        t("共享", "Sharing"),
        info.shared === true ? (
          <span style={{ display: "inline-flex", gap: 4, alignItems: "center" }}>
            <CallIcon name="screen" size={14} />
            {t("有屏幕共享", "Screen shared")}
          </span>
        ) : (
          t("无", "None")
        ),
      )}
      {typeof info.ended_by === "string" && info.ended_by && row(t("结束｜状态", "Ended"), t("{name} 结束了全员会议", "{name} ended the meeting for everyone", { name: userName(info.ended_by, room) }))}
      <MinutesButton room={room} callId={info.call_id} eventId={eventId} />
    </div>
  );
}

function RecordLine({ info, room }: { info: CallRecord; room: Room }) {
  useCallState();
  const me = myId();
  const text = callStateText(info, me, info.caller ? userName(info.caller, room) : "");
  const danger = me !== info.caller && (info.state === "missed" || info.state === "cancelled" || info.state === "busy");
  const kind = info.kind === "video" ? "video" : "voice";
  let action: (() => void) | null = null;
  let title = "";
  let chip = false;
  if (info.state === "upgraded" && info.group_id) {
    const group = info.group_id;
    action = () => (location.hash = "#/chat/" + encodeURIComponent(group));
    title = t("打开会议群", "Open meeting group");
  } else if (info.mode === "direct") {
    action = () => startCall(room, kind);
    title = t("再次{kind}", "Call again: {kind}", { kind: callKindLabel(kind, "direct") });
  } else if (info.state === "meeting_started" && ongoingMeeting(room)?.callId === info.call_id) {
    action = () => joinMeeting(info.lk_room || room.roomId, info.call_id, kind, info.started_at, info.caller, room.roomId);
    title = t("加入会议", "Join meeting");
    chip = true;
  }
  const content = (
    <>
      <CallIcon name={kind === "video" ? "video" : "phone"} size={16} />
      <span>{text}</span>
      {chip && <span style={{ marginLeft: 6, padding: "0 8px", borderRadius: 999, background: "#22c55e", color: "#fff", fontSize: 12 }}>{t("加入", "Join")}</span>}
    </>
  );
  const style = { display: "inline-flex", gap: 6, alignItems: "center", color: danger ? "var(--danger)" : "inherit", font: "inherit", border: 0, background: "none", padding: 0 } as const;
  return action ? (
    <button type="button" data-call-record={info.state} title={title} onClick={action} style={{ ...style, cursor: "pointer" }}>
      {content}
    </button>
  ) : (
    <span data-call-record={info.state} style={style}>
      {content}
    </span>
  );
}

export function renderCallEvent(event: MatrixEvent, room: Room) {
  if (meetingChatRef(event)) return <MeetingLine event={event} />;
  const parsed = parseCallEvent(event);
  if (!parsed?.visible) return null;
  if (parsed.info.state === "meeting_ended") return <EndedCard info={parsed.info} room={room} eventId={event.getId() ?? ""} />;
  return <RecordLine info={parsed.info} room={room} />;
}

export default function CallRecords({ event, room }: { event: MatrixEvent; room: Room }) {
  return renderCallEvent(event, room);
}
