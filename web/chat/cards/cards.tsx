// Interactive cards in chat: polls and small forms the servers or AI agents post, with the answers
// kept by the gateway's card service. The workplace bots' approval cards are in ApprovalCard.tsx.
import { useCallback, useEffect, useState, type CSSProperties, type ReactNode } from "react";
import { RoomEvent, type MatrixEvent, type Room } from "matrix-js-sdk";
import { apiBase } from "../../core/index";
import { authFetch, gatewayReply } from "../../core/gateway";
import { cardSummaryText, isCardMessage } from "../../core/messageOps";
import { userName } from "../../core/people";
import { lang, locale, t } from "../../shell/i18n";
import { Avatar, Button, Tag, errorText, fieldStyle, toast } from "../../shell/ui";
import { useLatest } from "../../shell/useLatest";
import "../chat.css";

export { cardSummaryText, isCardMessage };

export const CARD_TYPE = "com.dovrask.card";
export const CARD_RESPONSE = "com.dovrask.card.response";
export const CARD_UPDATE = "com.dovrask.card.update";
export const DEADLINE_GRACE_MS = 1_500;
export const MAX_TIMER_MS = 2 ** 31 - 1;
export const SENDER_SHOWN = 5;
export const UNANSWERED_SHOWN = 20;

export interface CardField {
  id: string;
  label: string;
  type: string;
  required?: boolean;
  placeholder?: string;
  options?: string[];
}

export interface CardDef {
  id: string;
  title: string;
  description?: string;
  options: Array<{ id: string; label: string }>;
  multi?: boolean;
  fields: CardField[];
  anonymous?: boolean;
  deadline?: number;
}

export interface CardAnswer {
  choices: string[];
  fields: Record<string, string>;
  edits?: number;
}

export interface CardState {
  event_id: string;
  closed: boolean;
  closed_by_sender: boolean;
  is_sender: boolean;
  is_recipient: boolean;
  responded: number;
  total: number;
  counts: Record<string, number>;
  mine?: CardAnswer | null;
  people?: Array<{ user: string; responded: boolean; ts?: number; choices?: string[]; fields?: Record<string, string>; edits?: number }>;
}

// ---- reading messages ------------------------------------------------------------

export function cardOf(event: MatrixEvent): CardDef | null {
  if (!isCardMessage(event)) return null;
  const raw = event.getContent()[CARD_TYPE] as Partial<CardDef>;
  return {
    ...raw,
    id: String(raw.id ?? ""),
    title: String(raw.title ?? ""),
    options: Array.isArray(raw.options) ? raw.options.filter((o) => o && typeof o.id === "string") : [],
    fields: Array.isArray(raw.fields) ? raw.fields.filter((f) => f && typeof f.id === "string") : [],
  };
}

export function cardTargetId(event: MatrixEvent): string | null {
  const type = event.getType();
  if (type !== CARD_RESPONSE && type !== CARD_UPDATE) return null;
  const rel = event.getContent()["m.relates_to"] as { event_id?: unknown } | undefined;
  return typeof rel?.event_id === "string" ? rel.event_id : null;
}

// ---- the card service --------------------------------------------------------------

export async function cardsRequest<T = Record<string, unknown>>(path: string, init: RequestInit = {}): Promise<T> {
  return gatewayReply<T>(await authFetch(`${apiBase}/_dovrask/cards/${path}`, { ...init, headers: { "content-type": "application/json" } }));
}

const cardPath = (roomId: string, eventId: string) => encodeURIComponent(roomId) + "/" + encodeURIComponent(eventId);
export const getCard = (roomId: string, eventId: string) => cardsRequest<CardState>(cardPath(roomId, eventId));
export const respondCard = (roomId: string, eventId: string, answer: { choices: string[]; fields: Record<string, string> }) =>
  cardsRequest<CardState>(cardPath(roomId, eventId) + "/respond", { method: "POST", body: JSON.stringify(answer) });
export const closeCard = (roomId: string, eventId: string) => cardsRequest<CardState>(cardPath(roomId, eventId) + "/close", { method: "POST", body: "{}" });

const pad = (n: number) => String(n).padStart(2, "0");

