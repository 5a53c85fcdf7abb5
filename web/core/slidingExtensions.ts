// The homeserver answers the receipts and account-data extensions of a sliding-sync connection only
// for the rooms of that connection's own lists. The background connection asks for them too, and
// its data goes to the library's handlers on the first rows' connection, so the receipts and room
// account data of every room reach the client as over one connection, and once. To-device, the
// device keys and typing stay on the first rows' connection alone: the device's inbox is drained by
// one connection only.
import { Method, type MatrixClient, type ReceiptType, type Room } from "matrix-js-sdk";
import { ExtensionState, type Extension, type SlidingSync } from "matrix-js-sdk/lib/sliding-sync";

export const RECEIPTS = "receipts";
export const ACCOUNT_DATA = "account_data";
/** The extensions the background connection carries. */
export const BACKGROUND_EXTENSIONS: readonly string[] = [RECEIPTS, ACCOUNT_DATA];

type Receipt = { ts?: number; thread_id?: string };
type ReceiptContent = Record<string, Record<string, Record<string, Receipt>>>;
interface ReceiptsData {
  rooms?: Record<string, { type: string; content: ReceiptContent }>;
}
interface AccountData {
  global?: unknown[];
  rooms?: Record<string, Array<{ type: string; content?: unknown }>>;
}

// The room holds this very receipt already (the other connection brought it).
function holds(room: Room, eventId: string, type: string, userId: string, receipt: Receipt): boolean {
  const where = receipt.thread_id && receipt.thread_id !== "main" ? room.getThread(receipt.thread_id) : room;
  const held = where?.getReadReceiptForUserId(userId, true, type as ReceiptType);
  return held?.eventId === eventId && held.data.ts === receipt.ts;
}

/** The receipts the client does not hold yet; a room left with none is left out. */
export function unheldReceipts(client: MatrixClient, data: ReceiptsData): ReceiptsData {
  const rooms: NonNullable<ReceiptsData["rooms"]> = {};
  for (const [roomId, edu] of Object.entries(data.rooms ?? {})) {
    const room = client.getRoom(roomId);
    const content: ReceiptContent = {};
    for (const [eventId, types] of Object.entries(edu.content ?? {})) {
      for (const [type, users] of Object.entries(types)) {
        for (const [userId, receipt] of Object.entries(users)) {
          if (room && holds(room, eventId, type, userId, receipt)) continue;
          ((content[eventId] ??= {})[type] ??= {})[userId] = receipt;
        }
      }
    }
    if (Object.keys(content).length) rooms[roomId] = { ...edu, content };
  }
  return { ...data, rooms };
}

const sameContent = (a: unknown, b: unknown) => JSON.stringify(a ?? {}) === JSON.stringify(b ?? {});

export class ExtensionHandOver {
  private readonly handlers = new Map<string, Extension<object, object>>();
  // The first rows' connection's account-data replies, numbered, and the reply that last brought
  // each room's account data of a type.
  private firstReplies = 0;
  private readonly brought = new Map<string, number>();
  // The number of the first rows' last reply when the background connection's request went out.
  private restAsked = 0;

  /** Before the library registers its extensions on `first`. */
  constructor(private readonly client: MatrixClient, first: SlidingSync, rest: SlidingSync, private readonly stopped: () => boolean) {
    const register = first.registerExtension.bind(first);
    first.registerExtension = (ext: Extension<object, object>) => {
      const name = ext.name();
      if (!BACKGROUND_EXTENSIONS.includes(name)) return register(ext);
      this.handlers.set(name, ext);
      register({ name: () => name, when: () => ext.when(), onRequest: (initial) => ext.onRequest(initial), onResponse: (data) => this.take(name, data, false) });
    };
    for (const name of BACKGROUND_EXTENSIONS) {
      rest.registerExtension({
        name: () => name,
        // As the library's own: after the reply's rooms are in.
        when: () => ExtensionState.PostProcess,
        onRequest: async () => {
          if (name === ACCOUNT_DATA) this.restAsked = this.firstReplies;
          return { enabled: true };
        },
        onResponse: (data: object) => this.take(name, data, true),
      });
    }
  }

  private async take(name: string, data: object, fromRest: boolean): Promise<void> {
    const handler = this.handlers.get(name);
    if (!handler || this.stopped()) return;
    if (name === RECEIPTS) return handler.onResponse(unheldReceipts(this.client, data));
    const dropped: Array<[string, string]> = [];
    await handler.onResponse(this.newAccountData(data as AccountData, fromRest, dropped));
    for (const [roomId, type] of dropped) void this.reread(handler, roomId, type);
  }

  // Room account data the room does not hold as it is. From the background connection, without the
  // account's own (the first rows' connection brings it), and without a room's type the first rows'
  // connection brought since the background request went out: that answer may be the older one.
  private newAccountData(data: AccountData, fromRest: boolean, dropped: Array<[string, string]>): AccountData {
    if (!fromRest) this.firstReplies++;
    const rooms: NonNullable<AccountData["rooms"]> = {};
    for (const [roomId, events] of Object.entries(data.rooms ?? {})) {
      const room = this.client.getRoom(roomId);
      const fresh = events.filter((e) => {
        const key = roomId + "\n" + e.type;
        if (fromRest && (this.brought.get(key) ?? 0) > this.restAsked) {
          dropped.push([roomId, e.type]);
          return false;
        }
        if (!fromRest) this.brought.set(key, this.firstReplies);
        return !room || !sameContent(room.getAccountData(e.type)?.getContent(), e.content);
      });
      if (fresh.length) rooms[roomId] = fresh;
    }
    return fromRest ? { rooms } : { ...data, rooms };
  }

  // A dropped answer may also be the newer one (the room left the first rows, and its account data
  // changed again): the homeserver's own copy settles it, unless the first rows' connection brings
  // the type again meanwhile.
  private async reread(handler: Extension<object, object>, roomId: string, type: string): Promise<void> {
    const asked = this.firstReplies;
    const path = `/user/${encodeURIComponent(this.client.getSafeUserId())}/rooms/${encodeURIComponent(roomId)}/account_data/${encodeURIComponent(type)}`;
    const content = await this.client.http.authedRequest<object>(Method.Get, path).catch(() => null);
    const room = this.client.getRoom(roomId);
    if (!content || !room || this.stopped() || (this.brought.get(roomId + "\n" + type) ?? 0) > asked) return;
    if (!sameContent(room.getAccountData(type)?.getContent(), content)) await handler.onResponse({ rooms: { [roomId]: [{ type, content }] } });
  }
}
