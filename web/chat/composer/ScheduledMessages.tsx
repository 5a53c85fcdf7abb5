// Scheduling from the composer: the picker with its presets and custom form, the night-time
// hint for direct chats, and the room's strip of scheduled messages with its operations.
import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import type { Room } from "matrix-js-sdk";
import { dmPeer } from "../../core/conversations";
import { fetchProfile, userName, userTimezone } from "../../core/people";
import { myId } from "../../core/sessions";
import { t } from "../../shell/i18n";
import { useChatRoom } from "../../shell/ctx";
import { useClientVersion, useMobileBack, useNow, usePopupDismiss } from "../../shell/ui";
import { scheduleApi, type ScheduledMessage } from "./scheduleApi";
import type { ComposerScheduling } from "../slots";
import { everyoneConfirmCountOf, everyoneQuestion } from "./composerSend";
import { ConfirmDialog } from "../../shell/dialogs";
import {
  cityOf, clockText, deviceZone, fieldValue, nextOccurrence, nextWholeHour, parseFieldValue, presets, sendTimeText, zonedDate, isNight,
  type Peer, type SchedulePick,
} from "./scheduleTime";
import "../chat.css";

export type { ScheduledMessage } from "./scheduleApi";
export { sendTimeText } from "./scheduleTime";

export function myZone(): string {
  let me = "";
  try {
    me = myId();
  } catch {
    // no account yet
  }
  return (me && userTimezone(me)) || deviceZone();
}

/** The peer of a direct chat with the zone of their profile; none in groups or without a zone. */
export function usePeer(room: Room): Peer | null {
  useClientVersion();
  const peer = dmPeer(room);
  useEffect(() => {
    if (peer) fetchProfile(peer).catch(() => undefined);
  }, [peer]);
  const tz = peer ? userTimezone(peer) : undefined;
  return peer && tz ? { name: userName(peer, room), tz } : null;
}

// ---- the picker ---------------------------------------------------------------------------

export interface PickerProps {
  room: Room;
  anchor: DOMRect;
  title?: string;
  onPick: (pick: SchedulePick) => void;
  onClose: () => void;
}

export function SchedulePicker({ room, anchor, title = t("定时发送", "Schedule"), onPick, onClose }: PickerProps) {
  const peer = usePeer(room);
  const mine = myZone();
  const box = useRef<HTMLDivElement>(null);
  const [custom, setCustom] = useState(false);
  useMobileBack(onClose);
  usePopupDismiss(box, onClose);
  const other = peer && peer.tz !== mine ? peer : null;
  const place: CSSProperties = { right: Math.max(8, window.innerWidth - anchor.right), bottom: Math.max(8, window.innerHeight - anchor.top + 6) };
  return (
    <div ref={box} role="dialog" aria-label={title} data-schedule-picker className="schedule-picker" style={place}>
      <div style={{ fontWeight: 600, fontSize: 13, padding: "4px 6px 8px" }}>
        {title}
        <span className="schedule-picker-note">{t("（按时由服务器发出，关掉应用也能送达）", " (sent by the server on time, even if the app is closed)")}</span>
      </div>
      {custom ? (
        <CustomTime mine={mine} peer={other} onBack={() => setCustom(false)} onPick={onPick} />
      ) : (
        <>
          {presets(Date.now(), mine, other).map((p) => (
            <button key={p.key} type="button" onClick={() => onPick({ ts: p.ts, tz: p.tz, label: p.label })} style={presetButton}>
              <div>{p.label}</div>
              <div style={{ fontSize: 12, color: "var(--ink-3)" }}>{p.sub}</div>
            </button>
          ))}
          <button type="button" onClick={() => setCustom(true)} style={presetButton}>{t("自定义时间…", "Custom time…")}</button>
        </>
      )}
    </div>
  );
}

