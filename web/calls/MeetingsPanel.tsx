// The workplace's meetings page: coming meetings by day, the user's to-dos from AI minutes, and recent meetings.
import type { ReactNode } from "react";
import type { Room } from "matrix-js-sdk";
import { roomTitle } from "../core/conversations";
import { getClient, myId } from "../core/sessions";
import { ConfirmDialog } from "../shell/dialogs";
import { locale, t } from "../shell/i18n";
import { chatRoute } from "../shell/route";
import { Button, EmptyState, ErrorState, LoadingBlock, Tag, errorText, toast, useNow } from "../shell/ui";
import { useWorkQuery, type WorkQuery } from "../work/WorkApi";
import { MeetingNoticeError, cancelMeeting, cancelledUnsent, formatMeetingTime, listMeetings, meetingPhase, meetingTodos, type ScheduledMeeting } from "./meetApi";
import "./calls.css";

const DAY_MS = 86_400_000;

export function meetingRoomName(roomId: string): string {
  let room: Room | null = null;
  try {
    room = getClient().getRoom(roomId);
  } catch {
    // signed out while the page is open
  }
  return room ? roomTitle(room) : t("会话", "Chat");
}

/** "今天 · date", "明天 · date" or the date alone, by calendar day. */
export function dayLabel(ms: number, now = Date.now()): string {
  const date = new Date(ms).toLocaleDateString(locale, { month: "long", day: "numeric", weekday: "short" });
  const day = (x: number) => new Date(x).toDateString();
  if (day(ms) === day(now)) return t("今天", "Today") + " · " + date;
  if (day(ms) === day(now + DAY_MS)) return t("明天", "Tomorrow") + " · " + date;
  return date;
}

/** The route a meeting link leads to inside the app ("#/meet/…"), or null when it has no fragment. */
export function linkRoute(link: string): string | null {
  const at = link.indexOf("#");
  if (at < 0) return null;
  const rest = link.slice(at + 1);
  const next = rest.indexOf("#");
  return "#" + (next < 0 ? rest : rest.slice(0, next));
}

