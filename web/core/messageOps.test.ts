import "./testEnv.testutil";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MatrixClient } from "matrix-js-sdk";

const env = vi.hoisted(() => ({ client: null as unknown as MatrixClient, me: "@me:hs.test", recallMs: 0, mentionAll: true }));
vi.mock("./sessions", () => ({ getClient: () => env.client, myId: () => env.me }));
vi.mock("./GroupModel", () => ({ groupPermissions: () => ({ mention_all: env.mentionAll }), recallWindowMs: () => env.recallMs }));

import { ME, ev, fakeClient, makeRoom, member, text } from "./fixtures.testutil";
import { saveSessions } from "./index";
import {
  buildContent, buildRichContent, canRecall, draftWriter, editMessage, mentionCandidates, getDraft, getDraftSegs, getUploads, quickEmojis, recall, recalledText,
  ROOM_MENTION, sendMessage, setDraft, stripReplyFallback, summary, textToSegs, toggleReaction, uploadFiles,
  cancelUpload, type MessageSegment,
} from "./messageOps";

beforeEach(() => {
  env.client = fakeClient();
  env.me = ME;
  localStorage.clear();
  sessionStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe("segments and mentions", () => {
  it("prefers the longer of two names that share a start", () => {
    const members = [{ userId: "@li:hs", name: "Li" }, { userId: "@lilei:hs", name: "Li Lei" }];
    expect(textToSegs("@Li Lei hi", members)).toEqual([{ userId: "@lilei:hs", name: "Li Lei" }, " hi"]);
    expect(textToSegs("a@b", [])).toEqual(["a@b"]);
    expect(textToSegs("", [])).toEqual([]);
  });

  it("escapes a crafted user id so it cannot add markup", () => {
    const evil = { userId: '@x"><img src=x onerror=alert(1)>:hs', name: "<b>Eve</b>" };
    const content = buildRichContent([evil, " hi"]);
    const holder = document.createElement("div");
    holder.innerHTML = content.formatted_body!;
    expect(holder.querySelectorAll("img, b").length).toBe(0);
    const a = holder.querySelector("a")!;
    expect(a.textContent).toBe("@<b>Eve</b>");
    expect(decodeURIComponent(a.getAttribute("href")!)).toBe("https://matrix.to/#/" + evil.userId);
    expect(content["m.mentions"]).toEqual({ user_ids: [evil.userId] });
  });

  it("turns a mention into a link only in text; in an alt or a link target it stays text", () => {
    const zs = { userId: "@zs:hs", name: "张三" };
    const html = (segs: MessageSegment[]) => {
      const holder = document.createElement("div");
      holder.innerHTML = buildRichContent(segs).formatted_body!;
      return holder;
    };
    const image = html(["![", zs, " 的图](mxc://hs/abc) 见 ", zs]);
    expect(image.querySelector("img")!.getAttribute("alt")).toBe("@张三 的图");
    expect(image.querySelector("img")!.getAttribute("src")).toBe("mxc://hs/abc");
    expect([...image.querySelectorAll("a")].map((a) => a.textContent)).toEqual(["@张三"]);

    const target = html(["[主页](https://x.com/u/", zs, ") **看**"]).querySelector("a")!;
    expect(decodeURIComponent(target.getAttribute("href")!)).toBe("https://x.com/u/@张三");
    expect(target.textContent).toBe("主页");

    // Inside a link's text the mention is text too: links do not nest.
    const inside = html(["[", zs, "](https://x.com)"]);
    expect(inside.querySelectorAll("a").length).toBe(1);
    expect(inside.querySelector("a")!.textContent).toBe("@张三");
    expect(html(["**", { userId: ROOM_MENTION, name: "所有人" }, "**"]).innerHTML).toBe("<strong>@所有人</strong>");
  });
});

describe("mention candidates and recall", () => {
  it("puts everyone first when allowed, sorts by pinyin and stops at 8", async () => {
    const names = ["张三", "阿明", "Bob", "李四", "Zoe", "王五", "赵六", "钱七", "孙八", "周九"];
    const room = await makeRoom({
      client: env.client,
      state: [member(ME), ...names.map((n, i) => member(`@u${i}:hs.test`, "join", { displayname: n }))],
    });
    const all = mentionCandidates(room, "", true);
    expect(all).toHaveLength(8);
    expect(all[0]).toEqual({ userId: ROOM_MENTION, name: "所有人" });
    expect(all.slice(1).map((m) => m.name)).toEqual(["阿明", "李四", "钱七", "孙八", "王五", "张三", "赵六"]);
    expect(mentionCandidates(room, "ALL", true)[0].userId).toBe(ROOM_MENTION);
    expect(mentionCandidates(room, "李", true)).toEqual([{ userId: "@u3:hs.test", name: "李四" }]);
    env.mentionAll = false;
    expect(mentionCandidates(room, "", true)[0].userId).not.toBe(ROOM_MENTION);
    env.mentionAll = true;
  });

  it("lets me recall my own message only inside the organisation's window", async () => {
    const room = await makeRoom({ client: env.client });
    const old = text("x", ME, Date.now() - 10 * 60_000);
    expect(canRecall(room, old)).toBe(true);
    env.recallMs = 5 * 60_000;
    expect(canRecall(room, old)).toBe(false);
    expect(canRecall(room, text("y", ME, Date.now() - 60_000))).toBe(true);
    env.recallMs = 0;
  });
});

describe("buildRichContent", () => {
  it.each<[string, MessageSegment[], Record<string, unknown>]>([
    ["plain word", ["hello"], { msgtype: "m.text", body: "hello", "m.mentions": {} }],
    ["bold without paragraph", ["**hi**"], { body: "**hi**", format: "org.matrix.custom.html", formatted_body: "<strong>hi</strong>" }],
    ["two paragraphs kept", ["**a**\n\nb"], { formatted_body: "<p><strong>a</strong></p>\n<p>b</p>" }],
    ["raw html escaped beside markdown", ["<b>x</b> **y**"], { formatted_body: "&lt;b&gt;x&lt;/b&gt; <strong>y</strong>" }],
    ["line breaks without markdown", [{ userId: "@a:hs", name: "A" }, "\n<i>"], { formatted_body: '<a href="https://matrix.to/#/@a:hs">@A</a><br>&lt;i&gt;' }],
    ["everyone", [{ userId: ROOM_MENTION, name: "所有人" }, " go"], { body: "@所有人 go", "m.mentions": { room: true }, formatted_body: "@所有人 go" }],
    ["list", ["- a\n- b"], { formatted_body: "<ul>\n<li>a</li>\n<li>b</li>\n</ul>" }],
    ["link sanitised", ["[x](javascript:alert(1))"], { formatted_body: "<a>x</a>" }],
    ["snake_case is not markdown", ["my_var_name"], { body: "my_var_name", "m.mentions": {} }],
  ])("%s", (_n, segs, expected) => {
    const content = buildRichContent(segs);
    expect(content).toMatchObject(expected);
    if (!("formatted_body" in expected)) expect(content.formatted_body).toBeUndefined();
  });

  it("builds from text with the same result", () => {
    expect(buildContent("@A hi", [{ userId: "@a:hs", name: "A" }])["m.mentions"]).toEqual({ user_ids: ["@a:hs"] });
  });

  it("strips reply fallbacks", () => {
    expect(stripReplyFallback({ body: "> <@a:hs> old\n> more\n\nnew", formatted_body: "<mx-reply><blockquote>o</blockquote></mx-reply>new" }))
      .toEqual({ body: "new", formatted_body: "new" });
  });
});

describe("summary", () => {
  it.each([
    [{ msgtype: "m.image", body: "a.png" }, "[图片]"],
    [{ msgtype: "m.file", body: "a.pdf" }, "[文件] a.pdf"],
    [{ msgtype: "m.audio", body: "v" }, "[语音]"],
    [{ msgtype: "com.dovrask.card", body: "x", "com.dovrask.card": { title: "Vote" } }, "[卡片] Vote"],
    [{ msgtype: "m.text", body: "> <@a:hs> q\n\n**bold**  `code`\n~~x~~" }, "bold code x"],
  ])("%j", (content, expected) => {
    expect(summary(ev("m.room.message", content, { sender: "@a:hs" }))).toBe(expected);
  });
});

describe("sending", () => {
  it("adds the replied-to sender once, and edits list only new mentions", async () => {
    const room = await makeRoom();
    const send = vi.spyOn(env.client, "sendMessage").mockResolvedValue({ event_id: "$s" });
    const replyTo = text("q", "@b:hs");
    await sendMessage(room, [{ userId: "@b:hs", name: "B" }, " ok"], replyTo);
    expect(send.mock.calls[0][1]).toMatchObject({
      "m.mentions": { user_ids: ["@b:hs"] },
      "m.relates_to": { "m.in_reply_to": { event_id: replyTo.getId() } },
    });

    const original = text("@B hi", ME, undefined, { "m.mentions": { user_ids: ["@b:hs"] } });
    await editMessage(room, original, [{ userId: "@b:hs", name: "B" }, " and ", { userId: "@c:hs", name: "C" }]);
    const edit = send.mock.calls[1][1] as unknown as Record<string, unknown>;
    expect(edit["m.mentions"]).toEqual({ user_ids: ["@c:hs"] });
    expect(edit.body).toBe("* @B and @C");
    expect(String(edit.formatted_body)).toMatch(/^\* <a /);
    expect(edit["m.relates_to"]).toEqual({ rel_type: "m.replace", event_id: original.getId() });
  });

  it("swallows send failures", async () => {
    vi.spyOn(env.client, "sendMessage").mockRejectedValue(new Error("offline"));
    await expect(sendMessage(await makeRoom(), ["x"])).resolves.toBeUndefined();
  });

  it("keeps a recalled text for two minutes, never in local storage", async () => {
    vi.useFakeTimers({ now: 5_000_000, toFake: ["Date"] });
    const room = await makeRoom();
    const redact = vi.spyOn(env.client, "redactEvent").mockResolvedValue({ event_id: "$r" });
    localStorage.setItem("dovrask.recalled", JSON.stringify({ old: { text: "leftover", at: 1 } }));
    const mine = text("secret words", ME);
    await recall(room, mine);
    expect(redact).toHaveBeenCalledWith(room.roomId, mine.getId());
    expect(localStorage.getItem("dovrask.recalled")).toBeNull();
    expect(recalledText(mine)).toBe("secret words");
    vi.setSystemTime(5_000_000 + 120_000);
    expect(recalledText(mine)).toBeNull();
  });

  it("passes recall failures on", async () => {
    vi.spyOn(env.client, "redactEvent").mockRejectedValue(new Error("M_FORBIDDEN"));
    await expect(recall(await makeRoom(), text("x", ME))).rejects.toThrow("M_FORBIDDEN");
  });
});

describe("reactions", () => {
  it("counts use and ranks emojis used twice ahead of the defaults", async () => {
    const room = await makeRoom();
    vi.spyOn(env.client, "sendEvent").mockResolvedValue({ event_id: "$x" });
    const target = text("x", "@b:hs");
    for (const key of ["🎉", "🎉", "🚀", "👍", "👍", "👍"]) await toggleReaction(room, target, key);
    expect(quickEmojis()).toEqual(["👍", "🎉", "✅", "😄", "👀", "🙏"]);
  });
});

describe("drafts", () => {
  it("removes blank drafts, keeps mention segments only while they match, and separates accounts", async () => {
    localStorage.setItem("dovrask.sessions", JSON.stringify([{ userId: ME, deviceId: "D", accessToken: "t", homeserver: "http://hs.test" }]));
    localStorage.setItem("dovrask.draft:@locked:hs.test|!r", "typed before its sign-in ran out");
    expect(getDraft("!r")).toBe("");
    setDraft("!r", "hi @B", ["hi ", { userId: "@b:hs", name: "B" }]);
    expect(getDraft("!r")).toBe("hi @B");
    expect(getDraftSegs("!r")).toEqual(["hi ", { userId: "@b:hs", name: "B" }]);
    setDraft("!r", "   ");
    expect(getDraft("!r")).toBe("");
    expect(getDraftSegs("!r")).toEqual([]);
    setDraft("!r", "mine");
    env.me = "@other:hs.test";
    expect(getDraft("!r")).toBe("");
    env.me = ME;
    expect(getDraft("!r")).toBe("mine");
    // A writer bound while typing under one account still saves there after a switch.
    const typedHere = draftWriter("!r");
    env.me = "@other:hs.test";
    typedHere("typed before the switch");
    expect(getDraft("!r")).toBe("");
    env.me = ME;
    expect(getDraft("!r")).toBe("typed before the switch");
    // Accounts leaving the stored list (a refused refresh, a sign-in that ran out) keep their drafts;
    // only the user's sign-out clears them.
    await saveSessions([]);
    expect(getDraft("!r")).toBe("typed before the switch");
    env.me = "@locked:hs.test";
    expect(getDraft("!r")).toBe("typed before its sign-in ran out");
  });
});

describe("uploads", () => {
  it("fails an oversized file at once and runs at most three", async () => {
    vi.spyOn(env.client, "getMediaConfig").mockResolvedValue({ "m.upload.size": 3 * 1024 * 1024 });
    const pending: Array<() => void> = [];
    vi.spyOn(env.client, "uploadContent").mockImplementation(
      () => new Promise((resolve) => pending.push(() => resolve({ content_uri: "mxc://hs/a" }))),
    );
    const send = vi.spyOn(env.client, "sendMessage").mockResolvedValue({ event_id: "$f" });
    const big = new File([new Uint8Array(4 * 1024 * 1024)], "big.bin");
    uploadFiles("!r", [big]);
    await vi.waitFor(() => expect(getUploads()[0]?.status).toBe("failed"));
    expect(getUploads()[0].error).toBe("超过 3 MB 上限");
    cancelUpload(getUploads()[0].id);

    uploadFiles("!r", [1, 2, 3, 4].map((n) => new File(["x"], `f${n}.txt`, { type: "text/plain" })));
    await vi.waitFor(() => expect(pending.length).toBe(3));
    expect(getUploads().map((u) => u.status)).toEqual(["uploading", "uploading", "uploading", "queued"]);
    pending[0]();
    await vi.waitFor(() => expect(pending.length).toBe(4));
    expect(send.mock.calls[0][1]).toMatchObject({ msgtype: "m.file", body: "f1.txt", url: "mxc://hs/a", info: { mimetype: "text/plain", size: 1 } });
    expect(getUploads()).toHaveLength(3);
  });
});