function CustomTime({ mine, peer, onBack, onPick }: { mine: string; peer: Peer | null; onBack: () => void; onPick: (pick: SchedulePick) => void }) {
  const [zone, setZone] = useState(mine);
  const [value, setValue] = useState(() => fieldValue(nextWholeHour(mine), mine));
  const now = useNow(15_000);
  const ts = parseFieldValue(value, zone);
  const future = ts !== null && ts > now;
  const switchTo = (tz: string) => {
    if (tz === zone) return;
    if (ts !== null) setValue(fieldValue(ts, tz));
    setZone(tz);
  };
  return (
    <div style={{ padding: "0 6px 4px" }}>
      {peer && (
        <div role="radiogroup" style={{ display: "flex", gap: 6, marginBottom: 8 }}>
          {[[mine, t("我的时间（{city}）", "My time ({city})", { city: cityOf(mine) })], [peer.tz, t("对方时间（{city}）", "Their time ({city})", { city: cityOf(peer.tz) })]].map(([tz, label]) => (
            <button key={tz} type="button" role="radio" aria-checked={zone === tz} onClick={() => switchTo(tz)} style={{ ...chip, borderColor: zone === tz ? "var(--brand)" : "var(--line)", color: zone === tz ? "var(--brand)" : "var(--ink-2)" }}>{label}</button>
          ))}
        </div>
      )}
      <label style={{ display: "block", fontSize: 12, color: "var(--ink-2)" }}>
        {t("发送时间", "Send time")}
        <input type="datetime-local" value={value} onChange={(e) => setValue(e.target.value)} className="schedule-input" />
      </label>
      <div style={{ fontSize: 12, margin: "6px 0 8px", color: future ? "var(--ink-3)" : "var(--danger)" }}>
        {ts === null ? null : !future ? t("时间已过", "That time has passed") : (
          <>
            {t("你这边 {time}", "Your time {time}", { time: sendTimeText(ts, mine, now) })}
            {peer && <> · {t("对方 {time}", "Theirs {time}", { time: sendTimeText(ts, peer.tz, now) })}</>}
          </>
        )}
      </div>
      <div style={{ display: "flex", justifyContent: "flex-end", gap: 8 }}>
        <button type="button" onClick={onBack} style={smallButton}>{t("返回", "Back")}</button>
        <button type="button" disabled={!future} onClick={() => ts !== null && onPick({ ts, tz: zone, label: sendTimeText(ts, zone, now) })} style={{ ...smallButton, background: "var(--brand)", color: "#fff", borderColor: "var(--brand)", opacity: future ? 1 : 0.5 }}>{t("确定", "OK")}</button>
      </div>
    </div>
  );
}

// ---- the composer's button and the night hint ----------------------------------------------

function useScheduleFromComposer(room: Room, ui: ComposerScheduling): { schedule: (pick: SchedulePick) => Promise<void>; confirm: ReactNode } {
  const chat = useChatRoom();
  const confirm = ConfirmDialog();
  const schedule = async (pick: SchedulePick) => {
    const toast = chat?.toast ?? (() => undefined);
    const content = ui.content();
    if (!content) return toast(t("先输入要定时发送的内容", "Type the message to schedule first"));
    // Notifying everyone later is asked about as a send now is.
    const n = everyoneConfirmCountOf(room, chat?.group ?? false, content);
    if (n && !(await confirm.ask({ title: everyoneQuestion(n) }))) return;
    try {
      await scheduleApi.create({ room_id: room.roomId, content, send_at: pick.ts, tz: pick.tz });
      ui.scheduled();
      toast(t("已定时：{when} 发送", "Scheduled for {when}", { when: sendTimeText(pick.ts, myZone()) }));
    } catch (e) {
      toast(t("定时失败：{error}", "Couldn’t schedule: {error}", { error: e instanceof Error ? e.message : String(e) }));
    }
  };
  return { schedule, confirm: confirm.element };
}