export function formatDue(time: number, now = Date.now()): string {
  const d = new Date(time);
  const hm = `${pad(d.getHours())}:${pad(d.getMinutes())}`;
  const today = new Date(now);
  const dayStart = (x: Date) => new Date(x.getFullYear(), x.getMonth(), x.getDate()).getTime();
  const days = Math.round((dayStart(d) - dayStart(today)) / 86_400_000);
  if (days === 0) return t("今天 {time}", "Today {time}", { time: hm });
  if (days === 1) return t("明天 {time}", "Tomorrow {time}", { time: hm });
  if (lang === "zh" || lang === "zh-Hant") return `${d.getMonth() + 1}月${d.getDate()}日 ${hm}`;
  return new Intl.DateTimeFormat(locale, { month: "short", day: "numeric" }).format(d) + " " + hm;
}

export function useCardState(room: Room, eventId: string | undefined, deadline?: number) {
  const real = !!eventId && eventId.startsWith("$");
  // Replies can come back out of order (an answer's own reply before a reload asked earlier):
  // only the latest one counts, so a stale copy never brings back a form already submitted.
  const card = useLatest(() => getCard(room.roomId, eventId!), [room, eventId], { enabled: real });
  const { reload: load } = card;
  const reload = useCallback(() => {
    if (real) void load();
  }, [real, load]);
  useEffect(() => {
    if (!real) return;
    const onEvent = (ev: MatrixEvent, _room: Room | undefined, toStart: boolean | undefined, _removed: boolean, data: { liveEvent?: boolean }) => {
      if (!toStart && data?.liveEvent !== false && cardTargetId(ev) === eventId) reload();
    };
    room.on(RoomEvent.Timeline, onEvent);
    return () => void room.off(RoomEvent.Timeline, onEvent);
  }, [room, eventId, real, reload]);
  useEffect(() => {
    if (!real || typeof deadline !== "number") return;
    const delay = deadline - Date.now();
    if (delay <= 0 || delay + DEADLINE_GRACE_MS >= MAX_TIMER_MS) return;
    const timer = setTimeout(reload, delay + DEADLINE_GRACE_MS);
    return () => clearTimeout(timer);
  }, [real, deadline, reload]);
  const error = card.error === null ? "" : (card.error instanceof Error && card.error.message) || t("加载失败", "Couldn’t load");
  return { state: card.data, setState: card.set, error, reload, sending: !real };
}

// ---- interactive card ------------------------------------------------------------------

function kindText(def: CardDef): string {
  if (def.options.length === 0) return t("填写", "Form");
  return def.multi ? t("多选", "Multiple choice") : t("单选", "Single choice");
}

export function answerSummary(def: CardDef, answer: { choices?: string[]; fields?: Record<string, string> }): string {
  const parts: string[] = [];
  const labels = def.options.filter((o) => answer.choices?.includes(o.id)).map((o) => o.label);
  if (labels.length) parts.push(labels.join("、"));
  for (const f of def.fields) {
    const v = answer.fields?.[f.id];
    if (v) parts.push(f.label + "：" + v);
  }
  return parts.join(" · ");
}

function Tally({ def, state }: { def: CardDef; state: CardState }) {
  const base = Math.max(1, state.responded);
  return (
    <div data-card-tally style={{ display: "flex", flexDirection: "column", gap: 6, margin: "6px 0" }}>
      {def.options.map((o) => {
        const n = state.counts?.[o.id] ?? 0;
        const mine = state.mine?.choices?.includes(o.id);
        return (
          <div key={o.id} data-option={o.id} style={{ fontSize: 13 }}>
            <div style={{ display: "flex", justifyContent: "space-between", gap: 8 }}>
              <span>{mine ? "✓ " : ""}{o.label}</span>
              <span style={{ color: "var(--ink-3)" }}>{t("{n} 人", "{n} members", { n })}</span>
            </div>
            <div style={{ height: 4, borderRadius: 2, background: "var(--line)" }}>
              <div style={{ width: `${(n / base) * 100}%`, height: "100%", borderRadius: 2, background: "var(--brand)" }} />
            </div>
          </div>
        );
      })}
    </div>
  );
}