export function joinMeetingLink(link: string): void {
  const route = linkRoute(link);
  if (route) {
    location.hash = route;
    return;
  }
  // Only web links leave the app; the desktop host routes them to the system browser.
  if (/^https?:\/\//i.test(link)) window.open(link, "_blank", "noopener,noreferrer");
}

function groupByDay(meetings: ScheduledMeeting[], now: number): [string, ScheduledMeeting[]][] {
  const days = new Map<string, ScheduledMeeting[]>();
  for (const m of meetings) {
    if (meetingPhase(m, now) === "over") continue;
    const key = dayLabel(m.start_ts, now);
    days.set(key, [...(days.get(key) ?? []), m]);
  }
  return [...days];
}

function Section({ title, hint, children }: { title: string; hint?: string; children: ReactNode }) {
  return (
    <section style={{ display: "grid", gap: 8 }}>
      <div>
        <div style={{ fontSize: 15, fontWeight: 600 }}>{title}</div>
        {hint && <div style={{ fontSize: 12, color: "var(--ink-3)" }}>{hint}</div>}
      </div>
      {children}
    </section>
  );
}

function Query<T>({ query, children }: { query: WorkQuery<T>; children: (data: T) => ReactNode }) {
  if (query.data !== undefined) return <>{children(query.data)}</>;
  if (query.error) return <ErrorState error={query.error as { message?: string }} onRetry={query.reload} />;
  return <LoadingBlock />;
}

const row = { display: "flex", alignItems: "center", gap: 10, padding: "8px 12px", borderRadius: 8, background: "var(--panel)" } as const;
const sub = { fontSize: 12, color: "var(--ink-3)" } as const;

export function MeetingsPanel({ go }: { go: (path: string) => void }) {
  const now = useNow(30_000);
  const me = myId();
  const upcoming = useWorkQuery(() => listMeetings({ days: 60 }), []);
  const todos = useWorkQuery(() => meetingTodos(30), []);
  const recent = useWorkQuery(() => listMeetings({ days: 14, includePast: true }).then((list) => list.filter((m) => meetingPhase(m) === "over").reverse()), []);
  const confirm = ConfirmDialog();
  const openRoom = (roomId: string) => go(chatRoute(roomId).slice(2));

  const cancel = async (m: ScheduledMeeting) => {
    const room = meetingRoomName(m.room_id);
    const yes = await confirm.ask({ title: t("取消会议「{title}」？会在「{room}」里发取消通知。", "Cancel “{title}”? A cancellation notice will be posted in “{room}”.", { title: m.title, room }), danger: true });
    if (!yes) return;
    try {
      await cancelMeeting(m);
      toast(t("已取消，并通知了会话成员", "Cancelled and chat members notified"));
    } catch (e) {
      const text = e instanceof MeetingNoticeError ? cancelledUnsent(e) : errorText(e);
      toast(text, "err");
    }
    upcoming.reload();
  };

  return (
    <div data-meetings-panel className="thin-scroll" style={{ height: "100%", overflowY: "auto", padding: 24, display: "grid", gap: 24, alignContent: "start", maxWidth: 760 }}>
      <Section title={t("即将开始", "Upcoming")} hint={t("在聊天顶栏点「预约会议」约新的；也可以对 AI 说「约个会」", "Schedule one from Schedule meeting at the top of a chat, or ask your AI to set one up")}>
        <Query query={upcoming}>
          {(list) => {
            const days = groupByDay(list, now);
            if (days.length === 0) return <EmptyState icon="📅" title={t("最近 60 天没有约好的会议", "No meetings scheduled in the next 60 days")} />;
            return days.map(([day, meetings]) => (
              <div key={day} style={{ display: "grid", gap: 6 }}>
                <div style={{ ...sub, fontWeight: 600 }}>{day}</div>
                {meetings.map((m) => {
                  const phase = meetingPhase(m, now);
                  const hot = phase === "running" || phase === "soon";
                  const line = [meetingRoomName(m.room_id), t("{n} 分钟", "{n} min", { n: m.duration_min }), m.kind === "voice" ? t("语音", "Voice") : t("视频", "Video")];
                  if (m.organizer === me) line.push(t("我发起的", "Mine"));
                  if (m.via.startsWith("ai:")) line.push(t("AI 约的", "Scheduled by AI"));
                  return (
                    <div key={m.id} data-upcoming-meeting={m.id} style={row}>
                      <div className="meetings-panel-div">{new Date(m.start_ts).toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit", hour12: false })}</div>
                      <div style={{ flex: 1, minWidth: 0 }}>
                        <div style={{ display: "flex", gap: 6, alignItems: "center" }}>
                          <span style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{m.title}</span>
                          {phase === "running" && <Tag tone="green">{t("进行中", "In progress")}</Tag>}
                          {phase === "soon" && <Tag tone="amber">{t("马上开始", "Starting soon")}</Tag>}
                        </div>
                        <div style={sub}>{line.join(" · ")}</div>
                      </div>
                      <Button size="sm" kind={hot ? "primary" : "ghost"} onClick={() => joinMeetingLink(m.link)}>
                        {t("加入", "Join")}
                      </Button>
                      <Button size="sm" onClick={() => openRoom(m.room_id)}>
                        {t("会话", "Chat")}
                      </Button>
                      {m.organizer === me && m.start_ts > now && (
                        <Button size="sm" onClick={() => void cancel(m)}>
                          {t("取消", "Cancel")}
                        </Button>
                      )}
                    </div>
                  );
                })}
              </div>
            ));
          }}
        </Query>
      </Section>
      <Section title={t("我领的会议待办", "My meeting to-dos")}>
        <Query query={todos}>
          {(list) =>
            list.length === 0 ? (
              <EmptyState
                icon="✅"
                sub={t(
                  "最近 30 天的会议纪要里没有分给你的待办。会后让 AI 整理纪要（「把刚才的会整理成纪要和待办」），待办就会出现在这里。",
                  "No to-dos assigned to you in meeting notes from the last 30 days. After a meeting, ask AI to write up notes and to-dos and they’ll appear here.",
                )}
              />
            ) : (
              list.map((todo, i) => (
                <div key={i} data-meeting-todo style={row}>
                  <div style={{ flex: 1, minWidth: 0 }}>
                    <div style={{ textDecoration: todo.done ? "line-through" : undefined }}>{todo.task}</div>
                    {todo.due && <div style={sub}>{t("截止 {date}", "Due {date}", { date: todo.due })}</div>}
                  </div>
                  <Button size="sm" onClick={() => openRoom(todo.room_id)}>
                    {todo.meeting || meetingRoomName(todo.room_id)}
                  </Button>
                </div>
              ))
            )
          }
        </Query>
      </Section>
      <Section title={t("最近开过的", "Recent")}>
        <Query query={recent}>
          {(list) =>
            list.length === 0 ? (
              <EmptyState icon="🕘" sub={t("最近 14 天没有约过的会议", "No meetings in the last 14 days")} />
            ) : (
              list.map((m) => (
                <div key={m.id} data-recent-meeting={m.id} style={row}>
                  <div style={{ flex: 1, minWidth: 0 }}>
                    <div>{m.title}</div>
                    <div style={sub}>
                      {formatMeetingTime(m.start_ts)} · {meetingRoomName(m.room_id)}
                    </div>
                  </div>
                  <Button size="sm" onClick={() => openRoom(m.room_id)}>
                    {t("回到会话看纪要", "See notes in chat")}
                  </Button>
                </div>
              ))
            )
          }
        </Query>
      </Section>
      {confirm.element}
    </div>
  );
}
