// Stand-in for the room header and chat view until that page lands; the layout loads it lazily.
import type { Room } from "matrix-js-sdk";
import { Pending } from "./Pending";

export default function ChatPane({ room, onBack }: { room: Room; eventId?: string; mobile: boolean; onBack?: () => void }) {
  return <Pending title={room.name} onBack={onBack} />;
}
