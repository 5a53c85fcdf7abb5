// A room's whole member list, fetched only when a view needs it (the group panel, mentions, the
// partner banner, who read a message). The library's own loader puts every member into the room in
// one task, half a second at 5,000 members; this one hands them over in slices, with the page
// getting a turn between them, and marks the list loaded as the library does.
import { useEffect, useState } from "react";
import type { MatrixEvent, Room, RoomState } from "matrix-js-sdk";
import { yieldToPage } from "./yieldToPage";

export const MEMBERS_SLICE_MS = 8;

const loading = new WeakMap<Room, Promise<void>>();

// The library's own step for one member fetched on the side: it never replaces a member that sync
// brought, and keeps the member marked as fetched.
const addMember = (state: RoomState, event: MatrixEvent) =>
  (state as unknown as { setOutOfBandMember(e: MatrixEvent): void }).setOutOfBandMember(event);

/** Resolves once the room holds every member; asked of the homeserver once per room. */
export function loadAllMembers(room: Room, sliceMs = MEMBERS_SLICE_MS, pause: () => Promise<void> = yieldToPage): Promise<void> {
  if (room.membersLoaded()) return Promise.resolve();
  let load = loading.get(room);
  if (!load) {
    load = fetchMembers(room, sliceMs, pause).catch((err: unknown) => {
      loading.delete(room);
      throw err;
    });
    loading.set(room, load);
  }
  return load;
}

async function fetchMembers(room: Room, sliceMs: number, pause: () => Promise<void>): Promise<void> {
  const state = room.currentState;
  // From here a membership that sync brings wins over the fetched one.
  state.markOutOfBandMembersStarted();
  try {
    const { chunk } = await room.client.members(room.roomId, undefined, "leave");
    const toEvent = room.client.getEventMapper();
    let sliceStart = performance.now();
    for (const raw of chunk) {
      if (performance.now() - sliceStart >= sliceMs) {
        await pause();
        sliceStart = performance.now();
      }
      addMember(state, toEvent(raw));
    }
    // Marks the list loaded and tells the views once.
    state.setOutOfBandMembers([]);
  } catch (err) {
    state.markOutOfBandMembersFailed();
    throw err;
  }
}

/** Loads the room's whole member list while `wanted`; the number returned moves once it is in. */
export function useAllMembers(room: Room, wanted = true): number {
  const [loaded, setLoaded] = useState(0);
  useEffect(() => {
    if (!wanted || room.membersLoaded()) return;
    let live = true;
    loadAllMembers(room).then(() => live && setLoaded((n) => n + 1)).catch(() => undefined);
    return () => {
      live = false;
    };
  }, [room, wanted]);
  return loaded;
}
