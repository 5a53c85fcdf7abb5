// The triage card above the conversation list and its sheet: unread chats sorted into what needs
// the user, what is good to know and what can be skipped, with the skippable ones marked read.
import { useEffect, useState, useSyncExternalStore } from "react";
import { storeOf } from "../core/conversations";
import { markRoomRead } from "../core/conversationWrites";
import { t } from "../shell/i18n";
import { chatRoute } from "../shell/route";
import { Avatar, Modal, useMobileBack } from "../shell/ui";
import { assistConfig, featureOn, type TriageBucket, type TriageItem, type TriageRoom } from "./AssistApi";
import {
  awayText, isAway, isProminent, noteReturn, pollTriage, POLL_MS, scheduleTriage, SEEN_EVERY_MS, triageCounts, triageRooms, triageState,
  useTriageVersion, writeSeen, type TriageCounts,
} from "./triageStore";
import "./ai.css";

const BUCKETS: Array<{ bucket: TriageBucket; title: () => string; hint: () => string; color: string }> = [
  { bucket: "act", title: () => t("需要你处理", "Needs you"), hint: () => t("在问你、请你做事、@了你", "Questions, requests, @mentions"), color: "var(--danger)" },
  { bucket: "know", title: () => t("你应该知道", "Good to know"), hint: () => t("通知、决定、进展，不用回复", "Updates, decisions, progress — no reply needed"), color: "var(--brand)" },
  { bucket: "skip", title: () => t("可以略过", "Skippable"), hint: () => t("闲聊、客套、与你无直接关系", "Small talk, pleasantries, not directly about you"), color: "var(--ink-3)" },
];

const visible = () => document.visibilityState === "visible";

/** Keeps the last-seen time and the longest absence while the conversation list is mounted. */
function useAwayTime(): void {
  useEffect(() => {
    noteReturn(Date.now(), visible());
    const onVisible = () => visible() && noteReturn(Date.now(), true);
    document.addEventListener("visibilitychange", onVisible);
    const id = setInterval(() => visible() && writeSeen(), SEEN_EVERY_MS);
    return () => {
      document.removeEventListener("visibilitychange", onVisible);
      clearInterval(id);
    };
  }, []);
}

function useTriageRooms(): TriageRoom[] {
  const store = storeOf();
  const list = useSyncExternalStore(store.subscribeList, () => store.list());
  useSyncExternalStore(store.subscribeTotals, store.peekTotals);
  return triageRooms(list.order, (id) => store.summary(id));
}

export function TriageCard() {
  useAwayTime();
  useTriageVersion();
  const [offered, setOffered] = useState(false);
  const [open, setOpen] = useState(false);
  const rooms = useTriageRooms();
  useEffect(() => {
    let live = true;
    void assistConfig().then((c) => live && setOffered(featureOn(c, "triage")));
    return () => void (live = false);
  }, []);
  useEffect(() => {
    if (offered && rooms.length) scheduleTriage(rooms);
  });
  // The sheet stays open as the last rooms are read, to say so.
  if (!offered || (!rooms.length && !open)) return null;
  const counts = triageCounts(rooms);
  const away = isAway();
  const prominent = isProminent(counts.total, rooms.length, away);
  const n = (b: TriageBucket) => counts.items.filter((i) => i.bucket === b).length;
  const act = n("act");
  let line;
  if (counts.items.length) {
    line = (
      <>
        {act > 0 && <><span style={{ color: "var(--danger)" }}>{t("需要你处理 {n}", "Needs you {n}", { n: act })}</span>{" · "}</>}
        {t("应该知道 {n}", "FYI {n}", { n: n("know") })}{" · "}{t("可略过 {n}", "Skippable {n}", { n: n("skip") })}
        {counts.sorting.length > 0 && <>{" · "}{t("整理中 {n}", "Sorting {n}", { n: counts.sorting.length })}</>}
      </>
    );
  } else {
    line = triageState().error || t("正在整理 {rooms} 个会话的 {n} 条未读…", "Sorting {n} unread in {rooms} chats…", { rooms: rooms.length, n: counts.total });
  }
  return (
    <>
      {rooms.length > 0 && <button type="button" data-triage-card={prominent ? "prominent" : "plain"} onClick={() => setOpen(true)}
        className="triage-card" style={{ border: prominent ? "1px solid var(--brand)" : "1px solid var(--line)", borderRadius: 10, padding: prominent ? "12px 12px" : "8px 12px", background: prominent ? "var(--brand-soft)" : "var(--surface)" }}>
        <span style={{ fontSize: prominent ? 20 : 16 }}>✦</span>
        <span style={{ flex: 1, minWidth: 0 }}>
          <span style={{ display: "block", fontWeight: 600, fontSize: 13 }}>
            {t("AI 分拣", "AI triage")}
            {prominent && away && <> · {t("你离开了 {time}", "You were away {time}", { time: awayText() })}</>}
          </span>
          <span data-triage-line className="ai-triage-line">{line}</span>
        </span>
        {!prominent && act > 0 && <span className="triage-card-hint">{act}</span>}
      </button>}
      {open && <TriageSheet rooms={rooms} counts={counts} close={() => setOpen(false)} />}
    </>
  );
}