export function ScheduleButton({ room, ui }: { room: Room; ui: ComposerScheduling }) {
  const [anchor, setAnchor] = useState<DOMRect | null>(null);
  const { schedule, confirm } = useScheduleFromComposer(room, ui);
  return (
    <>
      <button type="button" disabled={!ui.hasText} title={t("定时发送", "Schedule")} aria-label={t("定时发送", "Schedule")} onClick={(e) => setAnchor(e.currentTarget.getBoundingClientRect())} style={{ ...iconButton, opacity: ui.hasText ? 1 : 0.4 }}>⏰</button>
      {anchor && <SchedulePicker room={room} anchor={anchor} onClose={() => setAnchor(null)} onPick={(p) => { setAnchor(null); void schedule(p); }} />}
      {confirm}
    </>
  );
}

export function NightHint({ room, ui }: { room: Room; ui: ComposerScheduling }) {
  const peer = usePeer(room);
  const now = useNow(60_000);
  const { schedule, confirm } = useScheduleFromComposer(room, ui);
  if (!peer || peer.tz === myZone() || !isNight(peer.tz, now)) return null;
  const time = clockText(zonedDate(now, peer.tz));
  const label = t("对方当地早上 9:00", "9:00 AM their time");
  return (
    <div data-night-hint style={{ display: "flex", alignItems: "center", gap: 8, fontSize: 12, color: "var(--ink-2)", marginBottom: 6 }}>
      <span style={{ flex: 1 }}>{t("{name} 当地 {time}，可能在休息", "It’s {time} for {name}; they may be off", { name: peer.name, time })}</span>
      <button type="button" className="link-button" disabled={!ui.hasText} title={ui.hasText ? undefined : t("先输入消息", "Type a message first")} onClick={() => void schedule({ ts: nextOccurrence(9, 0, peer.tz), tz: peer.tz, label })}>
        {t("定时到对方早上 9:00", "Schedule for 9:00 AM their time")}
      </button>
      {confirm}
    </div>
  );
}

// ---- the room's strip ----------------------------------------------------------------------

export function roomItems(room: Room): ScheduledMessage[] {
  const items = (room.client.getAccountData("com.dovrask.scheduled" as never)?.getContent() as { items?: unknown } | undefined)?.items;
  if (!Array.isArray(items)) return [];
  return (items as ScheduledMessage[]).filter((i) => i && i.room_id === room.roomId && typeof i.send_at === "number").sort((a, b) => a.send_at - b.send_at);
}

// text-pairs
const STATUS: Record<string, [string, string]> = {
  approval: ["等你确认", "Awaiting your approval"],
  pending: ["待发送", "Scheduled"],
  sending: ["发送中", "Sending"],
  failed: ["未送达", "Not delivered"],
};

