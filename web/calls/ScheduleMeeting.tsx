// Booking a meeting in a conversation: the form, its checks, and the room's coming meetings.
import { useEffect, useState } from "react";
import type { Room } from "matrix-js-sdk";
import { myId } from "../core/sessions";
import { ConfirmDialog } from "../shell/dialogs";
import { t } from "../shell/i18n";
import { Button, Modal, errorText, fieldStyle } from "../shell/ui";
import { MeetingNoticeError, cancelMeeting, cancelledUnsent, formatMeetingTime, listMeetings, scheduleMeeting, type MeetingPlan, type ScheduledMeeting } from "./meetApi";

export const DURATIONS = [15, 30, 45, 60, 90, 120];
// A start chosen a moment ago is still fine after the form took a while to fill in.
export const PAST_GRACE_MS = 60_000;

/** Now + 10 minutes, seconds cleared, rounded up to the half hour or the full hour. */
export function defaultMeetingStart(now = Date.now()): Date {
  const d = new Date(now + 10 * 60_000);
  d.setSeconds(0, 0);
  const m = d.getMinutes();
  if (m === 0 || m === 30) return d;
  if (m < 30) d.setMinutes(30);
  else d.setMinutes(60);
  return d;
}

/** The value of a local date-time input. */
export function localInputValue(d: Date): string {
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}`;
}

export interface MeetingForm {
  title: string;
  start: string;
  now: boolean;
  duration: number;
  kind: "voice" | "video";
  agenda: string;
}

/** The plan to send, or the text that says what is wrong with the form. */
export function meetingPlan(form: MeetingForm, now = Date.now()): MeetingPlan | string {
  const title = form.title.trim();
  if (!title) return t("写一下会议主题", "Add a meeting topic");
  let start: number | null = null;
  if (!form.now) {
    start = new Date(form.start).getTime();
    if (!Number.isFinite(start) || start < now - PAST_GRACE_MS) return t("开始时间已经过去了", "The start time has passed");
  }
  const agenda = form.agenda.trim();
  return { title, start, duration: form.duration, kind: form.kind, ...(agenda ? { agenda } : {}) };
}

const label = { display: "grid", gap: 6, fontSize: 13, color: "var(--ink-2)" } as const;

export function ScheduleMeetingDialog({ room, onClose }: { room: Room; onClose: () => void }) {
  const [form, setForm] = useState<MeetingForm>(() => ({ title: "", start: localInputValue(defaultMeetingStart()), now: false, duration: 30, kind: "video", agenda: "" }));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [unsent, setUnsent] = useState<MeetingNoticeError | null>(null);
  const [coming, setComing] = useState<ScheduledMeeting[]>([]);
  const confirm = ConfirmDialog();
  const me = myId();
  const edit = (patch: Partial<MeetingForm>) => setForm((f) => ({ ...f, ...patch }));

  const reload = () => listMeetings({ roomId: room.roomId, days: 60 }).then(setComing, () => setComing([]));
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => void reload(), [room.roomId]);

  // A stored change whose notice failed is kept for a repost, never booked again.
  const fail = (e: unknown) => {
    if (e instanceof MeetingNoticeError) {
      setUnsent(e);
      setError(e.cancelled ? cancelledUnsent(e) : t("会议已保存，但通知没能发到会话里：{error}", "The meeting was saved, but the notice couldn’t be posted: {error}", { error: e.message }));
      void reload();
    } else setError(errorText(e));
    setBusy(false);
  };

  const submit = () => {
    const plan = meetingPlan(form);
    if (typeof plan === "string") return setError(plan);
    setBusy(true);
    setError("");
    scheduleMeeting(room.roomId, plan).then(onClose, fail);
  };

  const repost = () => {
    if (!unsent) return;
    setBusy(true);
    setError("");
    unsent.repost().then(onClose, fail);
  };

  const cancel = async (m: ScheduledMeeting) => {
    const yes = await confirm.ask({ title: t("取消会议「{title}」？会在会话里发取消通知。", "Cancel “{title}”? A cancellation notice will be posted in the chat.", { title: m.title }), danger: true });
    if (!yes) return;
    setError("");
    await cancelMeeting(m).catch(fail);
    void reload();
  };

  const footer = (
    <>
      <Button onClick={onClose}>{t("取消", "Cancel")}</Button>
      {unsent ? (
        <Button kind="primary" busy={busy} onClick={repost}>
          {t("重新发送通知", "Post the notice again")}
        </Button>
      ) : (
        <Button kind="primary" busy={busy} onClick={submit}>
          {form.now ? t("发起并发邀请", "Start and invite") : t("预约并发邀请", "Schedule and invite")}
        </Button>
      )}
    </>
  );
  return (
    <Modal title={t("预约会议", "Schedule meeting")} onClose={onClose} width={480} footer={footer}>
      <div data-schedule-meeting style={{ display: "grid", gap: 14 }}>
        <label style={label}>
          {t("主题", "Topic")}
          <input autoFocus value={form.title} onChange={(e) => edit({ title: e.target.value })} placeholder={t("例如：Q4 发布会对齐", "e.g. Q4 launch sync")} style={fieldStyle} />
        </label>
        <div style={{ display: "flex", gap: 12, alignItems: "flex-end" }}>
          <label style={{ ...label, flex: 1 }}>
            {t("开始时间", "Start time")}
            <input type="datetime-local" value={form.start} disabled={form.now} onChange={(e) => edit({ start: e.target.value })} style={fieldStyle} />
          </label>
          <label style={{ display: "flex", gap: 6, alignItems: "center", fontSize: 13, paddingBottom: 8 }}>
            <input type="checkbox" checked={form.now} onChange={(e) => edit({ now: e.target.checked })} />
            {t("现在开始", "Start now")}
          </label>
        </div>
        <div style={{ display: "flex", gap: 12 }}>
          <label style={{ ...label, flex: 1 }}>
            {t("时长", "Duration")}
            <select value={form.duration} onChange={(e) => edit({ duration: Number(e.target.value) })} style={fieldStyle}>
              {DURATIONS.map((n) => (
                <option key={n} value={n}>
                  {t("{n} 分钟", "{n} min", { n })}
                </option>
              ))}
            </select>
          </label>
          <label style={{ ...label, flex: 1 }}>
            {t("方式", "Type")}
            <select value={form.kind} onChange={(e) => edit({ kind: e.target.value === "voice" ? "voice" : "video" })} style={fieldStyle}>
              <option value="video">{t("视频会议", "Video meeting")}</option>
              <option value="voice">{t("语音会议", "Audio meeting")}</option>
            </select>
          </label>
        </div>
        <label style={label}>
          {t("议程（可选）", "Agenda (optional)")}
          <textarea rows={2} value={form.agenda} onChange={(e) => edit({ agenda: e.target.value })} style={{ ...fieldStyle, resize: "vertical" }} />
        </label>
        <div style={{ fontSize: 12, color: "var(--ink-3)", lineHeight: 1.6 }}>
          {t(
            "会在这个会话里发邀请，成员点链接就能入会；不在会话里的人点链接会申请入会，由主持人批准。会后可以让 AI 整理纪要和待办。",
            "An invite is posted in this chat and members join from the link; others who open the link ask to join and the host approves. Afterwards, AI can write up notes and to-dos.",
          )}
        </div>
        {error && (
          <div role="alert" style={{ color: "var(--danger)", fontSize: 13 }}>
            {error}
          </div>
        )}
        {coming.length > 0 && (
          <div style={{ display: "grid", gap: 6 }}>
            <div style={{ fontSize: 13, fontWeight: 600 }}>{t("这个会话里约好的会议", "Meetings scheduled in this chat")}</div>
            {coming.map((m) => (
              <div key={m.id} data-room-meeting={m.id} style={{ display: "flex", alignItems: "center", gap: 8, fontSize: 13 }}>
                <div style={{ flex: 1, minWidth: 0 }}>
                  <div style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{m.title}</div>
                  <div style={{ color: "var(--ink-3)", fontSize: 12 }}>
                    {formatMeetingTime(m.start_ts)} · {t("{n} 分钟", "{n} min", { n: m.duration_min })}
                  </div>
                </div>
                {m.organizer === me && m.start_ts > Date.now() && (
                  <Button size="sm" onClick={() => void cancel(m)}>
                    {t("取消", "Cancel")}
                  </Button>
                )}
              </div>
            ))}
          </div>
        )}
      </div>
      {confirm.element}
    </Modal>
  );
}
