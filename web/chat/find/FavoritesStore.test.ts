import { createHash } from "node:crypto";
import { createClient, MatrixEvent, MemoryStore } from "matrix-js-sdk";
import { describe, expect, it } from "vitest";
import {
  buildFavorite, favoriteId, favoriteType, filterFavorites, FAVORITES_TYPE, updateFavorites, withAdded, withNote, withoutEvent,
  MAX_FAVORITES, type FavoriteItem, type SavedFrom,
} from "./FavoritesStore";

const from = (content: Record<string, unknown>, over: Partial<SavedFrom> = {}): SavedFrom => ({
  roomId: "!r:hs", roomName: "项目群", eventId: "$e1", sender: "@li:hs", senderName: "李雷", ts: 1000, content, ...over,
});
const item = (eventId: string, over: Partial<FavoriteItem> = {}): FavoriteItem => ({ ...buildFavorite(from({ msgtype: "m.text", body: "hi" }, { eventId }), "f" + eventId, "", 5), ...over });

describe("favourite ids", () => {
  it("takes the first 8 bytes of SHA-256 over room|event", async () => {
    const want = "f" + createHash("sha256").update("!r:hs|$e1").digest("hex").slice(0, 16);
    expect(await favoriteId("!r:hs", "$e1")).toBe(want);
  });

  it("falls back to the 31-hash without a digest", async () => {
    let h = 7;
    for (const ch of "!r:hs|$e1") h = (Math.imul(h, 31) + ch.charCodeAt(0)) | 0;
    expect(await favoriteId("!r:hs", "$e1", null)).toBe("f" + Math.abs(h).toString(16));
  });
});

describe("building an item", () => {
  it.each([
    [{ msgtype: "m.audio", "org.matrix.msc3245.voice": {} }, "voice"],
    [{ msgtype: "m.audio" }, "file"],
    [{ msgtype: "m.image" }, "image"],
    [{ msgtype: "m.video" }, "video"],
    [{ msgtype: "m.file" }, "file"],
    [{ msgtype: "m.notice" }, "text"],
    [{}, "text"],
  ])("%j is %s", (content, type) => expect(favoriteType(content)).toBe(type));

  it("cuts body, note and waveform and keeps only the known info keys", () => {
    const voice = buildFavorite(from({
      msgtype: "m.audio", body: "x".repeat(1200), url: "mxc://hs/a",
      info: { mimetype: "audio/ogg", size: 10, duration: 3000, thumbnail_url: "mxc://hs/t" },
      "org.matrix.msc3245.voice": {}, "org.matrix.msc1767.audio": { duration: 2500, waveform: Array.from({ length: 150 }, (_, i) => i) },
    }), "f1", "n".repeat(600), 9);
    expect(voice.body).toHaveLength(1000);
    expect(voice.note).toHaveLength(500);
    expect(voice.waveform).toHaveLength(100);
    expect(voice.info).toEqual({ mimetype: "audio/ogg", size: 10, duration: 3000 });
    expect(voice).toMatchObject({ url: "mxc://hs/a", duration: 2500, saved_at: 9, type: "voice" });
    const text = buildFavorite(from({ msgtype: "m.text", body: "hi" }), "f2");
    expect("info" in text || "note" in text || "url" in text).toBe(false);
  });
});

describe("changing the list", () => {
  it("adds in front, ignores a second save and refuses the 1,001st", () => {
    const list = [item("$a")];
    expect(withAdded(list, item("$b"))!.map((i) => i.event_id)).toEqual(["$b", "$a"]);
    expect(withAdded(list, item("$a"))).toBeNull();
    const full = Array.from({ length: MAX_FAVORITES }, (_, i) => item(`$${i}`));
    expect(() => withAdded(full, item("$new"))).toThrow(/1000/);
    expect(withAdded(withoutEvent(full, "$3"), item("$new"))).toHaveLength(MAX_FAVORITES);
  });

  it("sets, cuts and clears a note", () => {
    const noted = withNote([item("$a"), item("$b")], "$a", "y".repeat(600));
    expect(noted[0]!.note).toHaveLength(500);
    expect(noted[1]!.note).toBeUndefined();
    expect("note" in withNote(noted, "$a", "")[0]!).toBe(false);
  });

  it("filters by type and by every word over body, note, sender and room", () => {
    const list = [item("$a", { note: "周报模板", sender_name: "李雷" }), item("$b", { type: "image", body: "图.png" })];
    expect(filterFavorites(list, "李雷 周报").map((i) => i.event_id)).toEqual(["$a"]);
    expect(filterFavorites(list, "李雷 日报")).toEqual([]);
    expect(filterFavorites(list, "项目群").map((i) => i.event_id)).toEqual(["$a", "$b"]);
    expect(filterFavorites(list, "", "image").map((i) => i.event_id)).toEqual(["$b"]);
  });
});

describe("writing", () => {
  it("re-reads the server's list so an item added there meanwhile survives", async () => {
    let server: unknown = { items: [item("$mine")] };
    const puts: unknown[] = [];
    const client = createClient({
      baseUrl: "http://hs.test", userId: "@me:hs", accessToken: "t", store: new MemoryStore(),
      fetchFn: async (input: RequestInfo | URL, init?: RequestInit) => {
        if (!String(input).includes("/account_data/com.dovrask.favorites")) return new Response("{}", { status: 404 });
        if (init?.method === "PUT") {
          server = JSON.parse(String(init.body));
          puts.push(server);
          return new Response("{}");
        }
        return new Response(JSON.stringify(server));
      },
    });
    // The client has synced the list; the server side adds an item after that.
    client.isInitialSyncComplete = () => true;
    client.store.storeAccountDataEvents([new MatrixEvent({ type: FAVORITES_TYPE, content: server as object })]);
    server = { items: [item("$ai", { by: "AI 助理" }), item("$mine")] };
    await updateFavorites((items) => withoutEvent(items, "$mine"), client);
    expect(readIds(server)).toEqual(["$ai"]);
    await updateFavorites((items) => withAdded(items, item("$ai")), client);
    expect(puts).toHaveLength(1);
  });
});

const readIds = (content: unknown) => (content as { items: FavoriteItem[] }).items.map((i) => i.event_id);
