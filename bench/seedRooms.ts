// Seeding shared by the benchmarks: one account in many group chats of devstack's acme workspace.
import { MatrixUser } from "../devstack/src/testkit";

// Room creation is rate-limited per user (a burst of 10), so many colleagues make the rooms.
const PER_CREATOR = 10;

export async function inBatches<T>(items: T[], size: number, run: (item: T, i: number) => Promise<unknown>): Promise<void> {
  for (let i = 0; i < items.length; i += size) await Promise.all(items.slice(i, i + size).map((item, j) => run(item, i + j)));
}

// `count` group chats made by colleagues, each with one message, all joined by `me`; with who made each.
export async function seedRooms(me: MatrixUser, count: number): Promise<{ rooms: string[]; creatorOf: Map<string, MatrixUser> }> {
  const creators = await Promise.all(Array.from({ length: Math.ceil(count / PER_CREATOR) }, (_, i) => MatrixUser.create("acme", { displayname: "同事" + i })));
  const rooms: string[] = [];
  const creatorOf = new Map<string, MatrixUser>();
  await inBatches(creators, 10, async (c) => {
    for (let i = 0; i < PER_CREATOR && rooms.length < count; i++) {
      const room = await c.createRoom({ name: `群 ${rooms.length}`, invite: [me] });
      rooms.push(room);
      creatorOf.set(room, c);
      await c.send(room, "欢迎");
    }
  });
  await inBatches(rooms, 25, (room) => me.join(room));
  return { rooms, creatorOf };
}
