// Voice recordings whose upload or send failed, kept per account and room until they are sent or
// discarded: leaving the room takes the composer away, never the recording.
import { useSyncExternalStore } from "react";
import { myId } from "../../core/sessions";
import type { Recording } from "./voiceRecording";

export interface KeptVoice {
  recording: Recording;
  replyTo?: string;
}

const kept = new Map<string, KeptVoice>();
const listeners = new Set<() => void>();
const keyOf = (roomId: string) => myId() + "\n" + roomId;

export function keptVoice(roomId: string): KeptVoice | undefined {
  return kept.get(keyOf(roomId));
}

/** Keeps the room's failed recording, or with null lets it go (sent or discarded). */
export function keepVoice(roomId: string, voice: KeptVoice | null): void {
  const key = keyOf(roomId);
  if (voice) kept.set(key, voice);
  else if (!kept.delete(key)) return;
  for (const l of [...listeners]) l();
}

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => listeners.delete(listener);
};

export function useKeptVoice(roomId: string): KeptVoice | undefined {
  return useSyncExternalStore(subscribe, () => keptVoice(roomId));
}
