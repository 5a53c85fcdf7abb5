// The recorder in the composer, with its failures shown as the chat view's toasts.
import type { Room } from "matrix-js-sdk";
import { useChatRoom } from "../../shell/ctx";
import { HoldToTalk, RecordingPanel } from "./VoiceRecorder";

export function VoiceSlot({ kind, room, replyId, done }: { kind: "panel" | "hold"; room: Room; replyId?: string; done: (sent: boolean) => void }) {
  const chat = useChatRoom();
  const onError = (text: string) => chat?.toast(text);
  if (kind === "hold") return <HoldToTalk roomId={room.roomId} replyTo={replyId} onSent={() => done(true)} onError={onError} />;
  return <RecordingPanel roomId={room.roomId} replyTo={replyId} onSent={() => done(true)} onError={onError} onClose={() => done(false)} />;
}