function SenderSummary({ def, state, room, onClose }: { def: CardDef; state: CardState; room: Room; onClose: (() => Promise<void>) | null }) {
  const [all, setAll] = useState(false);
  const [busy, setBusy] = useState(false);
  const pct = state.total > 0 ? Math.round((state.responded / state.total) * 100) : 0;
  const people = state.people ?? [];
  const answered = people.filter((p) => p.responded).sort((a, b) => (b.ts ?? 0) - (a.ts ?? 0));
  const waiting = people.filter((p) => !p.responded).map((p) => userName(p.user, room));
  const shown = all ? answered : answered.slice(0, SENDER_SHOWN);
  return (
    <div data-card-sender>
      <div style={{ fontSize: 13, display: "flex", justifyContent: "space-between" }}>
        <span>{t("已回", "Responded")} {state.responded}/{state.total}</span>
        <span>{pct}%</span>
      </div>
      <div style={{ height: 4, borderRadius: 2, background: "var(--line)", margin: "4px 0 8px" }}>
        <div style={{ width: `${pct}%`, height: "100%", borderRadius: 2, background: "var(--brand)" }} />
      </div>
      {def.options.length > 0 && <Tally def={def} state={state} />}
      {shown.map((p) => (
        <div key={p.user} style={{ display: "flex", alignItems: "center", gap: 6, fontSize: 12, padding: "2px 0" }}>
          <Avatar id={p.user} name={userName(p.user, room)} size={18} />
          <span>{userName(p.user, room)}</span>
          {def.anonymous ? (
            <span style={{ color: "var(--ink-3)" }}>{t("· 已回复", "· Responded")}</span>
          ) : (
            <span style={{ color: "var(--ink-2)" }}>{answerSummary(def, p) || "—"}{(p.edits ?? 0) > 0 ? t("（改过）", " (edited)") : ""}</span>
          )}
        </div>
      ))}
      {answered.length > SENDER_SHOWN && (
        <button type="button" className="link-button" style={{ fontSize: 12 }} onClick={() => setAll(!all)}>
          {all ? t("收起", "Show less") : t("展开全部 {n} 人", "Show all {n}", { n: answered.length })}
        </button>
      )}
      {waiting.length > 0 && (
        <div style={{ fontSize: 12, color: "var(--ink-3)", marginTop: 4 }}>
          {t("未回 {n}：", "Not responded {n}: ", { n: waiting.length })}
          {waiting.slice(0, UNANSWERED_SHOWN).join(t("、", ", "))}
          {waiting.length > UNANSWERED_SHOWN && t(" 等 {n} 人", " and others ({n} total)", { n: waiting.length })}
        </div>
      )}
      {def.anonymous && <div className="sender-summary-note">{t("匿名卡片：只统计人数和谁已回复，看不到各人的选择", "Anonymous card: shows counts and who responded, but not individual choices")}</div>}
      {onClose && (
        <Button size="sm" style={{ marginTop: 8 }} disabled={busy} onClick={() => { setBusy(true); onClose().catch((err: unknown) => toast(errorText(err) || t("结束收集失败", "Couldn’t close responses"), "err")).finally(() => setBusy(false)); }}>
          {busy ? t("处理中…", "Working…") : t("结束收集", "Close responses")}
        </Button>
      )}
    </div>
  );
}

export function validateAnswer(def: CardDef, choices: string[], fields: Record<string, string>): string {
  if (def.options.length > 0 && choices.length === 0) return t("请选择一项", "Choose one");
  for (const f of def.fields) {
    if (f.required && !(fields[f.id] ?? "").trim()) return t("请填写「{label}」", "Please fill in “{label}”", { label: f.label });
  }
  return "";
}

export function trimmedFields(fields: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(fields)) if (v.trim()) out[k] = v.trim();
  return out;
}

function FieldInput({ field, value, onChange }: { field: CardField; value: string; onChange: (v: string) => void }) {
  const placeholder = field.placeholder || (field.required ? undefined : t("选填", "Optional"));
  const common = { "aria-label": field.label, value, onChange: (e: { target: { value: string } }) => onChange(e.target.value), style: fieldStyle };
  if (field.type === "textarea") return <textarea {...common} rows={2} maxLength={2000} placeholder={field.placeholder || t("选填", "Optional")} />;
  if (field.type === "select") {
    return (
      <select {...common}>
        <option value="">{t("请选择", "Select")}</option>
        {(field.options ?? []).map((o) => <option key={o} value={o}>{o}</option>)}
      </select>
    );
  }
  if (field.type === "number") return <input {...common} type="text" inputMode="decimal" maxLength={500} placeholder={placeholder} />;
  if (field.type === "date") return <input {...common} type="date" maxLength={500} placeholder={placeholder} />;
  return <input {...common} type="text" maxLength={500} placeholder={placeholder} />;
}