export function ScheduledStrip({ room }: { room: Room }) {
  useClientVersion();
  const now = useNow(30_000);
  const chat = useChatRoom();
  const peer = usePeer(room);
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [moving, setMoving] = useState<{ item: ScheduledMessage; anchor: DOMRect } | null>(null);
  const items = roomItems(room);
  if (!items.length) return null;
  const mine = myZone();
  const other = peer && peer.tz !== mine ? peer : null;
  const toast = chat?.toast ?? (() => undefined);
  const run = async (work: () => Promise<string>) => {
    if (busy) return;
    setBusy(true);
    try {
      toast(await work());
    } catch (e) {
      toast((e instanceof Error && e.message) || t("操作失败", "Something went wrong"));
    } finally {
      setBusy(false);
    }
  };
  const edit = (item: ScheduledMessage) =>
    run(async () => {
      const full = (await scheduleApi.list(room.roomId)).find((i) => i.id === item.id) ?? item;
      await scheduleApi.cancel(item.id);
      const body = full.content?.body;
      chat?.reEdit(typeof body === "string" && body ? body : full.summary ?? "");
      return t("已取回到输入框，改好后可重新发送或定时", "Moved back to the input box. Edit, then send or schedule again");
    });
  const first = items[0];
  return (
    <div data-scheduled-strip style={{ marginBottom: 6, border: "1px solid var(--line)", borderRadius: 8, fontSize: 12 }}>
      <button type="button" onClick={() => setOpen(!open)} className="schedule-toggle">
        <span style={{ flex: 1 }}>
          {t("{n} 条定时消息", "{n} scheduled messages", { n: items.length })} ·{" "}
          {first.status === "failed" ? <span style={{ color: "var(--danger)" }}>{t("有未送达", "Some not delivered")}</span> : t("{time} 发送", "Sends {time}", { time: sendTimeText(first.send_at, mine, now) })}
        </span>
        <span style={{ color: "var(--brand)" }}>{open ? t("收起", "Show less") : t("查看", "View")}</span>
      </button>
      {open && items.map((item) => {
        const status = STATUS[item.status];
        const extra: ReactNode[] = [];
        if (other) extra.push(t("对方当地 {time}", "Their time {time}", { time: sendTimeText(item.send_at, other.tz, now) }));
        if (item.agent) extra.push(t("{agent} 创建", "Created by {agent}", { agent: item.agent }));
        return (
          <div key={item.id} data-scheduled-item={item.id} style={{ borderTop: "1px solid var(--line)", padding: "6px 10px" }}>
            <div style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap", color: "var(--ink)" }}>{item.summary}</div>
            <div style={{ color: "var(--ink-3)" }}>
              {status ? t(status[0], status[1]) /* text-pairs */ : item.status} · {sendTimeText(item.send_at, mine, now)}
              {extra.map((x, i) => <span key={i}> · {x}</span>)}
              {item.error && <> · <span style={{ color: "var(--danger)" }}>{item.error}</span></>}
            </div>
            <div style={{ display: "flex", gap: 10, marginTop: 2 }}>
              {item.status === "approval" && <a href="#/ai" className="link-button">{t("去确认", "Review")}</a>}
              {item.status === "pending" && (
                <>
                  <button type="button" className="link-button" disabled={busy} onClick={() => void run(async () => (await scheduleApi.sendNow(item.id), t("已发送", "Sent")))}>{t("立即发送", "Send now")}</button>
                  <button type="button" className="link-button" disabled={busy} onClick={(e) => setMoving({ item, anchor: e.currentTarget.getBoundingClientRect() })}>{t("改时间", "Change time")}</button>
                  {!item.agent && <button type="button" className="link-button" disabled={busy} onClick={() => void edit(item)}>{t("编辑", "Edit")}</button>}
                </>
              )}
              {item.status !== "sending" && (
                <button type="button" className="link-button" disabled={busy} onClick={() => void run(async () => (await scheduleApi.cancel(item.id), item.status === "failed" ? t("已移除", "Removed") : t("已取消定时", "Schedule cancelled")))}>
                  {item.status === "failed" ? t("移除", "Remove") : t("取消", "Cancel")}
                </button>
              )}
            </div>
          </div>
        );
      })}
      {moving && (
        <SchedulePicker room={room} anchor={moving.anchor} title={t("改发送时间", "Change send time")} onClose={() => setMoving(null)}
          onPick={(p) => {
            const id = moving.item.id;
            setMoving(null);
            void run(async () => (await scheduleApi.update(id, { send_at: p.ts, tz: p.tz }), t("已改到 {time}", "Moved to {time}", { time: sendTimeText(p.ts, mine) })));
          }} />
      )}
    </div>
  );
}

const presetButton: CSSProperties = { display: "block", width: "100%", textAlign: "left", border: "none", background: "none", font: "inherit", color: "var(--ink)", padding: "7px 8px", borderRadius: 6, cursor: "pointer" };
const smallButton: CSSProperties = { border: "1px solid var(--line)", background: "var(--surface)", borderRadius: 6, padding: "4px 12px", cursor: "pointer", font: "inherit", color: "var(--ink)" };
const chip: CSSProperties = { flex: 1, border: "1px solid var(--line)", background: "none", borderRadius: 6, padding: "4px 6px", cursor: "pointer", font: "inherit", fontSize: 12 };
const iconButton: CSSProperties = { border: "none", background: "none", color: "var(--ink-2)", cursor: "pointer", width: 32, height: 36, display: "grid", placeItems: "center", fontSize: 17 };
