// Transcripts of voice messages for this session, per account and event: one request per event at
// a time, the text kept until the user hides it, a failure kept as its text until asked again.
// A recogniser that reads English only cannot tell whether the speech was English: its words are
// a guess, so they are not kept as the text.
import { useSyncExternalStore } from "react";
import { assistErrorText, assistFetch } from "../../ai/AssistApi";
import { myId } from "../../core/sessions";

export type Transcript = { state: "busy" } | { state: "done"; text: string; englishOnly?: true } | { state: "error"; error: string };

const entries = new Map<string, Transcript>();
const listeners = new Set<() => void>();

const keyOf = (eventId: string, account = myId()) => `${account}\n${eventId}`;

function put(key: string, entry: Transcript | undefined): void {
  if (entry) entries.set(key, entry);
  else entries.delete(key);
  listeners.forEach((l) => l());
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

export function transcriptOf(eventId: string): Transcript | undefined {
  return entries.get(keyOf(eventId));
}

export function useTranscript(eventId: string): Transcript | undefined {
  return useSyncExternalStore(subscribe, () => transcriptOf(eventId));
}

/** Asks for the text unless it is known or on its way; the answer lands under the account that asked. */
export function transcribe(roomId: string, eventId: string): void {
  const key = keyOf(eventId);
  const entry = entries.get(key);
  if (entry?.state === "busy" || entry?.state === "done") return;
  put(key, { state: "busy" });
  assistFetch<{ text?: unknown; langs?: unknown }>("POST", "transcribe", { room_id: roomId, event_id: eventId }).then(
    (reply) => put(key, englishOnly(reply.langs) ? { state: "done", text: "", englishOnly: true } : { state: "done", text: typeof reply.text === "string" ? reply.text : "" }),
    (e: unknown) => put(key, { state: "error", error: assistErrorText(e) }),
  );
}

const englishOnly = (langs: unknown) => Array.isArray(langs) && langs.length === 1 && langs[0] === "en";

/** Hides the text and forgets it; the next ask goes to the service again. */
export function hideTranscript(eventId: string): void {
  const key = keyOf(eventId);
  if (entries.get(key)?.state === "done") put(key, undefined);
}