function CardForm({ def, mine, changing, onSubmit, onCancel }: { def: CardDef; mine: CardAnswer | null | undefined; changing: boolean; onSubmit: (a: { choices: string[]; fields: Record<string, string> }) => Promise<void>; onCancel: () => void }) {
  const [choices, setChoices] = useState<string[]>(mine?.choices ?? []);
  const [fields, setFields] = useState<Record<string, string>>(() => Object.fromEntries(Object.entries(mine?.fields ?? {}).map(([k, v]) => [k, String(v)])));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const tapToSubmit = !def.multi && def.options.length > 0 && def.fields.length === 0;
  const submit = (picked = choices) => {
    const problem = validateAnswer(def, picked, fields);
    if (problem) return setError(problem);
    setBusy(true);
    setError("");
    onSubmit({ choices: picked, fields: trimmedFields(fields) }).catch((err: unknown) => {
      setError((err instanceof Error && err.message) || t("提交失败", "Couldn’t submit"));
      setBusy(false);
    });
  };
  const pick = (id: string, on: boolean) => {
    const next = def.multi ? (on ? [...choices, id] : choices.filter((c) => c !== id)) : [id];
    setChoices(next);
    if (tapToSubmit && on) submit(next);
  };
  return (
    <div data-card-form style={{ display: "flex", flexDirection: "column", gap: 6, marginTop: 6 }}>
      {def.options.map((o) => (
        <label key={o.id} style={{ display: "flex", alignItems: "center", gap: 6, fontSize: 14, cursor: "pointer" }}>
          <input type={def.multi ? "checkbox" : "radio"} name={"card-" + def.id} disabled={busy} checked={choices.includes(o.id)} onChange={(e) => pick(o.id, e.target.checked)} />
          {o.label}
        </label>
      ))}
      {def.fields.map((f) => (
        <label key={f.id} style={{ display: "flex", flexDirection: "column", gap: 2, fontSize: 13 }}>
          <span>{f.label}{f.required ? " *" : ""}</span>
          <FieldInput field={f} value={fields[f.id] ?? ""} onChange={(v) => setFields({ ...fields, [f.id]: v })} />
        </label>
      ))}
      {tapToSubmit && !changing && <div style={{ fontSize: 12, color: "var(--ink-3)" }}>{t("点选即提交，截止前可修改", "Tap to submit; you can change it before the deadline")}</div>}
      {error && <div role="alert" style={{ fontSize: 12, color: "var(--danger)" }}>{error}</div>}
      <div style={{ display: "flex", gap: 8 }}>
        {changing && <Button size="sm" onClick={onCancel}>{t("取消", "Cancel")}</Button>}
        {!tapToSubmit && (
          <Button size="sm" kind="primary" disabled={busy} onClick={() => submit()}>
            {busy ? t("提交中…", "Submitting…") : mine ? t("更新", "Update") : t("提交", "Submit")}
          </Button>
        )}
      </div>
    </div>
  );
}

function CardHeader({ def, chips }: { def: CardDef; chips: ReactNode }) {
  return (
    <div style={{ display: "flex", alignItems: "center", gap: 6, flexWrap: "wrap", fontSize: 12, color: "var(--ink-3)", marginBottom: 4 }}>
      <span aria-hidden>🗂</span>
      <span>{t("卡片", "Card")} · {kindText(def)}</span>
      {chips}
    </div>
  );
}

