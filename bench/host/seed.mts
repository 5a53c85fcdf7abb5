// Seeds one devstack account that belongs to `QEVO_BENCH_ROOMS` group chats and prints its session
// record (what the front end stores for a signed-in account) as one JSON line. Run with tsx.
import { MatrixUser } from "../../devstack/src/testkit";
import { seedRooms } from "../seedRooms";

const me = await MatrixUser.create("acme", { displayname: "测评用户" });
await seedRooms(me, Number(process.env.QEVO_BENCH_ROOMS ?? 1000));
console.log(JSON.stringify({ userId: me.userId, deviceId: me.deviceId, homeserver: me.homeserver, accessToken: me.token }));
