// The notice that a scheduled message of mine went out: one per message, only for what was sent
// lately, and bound to the signed-in client once.
import { RoomEvent, type MatrixClient, type MatrixEvent, type Room } from "matrix-js-sdk";
import { t } from "./i18n";
import { roomTitle } from "../core/conversations";
import { summary } from "../core/messageOps";
import { showNotification } from "./platform";
import { chatRoute } from "./route";

export const SCHEDULED_KEY = "com.dovrask.scheduled";
const announced = new Set<string>();
let notifierClient: MatrixClient | null = null;
let stopNotifier: (() => void) | null = null;

export interface SentEvent {
  id: string;
  sender: string;
  ts: number;
  scheduled: boolean;
}

/** A scheduled message of mine that went out lately, and was not announced before. */
export function shouldAnnounce(ev: SentEvent, me: string, installedAt: number, now: number, seen: ReadonlySet<string>): boolean {
  if (!ev.scheduled || ev.sender !== me || !ev.id || seen.has(ev.id)) return false;
  return ev.ts >= installedAt - 60_000 && ev.ts >= now - 300_000;
}

export function installScheduledNotifier(client: MatrixClient, now: () => number = Date.now): () => void {
  const installedAt = now();
  const me = client.getUserId() ?? "";
  const onTimeline = (event: MatrixEvent, room: Room | undefined, toStart: boolean | undefined, removed: boolean) => {
    if (toStart || removed || !room) return;
    const sent: SentEvent = { id: event.getId() ?? "", sender: event.getSender() ?? "", ts: event.getTs(), scheduled: SCHEDULED_KEY in event.getContent() };
    if (!shouldAnnounce(sent, me, installedAt, now(), announced)) return;
    announced.add(sent.id);
    const roomId = room.roomId;
    void showNotification(
      t("你预约的消息已发给 {name}", "Your scheduled message was sent to {name}", { name: roomTitle(room) }),
      summary(event).slice(0, 120),
      () => {
        window.location.hash = chatRoute(roomId, sent.id);
      },
      { kind: "scheduled", roomId, eventId: sent.id },
    );
  };
  client.on(RoomEvent.Timeline, onTimeline);
  return () => client.off(RoomEvent.Timeline, onTimeline);
}

export function ensureScheduledNotifier(client: MatrixClient): void {
  if (notifierClient === client) return;
  stopNotifier?.();
  notifierClient = client;
  stopNotifier = installScheduledNotifier(client);
}