export function InteractiveCard({ event, room }: { event: MatrixEvent; room: Room }) {
  const def = cardOf(event)!;
  const { state, setState, error, reload, sending } = useCardState(room, event.getId(), def.deadline);
  const [changing, setChanging] = useState(false);
  const now = Date.now();
  const closed = state ? state.closed : typeof def.deadline === "number" && def.deadline < now;
  let deadlineChip: ReactNode = null;
  if (closed && (state?.closed_by_sender || typeof def.deadline !== "number")) deadlineChip = <Tag tone="gray">{t("已结束收集", "Closed")}</Tag>;
  else if (closed) deadlineChip = <Tag tone="gray">{t("已截止", "Deadline passed")}</Tag>;
  else if (typeof def.deadline === "number") deadlineChip = <Tag tone="amber">{t("{time} 截止", "Due {time}", { time: formatDue(def.deadline, now) })}</Tag>;
  const id = event.getId() ?? "";
  let body: ReactNode;
  if (sending) body = <div style={{ fontSize: 13, color: "var(--ink-3)" }}>{t("发送中…", "Sending…")}</div>;
  else if (!state) {
    body = error
      ? <button type="button" className="link-button" onClick={reload}>{t("加载失败，点击重试", "Couldn’t load. Click to retry")}</button>
      : <div style={{ fontSize: 13, color: "var(--ink-3)" }}>…</div>;
  } else if (state.is_sender) {
    body = <SenderSummary def={def} state={state} room={room} onClose={closed ? null : () => closeCard(room.roomId, id).then(setState)} />;
  } else if (state.is_recipient && (!state.mine || changing) && !closed) {
    body = (
      <CardForm def={def} mine={state.mine} changing={changing} onCancel={() => setChanging(false)}
        onSubmit={(answer) => respondCard(room.roomId, id, answer).then((s) => { setState(s); setChanging(false); })} />
    );
  } else {
    body = (
      <div>
        {state.mine ? (
          <div style={{ fontSize: 13 }}>
            <div style={{ color: "var(--ok, #10b981)" }}>
              ✓ {t("你已提交", "You submitted")}{(state.mine.edits ?? 0) > 0 ? t("（改过）", " (edited)") : ""}
              {def.anonymous && <span style={{ color: "var(--ink-3)" }}> · {t("匿名，发起人看不到你的选择", "Anonymous: the sender can’t see your choice")}</span>}
            </div>
            <div style={{ color: "var(--ink-2)" }}>{answerSummary(def, state.mine)}</div>
          </div>
        ) : state.is_recipient && closed ? (
          <div style={{ fontSize: 13, color: "var(--ink-3)" }}>{t("你没有在截止前作答", "You didn’t respond before the deadline")}</div>
        ) : null}
        {def.options.length > 0 && <Tally def={def} state={state} />}
        <div style={{ fontSize: 12, color: "var(--ink-3)" }}>{t("{done}/{total} 人已回复", "{done}/{total} responded", { done: state.responded, total: state.total })}</div>
        {state.mine && !closed && <button type="button" className="link-button" style={{ fontSize: 12 }} onClick={() => setChanging(true)}>{t("修改", "Change")}</button>}
      </div>
    );
  }
  return (
    <div data-card={def.id} onClick={(e) => e.stopPropagation()} style={cardBox}>
      <CardHeader def={def} chips={<>{def.anonymous && <Tag tone="violet">{t("匿名", "Anonymous")}</Tag>}{deadlineChip}</>} />
      <div style={{ fontWeight: 600 }}>{def.title}</div>
      {def.description && <div style={{ fontSize: 13, color: "var(--ink-2)", whiteSpace: "pre-wrap" }}>{def.description}</div>}
      {body}
    </div>
  );
}

export function CardPreview({ def }: { def: CardDef }) {
  const bits = [kindText(def)];
  if (def.anonymous) bits.push(t("匿名", "Anonymous"));
  if (typeof def.deadline === "number") bits.push(t("{time} 截止", "Due {time}", { time: formatDue(def.deadline) }));
  return (
    <div data-card-preview style={cardBox}>
      <div style={{ fontSize: 12, color: "var(--ink-3)" }}>{t("交互卡片", "Interactive card")} {bits.join(" · ")}</div>
      <div style={{ fontWeight: 600 }}>{def.title}</div>
      {def.description && <div style={{ fontSize: 13, color: "var(--ink-2)" }}>{def.description}</div>}
      {def.options.length > 0 && <div style={{ display: "flex", flexWrap: "wrap", gap: 4, marginTop: 4 }}>{def.options.map((o) => <Tag key={o.id}>{o.label}</Tag>)}</div>}
      {def.fields.length > 0 && <div className="card-preview-fields">{t("填写：", "Fields: ")}{def.fields.map((f) => f.label + (f.required ? "*" : "")).join(t("、", ", "))}</div>}
    </div>
  );
}

export const cardBox: CSSProperties = { minWidth: 240, maxWidth: 420, display: "flex", flexDirection: "column", gap: 2 };
