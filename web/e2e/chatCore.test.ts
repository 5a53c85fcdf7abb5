// @vitest-environment happy-dom
// The chat core against devstack's real homeserver and gateway: the real session layer starts a
// Matrix client that syncs, the conversation model writes room states and reads them back from
// sync, a colleague's message reaches the platform bridge once, and the colleague sees an edit
// and a recall.
import { request } from "node:http";
import { afterAll, beforeAll, describe, expect, test, vi } from "vitest";
import type { Room } from "matrix-js-sdk";

const shown = vi.hoisted(() => [] as Array<{ title: string; body: string; target: { eventId?: string } }>);
vi.mock("../shell/platform", () => ({
  showNotification: async (title: string, body: string, _click: unknown, target: { eventId?: string }) => {
    shown.push({ title, body, target });
  },
}));

import { MatrixUser, timelineOf } from "./devstack";
import { saveSessions } from "../core/index";
import { activateSession, currentLiveClient, getClient, logout } from "../core/sessions";
import {
  createGroup, dmPeer, isDone, isMarkedUnread, isMuted, isPinned, openDirect,
} from "../core/conversations";
import { optimisticOverride, overrideKey, type StateKind } from "../core/conversationStates";
import { setDone, setMarkedUnread, setMuted, setPinned } from "../core/conversationWrites";
import { groupPermissions, roleOf } from "../core/GroupModel";
import { installNotifications } from "../core/notifications";
import { editMessage, recall } from "../core/messageOps";

installNotifications();

// Node does not resolve *.localhost; the page's requests go to loopback with their own Host header.
async function loopbackFetch(input: RequestInfo | URL, init: RequestInit = {}): Promise<Response> {
  const req = input instanceof Request ? input : null;
  const url = new URL(req ? req.url : String(input));
  const method = init.method ?? req?.method ?? "GET";
  const headers = new Headers(init.headers ?? req?.headers);
  const body = init.body ?? (req ? await req.text() : undefined);
  const payload = body === undefined || body === null ? undefined : typeof body === "string" ? body : Buffer.from(await new Response(body as BodyInit).arrayBuffer());
  const signal = init.signal ?? undefined;
  return new Promise((resolve, reject) => {
    const out = request(
      {
        method,
        host: "127.0.0.1",
        port: url.port || 80,
        path: url.pathname + url.search,
        headers: { ...Object.fromEntries(headers), host: url.host },
        signal,
      },
      (res) => {
        const chunks: Buffer[] = [];
        res.on("data", (c: Buffer) => chunks.push(c));
        res.on("end", () => {
          const replyHeaders = new Headers();
          for (const [k, v] of Object.entries(res.headers)) if (typeof v === "string") replyHeaders.set(k, v);
          const status = res.statusCode ?? 0;
          resolve(new Response(status === 204 ? null : Buffer.concat(chunks), { status, headers: replyHeaders }));
        });
      },
    );
    out.on("error", reject);
    out.end(payload);
  });
}

async function until<T>(what: string, probe: () => T | undefined | null | false, timeoutMs = 30_000): Promise<T> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 100));
  }
}

let me: MatrixUser;
let colleague: MatrixUser;
let roomId: string;
const room = (): Room => getClient().getRoom(roomId)!;

beforeAll(async () => {
  vi.stubGlobal("fetch", loopbackFetch);
  vi.spyOn(document, "hasFocus").mockReturnValue(false);
  me = await MatrixUser.create("acme", { displayname: "我自己" });
  colleague = await MatrixUser.create("acme", { displayname: "同事" });
  roomId = await colleague.createRoom({ name: "项目组", invite: [me] });
  await me.join(roomId);
  const record = { userId: me.userId, deviceId: me.deviceId, homeserver: me.homeserver, accessToken: me.token };
  await saveSessions([record]);
  await activateSession(record);
  await until("the first live sync", () => currentLiveClient()?.liveReady && getClient().getRoom(roomId));
});

afterAll(async () => {
  await logout().catch(() => undefined);
  vi.unstubAllGlobals();
});

describe("chat core on a real homeserver", () => {
  test("pin, mute, mark unread and done come back through sync", async () => {
    const cases: Array<[StateKind, (r: Room, on: boolean) => Promise<void>, (r: Room) => boolean]> = [
      ["pin", setPinned, isPinned],
      ["mute", setMuted, isMuted],
      ["unread", setMarkedUnread, isMarkedUnread],
      ["done", setDone, isDone],
    ];
    for (const [key, set, read] of cases) {
      for (const on of [true, false]) {
        await set(room(), on);
        // The override is dropped once sync shows the server holding the same value.
        await until(`${key} ${on} from sync`, () => read(room()) === on && !optimisticOverride.has(overrideKey(key, room())));
      }
    }
    expect(room().tags["m.favourite"]).toBeUndefined();
  });

  test("a colleague's message raises exactly one notification", async () => {
    const first = await colleague.send(roomId, "请看一下  新方案");
    const later = await colleague.send(roomId, "第二条");
    await until("both messages", () => room().findEventById(later));
    await until("the notifications", () => shown.some((n) => n.target.eventId === later));
    const forFirst = shown.filter((n) => n.target.eventId === first);
    expect(forFirst).toHaveLength(1);
    expect(forFirst[0]).toMatchObject({ title: "项目组", body: "同事: 请看一下 新方案" });
  });

  test("the colleague sees an edit and a recall", async () => {
    await getClient().sendMessage(roomId, { msgtype: "m.text", body: "初稿" } as never);
    const mine = await until("my message", () =>
      room().getLiveTimeline().getEvents().find((e) => e.getContent().body === "初稿" && e.getId()?.startsWith("$")),
    );
    await editMessage(room(), mine, ["定稿"]);
    const edit = await colleague.syncUntil((s) =>
      timelineOf(s, roomId).find((e) => (e.content["m.relates_to"] as { event_id?: string } | undefined)?.event_id === mine.getId()),
    );
    expect(edit.content).toMatchObject({ body: "* 定稿", "m.new_content": { body: "定稿" } });

    await recall(room(), mine);
    const redaction = await colleague.syncUntil((s) =>
      timelineOf(s, roomId).find((e) => e.type === "m.room.redaction" && (e as { redacts?: string }).redacts === mine.getId()),
    );
    expect(redaction.sender).toBe(me.userId);
  });

  test("a new group carries the creation template, and a direct chat is recorded in m.direct", async () => {
    const groupId = await createGroup("测试群", [colleague.userId]);
    const group = await until("the new group", () => getClient().getRoom(groupId)?.currentState.getStateEvents("m.room.power_levels", "") && getClient().getRoom(groupId));
    expect(group.getVersion()).toBe("11");
    expect(roleOf(group, me.userId)).toBe("owner");
    expect(groupPermissions(group, colleague.userId)).toMatchObject({ invite: true, kick: false, edit_info: false, mention_all: false });

    const directId = await openDirect(colleague.userId);
    await until("m.direct from sync", () => getClient().getRoom(directId) && dmPeer(getClient().getRoom(directId)!) === colleague.userId);
    expect(await openDirect(colleague.userId)).toBe(directId);
  });
});
