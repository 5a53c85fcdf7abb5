// Message translation: the user's preferences in account data, the per-message translation states
// and the queue that batches requests to the assistant. Views read the states through the version.
import { useSyncExternalStore } from "react";
import { ClientEvent, type MatrixEvent } from "matrix-js-sdk";
import { displayContent, isRecalled, sendStatus } from "../core/messageOps";
import { getClient, myId } from "../core/sessions";
import { LANGS, t } from "../shell/i18n";
import { assistConfig, assistErrorText, CONFIG_TTL_MS, featureOn, translate } from "./AssistApi";
import { guessLanguage } from "./LanguageDetector";

export const ASSIST_DATA_TYPE = "com.dovrask.assist";
export const FLUSH_MS = 150;
export const CHUNK_SIZE = 15;

// The interface languages except traditional Chinese, in their order, and Arabic.
export const TRANSLATE_LANGS: ReadonlyArray<{ code: string; name: string }> = [
  ...LANGS.filter((l) => l.code !== "zh-Hant"),
  { code: "ar", name: "العربية" },
];

/** The language's own name, or the code when it is not one of ours. */
export function langName(code: string): string {
  return TRANSLATE_LANGS.find((l) => l.code === code)?.name ?? code;
}

// ---- preferences -------------------------------------------------------------------

export interface AssistData {
  lang?: string;
  auto_rooms: string[];
  [key: string]: unknown;
}

export function readAssistData(): AssistData {
  let content: Record<string, unknown> | undefined;
  try {
    content = getClient().getAccountData(ASSIST_DATA_TYPE as never)?.getContent();
  } catch {
    return { auto_rooms: [] };
  }
  const data = { auto_rooms: [], ...content } as AssistData;
  if (!Array.isArray(data.auto_rooms)) data.auto_rooms = [];
  return data;
}

/** Writes the whole current content with the patch over it, so keys other devices added survive. */
export async function writeAssistData(patch: Partial<AssistData>): Promise<void> {
  await getClient().setAccountData(ASSIST_DATA_TYPE as never, { ...readAssistData(), ...patch } as never);
}

export function hasExplicitLang(): boolean {
  const lang = readAssistData().lang;
  return typeof lang === "string" && lang !== "";
}

export function targetLang(browserLang: string = globalThis.navigator?.language ?? ""): string {
  const lang = readAssistData().lang;
  if (typeof lang === "string" && lang) return lang;
  const two = browserLang.slice(0, 2).toLowerCase();
  return TRANSLATE_LANGS.some((l) => l.code === two) ? two : "zh";
}

export function isAutoRoom(roomId: string): boolean {
  return readAssistData().auto_rooms.includes(roomId);
}

export function setAutoRoom(roomId: string, on: boolean): Promise<void> {
  const rooms = readAssistData().auto_rooms.filter((id) => id !== roomId);
  if (on) rooms.push(roomId);
  return writeAssistData({ auto_rooms: rooms });
}

// ---- store ---------------------------------------------------------------------------

export interface TranslationState {
  state: "loading" | "done" | "error";
  text?: string;
  same?: boolean;
  model?: string;
  error?: string;
  open: boolean;
}

const states = new Map<string, TranslationState>();
const listeners = new Set<() => void>();
let version = 0;

export function notifyTranslationChanged(): void {
  version++;
  for (const l of listeners) l();
}

function subscribeStore(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useTranslationVersion(): number {
  ensureFeature();
  return useSyncExternalStore(subscribeStore, () => version);
}

// The feature flag and the account-data listener belong to one account; a switch starts both afresh.
let feature = { owner: null as string | null, on: false, askedAt: -Infinity, stop: () => {} };

function ensureFeature(): void {
  const owner = myId();
  if (feature.owner !== owner) {
    feature.stop();
    feature = { owner, on: false, askedAt: -Infinity, stop: () => {} };
    try {
      const client = getClient();
      const onData = (event: MatrixEvent) => event.getType() === ASSIST_DATA_TYPE && notifyTranslationChanged();
      client.on(ClientEvent.AccountData, onData);
      feature.stop = () => void client.off(ClientEvent.AccountData, onData);
    } catch {
      // not signed in: nothing to listen to
    }
  }
  // A failed configuration read counts as off only for its minute; the next use asks again.
  const now = Date.now();
  if (now - feature.askedAt <= CONFIG_TTL_MS) return;
  feature.askedAt = now;
  const mine = feature;
  void assistConfig().then((config) => {
    const on = featureOn(config, "translate");
    if (feature !== mine || mine.on === on) return;
    mine.on = on;
    notifyTranslationChanged();
  });
}

export function translationOn(): boolean {
  ensureFeature();
  return feature.on;
}

/** The text a message can be translated from: sent, not recalled, a text kind, not blank. */
export function translatableText(event: MatrixEvent): string | null {
  if (event.getType() !== "m.room.message" || event.isRedacted() || isRecalled(event) || sendStatus(event) !== "sent") return null;
  const content = displayContent(event);
  if (content.msgtype !== "m.text" && content.msgtype !== "m.notice" && content.msgtype !== "m.emote") return null;
  const body = typeof content.body === "string" ? content.body.trim() : "";
  return body || null;
}

// FNV-1a over the whole text: an edit that keeps the length and the start still gets a new key.
function textHash(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193);
  }
  return (h >>> 0).toString(36);
}

