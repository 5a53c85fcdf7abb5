// A run that keeps its state folder: after a restart the people, their sessions and messages, the
// drive's files, meetings and sites are all still there; a fresh start has none of them.
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, test } from "vitest";
import { Records } from "../src/persist";
import { CloudUser, gatewayUrl, http, restartDevstack, stateDir, testApi, timelineOf } from "../src/testkit";

afterAll(() => restartDevstack());

describe("kept state", () => {
  test("a restart with --keep keeps accounts, sessions, messages, files, meetings and sites; a fresh one drops them", async () => {
    const cloud = await CloudUser.signIn(undefined, "留存");
    const me = await cloud.enter("acme");
    const room = await me.createRoom({ name: "留存群" });
    await me.send(room, "重启之后还在");
    const root = (await me.gateway<{ root: { id: string } }>("GET", "/drive/space/me")).body.root.id;
    const q = new URLSearchParams({ parent: root, name: "notes.txt" });
    const file = (await http<{ id: string }>("POST", `${gatewayUrl("acme")}/_dovrask/drive/upload?${q}`, { body: "kept bytes", token: me.token, headers: { "content-type": "application/octet-stream" } })).body;
    const meeting = (await me.gateway<{ meeting: { id: string } }>("POST", "/meet/schedule", { room_id: room, title: "周会", start_ts: Date.now() + 3_600_000, duration_min: 30, kind: "video" })).body.meeting;
    const site = (await me.gateway<{ site: { slug: string } }>("POST", "/sites/", { name: "留存站点", files: [{ path: "index.html", content: "<p>x</p>" }] })).body.site;
    expect([file.id, meeting.id, site.slug].every(Boolean)).toBe(true);
    await testApi("POST", "/drive/switches", { public_links: true });
    const { path } = (await me.gateway<{ path: string }>("POST", `/drive/items/${file.id}/links`, { scope: "public" })).body;

    restartDevstack({ keep: true });
    // The kept records hold no usable session.
    expect(readFileSync(join(stateDir(), "records.json"), "utf8")).not.toContain(cloud.session);
    expect((await cloud.api<{ user: { email: string } }>("GET", "/me")).user.email).toBe(cloud.email);
    const texts = timelineOf(await me.sync(), room).map((e) => e.content?.body);
    expect(texts).toContain("重启之后还在");
    expect((await me.gateway<{ item: { name: string } }>("GET", `/drive/items/${file.id}`)).body.item.name).toBe("notes.txt");
    expect((await me.gateway<{ text: string }>("GET", `/drive/items/${file.id}/content`)).body.text).toBe("kept bytes");
    // A public link handed out before the restart still downloads (the switch is the test's, not kept).
    await testApi("POST", "/drive/switches", { public_links: true });
    expect((await http<{ text: string }>("GET", gatewayUrl("acme") + path)).body.text).toBe("kept bytes");
    await testApi("DELETE", "/drive/switches");
    const listed = await me.gateway<{ meetings: Array<{ id: string }> }>("GET", `/meet/list?days=30&room_id=${encodeURIComponent(room)}`);
    expect(listed.body.meetings.map((m) => m.id)).toEqual([meeting.id]);
    expect((await me.gateway<{ site: { name: string } }>("GET", `/sites/${site.slug}`)).body.site.name).toBe("留存站点");
    // And the workspace takes new work as before.
    expect((await me.createRoom({ name: "重启后的新群" })).startsWith("!")).toBe(true);

    restartDevstack();
    expect((await cloud.call("GET", "/me")).status).toBe(401);
    expect((await me.call("GET", "/_matrix/client/v3/account/whoami")).status).toBe(401);
  });
});

describe("the record file", () => {
  test("Maps, Sets and Buffers inside records come back as themselves, in the same objects", () => {
    const file = join(mkdtempSync(join(tmpdir(), "qevo-records-")), "records.json");
    const made = { states: new Map([["acme", { avatar: { type: "image/png", data: Buffer.from([0x89, 0x50, 0, 255]) }, seen: new Set(["@a:x"]) }]]) };
    const before = new Records();
    before.keepFields("s", made, ["states"]);
    before.open(file);
    before.write();

    const back = { states: new Map<string, { avatar: { data: Buffer }; seen: Set<string> }>() };
    const kept = back.states;
    const after = new Records();
    after.keepFields("s", back, ["states"]);
    after.open(file);
    expect(back.states).toBe(kept);
    const acme = back.states.get("acme")!;
    expect(Buffer.isBuffer(acme.avatar.data) && acme.avatar.data.equals(Buffer.from([0x89, 0x50, 0, 255]))).toBe(true);
    expect(acme.seen).toEqual(new Set(["@a:x"]));
  });
});
