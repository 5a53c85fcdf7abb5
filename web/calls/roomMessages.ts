// The LiveKit data messages both call surfaces read the same way: the payload's JSON, and what the
// call service's own "host" messages tell the user.
import { userIdFromIdentity } from "../core/CallCodec";
import { t } from "../shell/i18n";

/** The payload's JSON object; null for anything else. */
export function parseData(payload: Uint8Array): Record<string, unknown> | null {
  try {
    const parsed: unknown = JSON.parse(new TextDecoder().decode(payload));
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/**
 * What a "host" message of the call service says: its toast, and whether the meeting chime goes
 * with it. `nameOf` names a user by id; `removedName` is the name the message itself carries.
 */
export function hostNotice(data: Record<string, unknown>, nameOf: (userId: string, carried?: string) => string): { text: string; chime: boolean } | null {
  if (data.type === "muted") return { text: data.all ? t("主持人已将全员静音", "The host muted everyone") : t("主持人已将你静音", "The host muted you"), chime: false };
  if (data.type === "knock" && typeof data.name === "string") return { text: t("{name} 申请加入会议", "{name} asked to join the meeting", { name: data.name }), chime: true };
  if (data.type === "removed" && typeof data.user_id === "string") {
    // The removed one may have left the room before this message is read: the service names them.
    const name = nameOf(data.user_id, typeof data.name === "string" && data.name ? data.name : undefined);
    return { text: t("{name} 已被主持人移出会议", "The host removed {name} from the meeting", { name }), chime: false };
  }
  return null;
}

/** Whether the participant joined as a guest (by the meeting's link, let in by the host). */
export function isGuestParticipant(p: { metadata?: string }): boolean {
  try {
    return (JSON.parse(p.metadata || "{}") as { guest?: unknown }).guest === true;
  } catch {
    return false;
  }
}

/** Who gets the host role when the host `me` leaves: the one who joined first of the others, guests left out. */
export function earliestJoiner<P extends { identity: string; metadata?: string; joinedAt?: Date }>(remotes: Iterable<P>, me: string): P | null {
  const joined = (p: P) => p.joinedAt?.getTime() ?? Number.MAX_SAFE_INTEGER;
  const candidates = [...remotes].filter((p) => !isGuestParticipant(p) && userIdFromIdentity(p.identity) !== me);
  return candidates.sort((a, b) => joined(a) - joined(b))[0] ?? null;
}