export function translationKey(eventId: string, target: string, text: string): string {
  return `${eventId}|${target}|${text.length}|${textHash(text)}`;
}

export function stateOf(key: string): TranslationState | undefined {
  return states.get(key);
}

function keyFor(event: MatrixEvent): { key: string; text: string } | null {
  const text = translatableText(event);
  return text === null ? null : { key: translationKey(event.getId()!, targetLang(), text), text };
}

export function canTranslate(event: MatrixEvent): boolean {
  return translationOn() && translatableText(event) !== null;
}

export function isTranslationOpen(event: MatrixEvent): boolean {
  const k = keyFor(event);
  const s = k && states.get(k.key);
  return !!s && s.state === "done" && s.open;
}

// ---- queue ---------------------------------------------------------------------------

interface Waiting {
  eventId: string;
  text: string;
  key: string;
}

const queue = new Map<string, Waiting[]>();
let flushTimer: ReturnType<typeof setTimeout> | null = null;

export function requestTranslation(roomId: string, event: MatrixEvent): void {
  const k = keyFor(event);
  if (!k) return;
  const s = states.get(k.key);
  if (s?.state === "loading" || s?.state === "done") return;
  states.set(k.key, { state: "loading", open: true });
  notifyTranslationChanged();
  const list = queue.get(roomId) ?? [];
  list.push({ eventId: event.getId()!, text: k.text, key: k.key });
  queue.set(roomId, list);
  flushTimer ??= setTimeout(flush, FLUSH_MS);
}

function flush(): void {
  flushTimer = null;
  const target = targetLang();
  const rooms = [...queue];
  queue.clear();
  for (const [roomId, list] of rooms) {
    for (let i = 0; i < list.length; i += CHUNK_SIZE) void sendChunk(roomId, list.slice(i, i + CHUNK_SIZE), target);
  }
}

async function sendChunk(roomId: string, chunk: Waiting[], target: string): Promise<void> {
  const openOf = (key: string) => states.get(key)?.open ?? true;
  try {
    const reply = await translate(roomId, chunk.map((w) => ({ event_id: w.eventId, text: w.text })), target);
    for (const w of chunk) {
      const r = reply.results?.[w.eventId];
      if (r && typeof r === "object") {
        const model = (typeof r.model === "string" && r.model) || reply.model?.label || undefined;
        states.set(w.key, { state: "done", text: typeof r.text === "string" ? r.text : "", same: r.same === true, model, open: openOf(w.key) });
      } else {
        states.set(w.key, { state: "error", error: t("没有返回译文", "No translation returned"), open: openOf(w.key) });
      }
    }
  } catch (e) {
    const error = assistErrorText(e);
    for (const w of chunk) states.set(w.key, { state: "error", error, open: openOf(w.key) });
  }
  notifyTranslationChanged();
}

/** A done translation opens or closes; none or a failed one is asked for; a loading one is left alone. */
export function toggleTranslation(roomId: string, event: MatrixEvent): void {
  const k = keyFor(event);
  if (!k) return;
  const s = states.get(k.key);
  if (s?.state === "loading") return;
  if (s?.state === "done") {
    states.set(k.key, { ...s, open: !s.open });
    notifyTranslationChanged();
    return;
  }
  states.delete(k.key);
  requestTranslation(roomId, event);
}

export function setTranslationOpen(event: MatrixEvent, open: boolean): void {
  const k = keyFor(event);
  const s = k && states.get(k.key);
  if (!k || !s || s.state !== "done") return;
  states.set(k.key, { ...s, open });
  notifyTranslationChanged();
}

/** Forgets a failed state so the message can be asked for again (the block's Retry). */
export function retryTranslation(roomId: string, event: MatrixEvent): void {
  const k = keyFor(event);
  if (k && states.get(k.key)?.state === "error") states.delete(k.key);
  requestTranslation(roomId, event);
}

/** The guess when it names a language other than the target, for messages of other people; else null. */
export function foreignLanguage(event: MatrixEvent, text: string, me: string): string | null {
  if (event.getSender() === me) return null;
  const guess = guessLanguage(text);
  return guess && guess !== targetLang() ? guess : null;
}
