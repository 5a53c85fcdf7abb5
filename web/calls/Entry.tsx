// The chat header's call entry: the call buttons, and the banner of a meeting in progress.
import { lazy, Suspense, useEffect, useState } from "react";
import type { Room } from "matrix-js-sdk";
import { callKindLabel, formatCallDuration, userIdFromIdentity } from "../core/CallCodec";
import { isGroup } from "../core/conversations";
import { t } from "../shell/i18n";
import { AvatarStack, useNow } from "../shell/ui";
import { callParticipants } from "./callApi";
import { joinMeeting, markMeetingDismissed, restoreCall, startCall } from "./CallEngine";
import { noteMeetingPeople, ongoingMeeting } from "./callSignals";
import { useCallState } from "./callStore";
import { callsUnsupported } from "./support";
import { useCallWindowOffered } from "./callWindowLink";
import { CallIcon } from "./CallIcons";
import "./calls.css";

export const BANNER_POLL_MS = 5_000;
export const EMPTY_MEETING_MS = 60_000;

const ScheduleMeetingDialog = lazy(() => import("./ScheduleMeeting").then((m) => ({ default: m.ScheduleMeetingDialog })));

const iconButton = { border: 0, background: "none", color: "var(--ink-2)", cursor: "pointer", padding: 4, display: "inline-grid", placeItems: "center" } as const;

export function CallButtons({ room }: { room: Room }) {
  const [scheduling, setScheduling] = useState(false);
  const group = isGroup(room);
  const voice = group ? t("语音会议", "Audio meeting") : t("语音通话", "Voice call");
  const video = group ? t("视频会议", "Video meeting") : t("视频通话", "Video call");
  // Drawn but marked where this window cannot carry calls; a click then only says why.
  useCallWindowOffered();
  const unsupported = callsUnsupported();
  const why = (label: string) => (unsupported ? `${label}：${unsupported}` : label);
  const callButton = unsupported ? { ...iconButton, opacity: 0.45, cursor: "not-allowed" } : iconButton;
  return (
    <span style={{ display: "inline-flex", gap: 2 }}>
      <button type="button" title={t("预约会议", "Schedule meeting")} aria-label={t("预约会议", "Schedule meeting")} onClick={() => setScheduling(true)} style={iconButton}>
        <CallIcon name="calendar" size={20} />
      </button>
      {scheduling && (
        <Suspense fallback={null}>
          <ScheduleMeetingDialog room={room} onClose={() => setScheduling(false)} />
        </Suspense>
      )}
      <button type="button" title={why(voice)} aria-label={voice} aria-disabled={!!unsupported} data-unsupported={unsupported ?? undefined} onClick={() => startCall(room, "voice")} style={callButton}>
        <CallIcon name="phone" size={20} />
      </button>
      <button type="button" title={why(video)} aria-label={video} aria-disabled={!!unsupported} data-unsupported={unsupported ?? undefined} onClick={() => startCall(room, "video")} style={callButton}>
        <CallIcon name="video" size={20} />
      </button>
    </span>
  );
}

export function CallBanner({ room }: { room: Room }) {
  const { active } = useCallState();
  const meeting = ongoingMeeting(room);
  const now = useNow(1_000);
  const [people, setPeople] = useState<string[]>([]);
  const callId = meeting?.callId;
  const lkRoomId = meeting?.lkRoomId;
  const startedAt = meeting?.startedAt ?? 0;
  useEffect(() => {
    if (!callId || !lkRoomId) return;
    let stopped = false;
    const ask = () => {
      callParticipants({ room_id: lkRoomId, call_id: callId, ...(lkRoomId !== room.roomId ? { via: room.roomId } : {}) }).then(
        (list) => {
          if (stopped) return;
          const users = [...new Set(list.map((p) => userIdFromIdentity(p.identity)))];
          noteMeetingPeople(callId, users);
          setPeople(users);
          if (users.length === 0 && Date.now() - startedAt > EMPTY_MEETING_MS) markMeetingDismissed(callId);
        },
        () => undefined,
      );
    };
    ask();
    const id = setInterval(ask, BANNER_POLL_MS);
    return () => {
      stopped = true;
      clearInterval(id);
    };
  }, [callId, lkRoomId, startedAt, room.roomId]);
  if (!meeting) return null;
  const mine = active && active.callId === meeting.callId && active.phase !== "ended";
  const parts = [t("正在进行的{kind}", "In progress: {kind}", { kind: callKindLabel(meeting.kind, "meeting") })];
  if (people.length) parts.push(t("{n} 人", "{n} members", { n: people.length }));
  parts.push(t("已进行 {d}", "Running {d}", { d: formatCallDuration(now - meeting.startedAt) }));
  return (
    <div data-call-banner={meeting.callId} className="entry-call-banner">
      <span style={{ width: 8, height: 8, borderRadius: "50%", background: "#22c55e" }} />
      <span style={{ flex: 1 }}>{parts.join(" · ")}</span>
      <AvatarStack ids={people} max={5} />
      <button
        type="button"
        onClick={() => (mine ? restoreCall() : joinMeeting(meeting.lkRoomId, meeting.callId, meeting.kind, meeting.startedAt, meeting.starter, room.roomId))}
        style={{ border: 0, borderRadius: 6, background: "#22c55e", color: "#fff", padding: "4px 12px", cursor: "pointer" }}
      >
        {mine ? t("返回会议", "Back to meeting") : t("加入", "Join")}
      </button>
    </div>
  );
}
