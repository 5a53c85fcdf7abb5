import "./testEnv.testutil";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { MatrixClient } from "matrix-js-sdk";

const env = vi.hoisted(() => ({
  client: null as unknown as MatrixClient,
  fetch: vi.fn<(url: string, init?: RequestInit) => Promise<Response>>(),
  bumps: 0,
}));
vi.mock("./sessions", () => ({
  getClient: () => env.client,
  bump: () => env.bumps++,
  configureChatCore: () => undefined,
}));
vi.mock("./gateway", () => ({ authFetch: (url: string, init?: RequestInit) => env.fetch(url, init) }));

import { ME, fakeClient, member, syncedRoom } from "./fixtures.testutil";
import { clearMediaCache, colorFor, directory, holdMedia, initials, MEDIA_CACHE_LIMIT, mediaUrl, presenceOf, searchPeople, userName } from "./people";

const notFound = () => Object.assign(new Error("M_NOT_FOUND"), { httpStatus: 404 });

beforeEach(() => {
  env.client = fakeClient();
  env.fetch.mockReset();
});

describe("names and avatars", () => {
  it("shows the local part until the profile answers, then the display name", async () => {
    let answer!: (p: { displayname: string }) => void;
    const profile = vi.spyOn(env.client, "getProfileInfo").mockReturnValue(new Promise((r) => (answer = r)));
    expect(userName("@alice:hs.test")).toBe("alice");
    expect(userName("@alice:hs.test")).toBe("alice");
    expect(profile).toHaveBeenCalledTimes(1);
    const before = env.bumps;
    answer({ displayname: "Alice Wang" });
    await vi.waitFor(() => expect(env.bumps).toBe(before + 1));
    expect(userName("@alice:hs.test")).toBe("Alice Wang");
  });

  // The library names a user as the room it saw them in last does, "(@id)" added where two share a name.
  it("names someone by their own display name outside a room where another member shares it", async () => {
    const room = await syncedRoom(env.client);
    const namesakes = ["@a:hs.test", "@b:hs.test"].map((id) => member(id, "join", { displayname: "小张" }));
    for (const e of namesakes) e.event.room_id = room.roomId;
    room.currentState.setStateEvents(namesakes);
    expect(userName("@a:hs.test")).toBe("小张");
    expect(userName("@a:hs.test", room)).toBe("小张 (@a:hs.test)");
  });

  it.each([
    ["@alice:hs", "AL"],
    ["  bob ", "BO"],
    ["王小明", "小明"],
    ["Li 雷", " 雷"],
    ["", ""],
  ])("initials(%j) = %j", (name, expected) => {
    expect(initials(name)).toBe(expected);
  });

  it("picks palette colours by a stable hash", () => {
    expect(colorFor("")).toBe("#4f6bed");
    expect(colorFor("a")).toBe("#14a37f");
    expect(colorFor("@alice:hs")).toBe(colorFor("@alice:hs"));
  });
});

describe("people search", () => {
  it("adds the directory service's people when the user directory is limited, and drops unknown profiles", async () => {
    vi.spyOn(env.client, "searchUserDirectory").mockResolvedValue({
      limited: true,
      results: [
        { user_id: "@ann:hs.test", display_name: "Ann" },
        { user_id: ME, display_name: "Me" },
        { user_id: "@conduit:hs.test", display_name: "Bot" },
        { user_id: "@ghost:hs.test" },
      ],
    });
    env.fetch.mockResolvedValue(Response.json({ people: [{ u: "@ann:hs.test", n: "Ann again" }, { u: "@dir:hs.test", n: "Dir" }] }));
    const profile = vi.spyOn(env.client, "getProfileInfo").mockRejectedValue(notFound());
    const first = await searchPeople(" ");
    expect(first).toEqual([{ userId: "@ann:hs.test", name: "Ann" }, { userId: "@dir:hs.test", name: "Dir" }]);
    expect(env.fetch.mock.calls[0][0]).toMatch(/\/_dovrask\/directory\/people$/);
    await searchPeople("");
    expect(profile).toHaveBeenCalledTimes(1);
  });

  it("keeps people whose profile fails for other reasons, and lists only my server, external people last", async () => {
    vi.spyOn(env.client, "searchUserDirectory").mockResolvedValue({
      limited: false,
      results: [{ user_id: "@x:hs.test" }, { user_id: "@far:other.test", display_name: "Far" }, { user_id: "@_dovrask_approval:hs.test", display_name: "Approvals" }],
    });
    vi.spyOn(env.client, "getProfileInfo").mockRejectedValue(new Error("timeout"));
    const { setExternalPeople } = await import("./people");
    setExternalPeople(async () => [{ userId: "@partner:p.test", name: "Partner" }]);
    expect(await directory(true)).toEqual([{ userId: "@x:hs.test", name: "@x:hs.test" }, { userId: "@partner:p.test", name: "Partner" }]);
    expect(env.fetch).not.toHaveBeenCalled();
  });
});