function markRead(ids: string[]): void {
  const client = storeOf().client;
  for (const id of ids) {
    const room = client.getRoom(id);
    if (room) markRoomRead(room);
  }
}

function TriageSheet({ rooms, counts, close }: { rooms: TriageRoom[]; counts: TriageCounts; close: () => void }) {
  useMobileBack(close);
  const sorting = counts.sorting.length > 0;
  useEffect(() => {
    if (!sorting) return;
    const id = setInterval(() => void pollTriage(rooms), POLL_MS);
    return () => clearInterval(id);
    // The poll takes the rooms at each tick through the state; only the sorting flag starts or stops it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sorting]);
  const away = isAway();
  const error = triageState().error;
  const open = (item: TriageItem) => {
    close();
    location.hash = chatRoute(item.room_id, item.refs?.[0]);
  };
  const model = counts.items[0]?.model;
  return (
    <Modal title={t("AI 分拣", "AI triage")} onClose={close} width={560}>
      <div data-triage-sheet>
        <div style={{ fontSize: 12, color: "var(--ink-3)", marginBottom: 12 }}>
          {away && <>{t("你离开了 {time}", "You were away {time}", { time: awayText() })}{t("，", " · ")}</>}
          {t("{rooms} 个会话、{n} 条未读", "{rooms} chats, {n} unread", { rooms: rooms.length, n: counts.total })}
          {sorting && <> · {t("还在整理 {n} 个", "{n} still sorting", { n: counts.sorting.length })}</>}
        </div>
        {!rooms.length && <div style={{ textAlign: "center", padding: 24 }}>{t("没有未读了", "All caught up")} 🎉</div>}
        {error && !counts.items.length && <div className="triage-sheet-error">{error}</div>}
        {BUCKETS.map((b) => <Bucket key={b.bucket} spec={b} items={counts.items.filter((i) => i.bucket === b.bucket)} open={open} />)}
        {sorting && <div className="triage-sheet-hint">{t("还有 {n} 个会话在整理…", "{n} more chats being sorted…", { n: counts.sorting.length })}</div>}
        {rooms.length > 0 && !counts.items.length && !error && [0, 1, 2].map((i) => <div key={i} className="skeleton" style={{ height: 44, marginBottom: 8 }} />)}
        {model && (
          <div style={{ marginTop: 12, fontSize: 11, color: "var(--ink-3)" }}>
            {t("由 {model} 分拣 · 仅你可见 · 分错了点进去看原文即可，不影响已读状态", "Sorted by {model} · Only you can see this · If something’s misplaced, open it to see the original; read status isn’t affected", { model })}
          </div>
        )}
      </div>
    </Modal>
  );
}

function Bucket({ spec, items, open }: { spec: (typeof BUCKETS)[number]; items: TriageItem[]; open: (item: TriageItem) => void }) {
  const [busy, setBusy] = useState(false);
  if (!items.length) return null;
  const readable = spec.bucket !== "act";
  const markAll = () => {
    setBusy(true);
    markRead(items.map((i) => i.room_id));
    setTimeout(() => setBusy(false), 0);
  };
  return (
    <section data-bucket={spec.bucket} style={{ marginBottom: 14 }}>
      <div style={{ display: "flex", alignItems: "baseline", gap: 6, marginBottom: 6 }}>
        <span style={{ fontWeight: 600, color: spec.color }}>{spec.title()} · {items.length}</span>
        <span style={{ flex: 1, fontSize: 11, color: "var(--ink-3)" }}>{spec.hint()}</span>
        {spec.bucket === "skip" && (
          <button type="button" className="link-button" disabled={busy} onClick={markAll}>{busy ? t("处理中…", "Working…") : t("全部标为已读", "Mark all as read")}</button>
        )}
      </div>
      {items.map((item) => <Row key={item.room_id} item={item} readable={readable} open={open} />)}
    </section>
  );
}

function Row({ item, readable, open }: { item: TriageItem; readable: boolean; open: (item: TriageItem) => void }) {
  const s = storeOf().summary(item.room_id);
  const name = item.room_name || s?.title || item.room_id;
  return (
    <div data-triage-row={item.room_id} className="hover-row" style={{ display: "flex", alignItems: "center", gap: 10, padding: "8px 6px", borderRadius: 8 }}>
      <button type="button" onClick={() => open(item)} className="triage-row-open">
        <Avatar id={s?.peer ?? item.room_id} name={name} size={36} group={!s?.peer} mxc={s?.avatarMxc} />
        <span style={{ flex: 1, minWidth: 0 }}>
          <span style={{ display: "flex", gap: 6, alignItems: "center", fontSize: 13 }}>
            <span style={{ fontWeight: 600, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{name}</span>
            {item.reason && <span className="row-hint">{item.reason}</span>}
            <span style={{ flex: "none", fontSize: 11, color: "var(--ink-3)" }}>{t("{n} 条未读", "{n} unread", { n: item.unread ?? 0 })}</span>
          </span>
          {item.summary && <span className="ai-triage-line">{item.summary}</span>}
        </span>
      </button>
      {readable && <button type="button" className="link-button" title={t("标为已读", "Mark as read")} onClick={() => markRead([item.room_id])}>{t("已读", "Read")}</button>}
    </div>
  );
}
