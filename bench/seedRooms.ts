// Seeding shared by the benchmarks and the large-list browser test: one account in many group chats
// of a devstack workspace (acme unless the account is elsewhere).
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { MatrixUser, stateDir } from "../devstack/src/testkit";

// Room creation is rate-limited per user (a burst of 10), so many colleagues make the rooms.
const PER_CREATOR = 10;

export async function inBatches<T>(items: T[], size: number, run: (item: T, i: number) => Promise<unknown>): Promise<void> {
  for (let i = 0; i < items.length; i += size) await Promise.all(items.slice(i, i + size).map((item, j) => run(item, i + j)));
}

// `count` group chats made by colleagues of `me`'s workspace, each with one message, all joined by
// `me`; with who made each.
export async function seedRooms(me: MatrixUser, count: number): Promise<{ rooms: string[]; creatorOf: Map<string, MatrixUser> }> {
  const slug = new URL(me.homeserver).hostname.split(".")[0]!;
  const creators = await Promise.all(Array.from({ length: Math.ceil(count / PER_CREATOR) }, (_, i) => MatrixUser.create(slug, { displayname: "同事" + i })));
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

// With its rooms in the order they were made (the newest last, so the list shows them first).
type Seeded = MatrixUser & { password: string; rooms: string[] };

/**
 * An account in `count` group chats. Synapse makes about seven rooms a second, so 5,000 take a quarter
 * of an hour: with QEVO_BENCH_KEEP_SEED=1 the account is kept in devstack's state folder and later runs
 * on the same running devstack sign in to it again (a reader of its rooms leaves their counts as seeded).
 */
export async function seededAccount(count: number, displayname: string): Promise<Seeded> {
  const keep = process.env.QEVO_BENCH_KEEP_SEED === "1";
  const file = join(stateDir(), `bench-account-${count}.json`);
  if (keep && existsSync(file)) {
    const s = JSON.parse(readFileSync(file, "utf8")) as { homeserver: string; userId: string; token: string; deviceId: string; password: string; rooms?: string[] };
    const me = Object.assign(new MatrixUser(s.homeserver, s.userId, s.token, s.deviceId), { password: s.password, rooms: s.rooms ?? [] });
    if (s.rooms && (await me.call("GET", "/_matrix/client/v3/account/whoami")).status === 200) return me;
  }
  const me = await MatrixUser.create("acme", { displayname });
  const { rooms } = await seedRooms(me, count);
  if (keep) writeFileSync(file, JSON.stringify({ homeserver: me.homeserver, userId: me.userId, token: me.token, deviceId: me.deviceId, password: me.password, rooms }));
  return Object.assign(me, { rooms });
}