describe("presence", () => {
  it("asks at most four users at once and each user once a minute", async () => {
    const waiting: Array<() => void> = [];
    const ask = vi.spyOn(env.client, "getPresence").mockImplementation(
      () => new Promise((resolve) => waiting.push(() => resolve({ presence: "online", last_active_ago: 5 }))),
    );
    const users = ["@a:h", "@b:h", "@c:h", "@d:h", "@e:h"];
    users.forEach((u) => expect(presenceOf(u)).toEqual({ state: "unknown", at: 0 }));
    users.forEach((u) => presenceOf(u));
    expect(ask).toHaveBeenCalledTimes(4);
    waiting[0]();
    await vi.waitFor(() => expect(ask).toHaveBeenCalledTimes(5));
    expect(presenceOf("@a:h")).toMatchObject({ state: "online", lastActiveAgo: 5 });
    expect(ask).toHaveBeenCalledTimes(5);
  });
});

describe("media", () => {
  it("rejects anything but a plain content URI without a request", async () => {
    for (const bad of ["mxc://hs/a/b", "mxc://hs/a?x=1", "https://hs/a", "mxc://hs/"]) {
      await expect(mediaUrl(bad)).rejects.toThrow("bad mxc");
    }
    expect(env.fetch).not.toHaveBeenCalled();
  });

  it("re-types unsafe blobs, caches per size, and asks again after a failure has aged", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout"] });
    const made: Blob[] = [];
    const create = vi.spyOn(URL, "createObjectURL").mockImplementation((b) => {
      made.push(b as Blob);
      return "blob:" + made.length;
    });
    env.fetch.mockResolvedValueOnce(new Response(new Blob(["<svg/>"], { type: "image/svg+xml" })));
    const url = await mediaUrl("mxc://hs.test/abc", 96);
    expect(env.fetch.mock.calls[0][0]).toBe("http://hs.test/_matrix/client/v1/media/thumbnail/hs.test/abc?width=96&height=96&method=scale");
    expect(made[0].type).toBe("application/octet-stream");
    expect(await mediaUrl("mxc://hs.test/abc", 96)).toBe(url);
    expect(env.fetch).toHaveBeenCalledTimes(1);

    env.fetch.mockResolvedValueOnce(new Response("no", { status: 502 }));
    await expect(mediaUrl("mxc://hs.test/gone")).rejects.toThrow("502");
    expect(env.fetch.mock.calls[1][0]).toBe("http://hs.test/_matrix/client/v1/media/download/hs.test/gone");
    await expect(mediaUrl("mxc://hs.test/gone")).rejects.toThrow("502");
    expect(env.fetch).toHaveBeenCalledTimes(2);
    await vi.runAllTimersAsync();
    env.fetch.mockResolvedValueOnce(new Response(new Blob(["x"], { type: "image/png" })));
    await expect(mediaUrl("mxc://hs.test/gone")).resolves.toMatch(/^blob:/);
    expect(made.at(-1)!.type).toBe("image/png");
    create.mockRestore();
    vi.useRealTimers();
  });

  it("never revokes a URL that is being fetched or held, and fetches an evicted one again", async () => {
    clearMediaCache();
    let n = 0;
    vi.spyOn(URL, "createObjectURL").mockImplementation(() => "blob:" + ++n);
    const revoked = new Set<string>();
    const revoke = vi.spyOn(URL, "revokeObjectURL").mockImplementation((u) => void revoked.add(u));
    const image = () => Promise.resolve(new Response(new Blob(["x"], { type: "image/png" })));
    let finish!: () => void;
    env.fetch.mockImplementationOnce(() => new Promise<void>((r) => (finish = r)).then(image));
    const slow = mediaUrl("mxc://hs.test/slow");
    env.fetch.mockImplementation(image);
    const avatar = holdMedia("mxc://hs.test/avatar", 96);
    const avatarUrl = await avatar.url;
    // Fill the cache well past its limit while the slow fetch runs and the avatar is shown.
    const many = Array.from({ length: MEDIA_CACHE_LIMIT + 20 }, (_, i) => mediaUrl("mxc://hs.test/m" + i));
    await Promise.all(many);
    finish();
    const slowUrl = await slow;
    expect(revoked.has(slowUrl)).toBe(false);
    expect(revoked.has(avatarUrl)).toBe(false);
    const firstFilled = await many[0];
    expect(revoked.has(firstFilled)).toBe(true);

    // The evicted one is asked for again and gets a live URL of its own.
    const calls = env.fetch.mock.calls.length;
    const again = await mediaUrl("mxc://hs.test/m0");
    expect(env.fetch.mock.calls.length).toBe(calls + 1);
    expect(again).not.toBe(firstFilled);
    expect(revoked.has(again)).toBe(false);

    // Once released, the avatar ages out like the rest.
    avatar.release();
    avatar.release();
    await Promise.all(Array.from({ length: MEDIA_CACHE_LIMIT }, (_, i) => mediaUrl("mxc://hs.test/n" + i)));
    expect(revoked.has(avatarUrl)).toBe(true);
    revoke.mockRestore();
    clearMediaCache();
    vi.restoreAllMocks();
  });
});
