// The assistant's chat operations against real rooms: translation from the phrase table, summaries
// from marked lines, triage by mentions, questions and notices, and the refusals; voice messages
// transcribed for real from synthesised English and Mandarin speech.
import { afterEach, describe, expect, test } from "vitest";
import { charErrorRate, MatrixUser, setAssist, silentOgg, SPOKEN_PHRASE, spokenOgg, wordsHeard } from "../src/testkit";

afterEach(() => setAssist({ enabled: true, translate: true, summarize: true, triage: true, quota: false, residency: false, nokey: false, triageHold: false }));

describe("assist chat operations", () => {
  test("translation: the phrase table, the target's own script, a fallback, and only for members", async () => {
    const a = await MatrixUser.create("acme", { displayname: "甲" });
    const b = await MatrixUser.create("acme");
    const room = await a.createRoom({ name: "翻译", invite: [b] });
    const items = [{ event_id: "$1", text: "Good morning" }, { event_id: "$2", text: "你们好" }, { event_id: "$3", text: "Ship it" }];
    const r = await a.gateway<{ results: Record<string, { text: string; same: boolean }> }>("POST", "/assist/translate", { room_id: room, items, target: "zh" });
    expect(r.body.results).toMatchObject({ $1: { text: "早上好", same: false }, $2: { same: true }, $3: { text: "[zh] Ship it", same: false } });
    expect((await b.gateway("POST", "/assist/translate", { room_id: room, items, target: "zh" })).status).toBe(403);
    const many = Array.from({ length: 16 }, (_, i) => ({ event_id: `$${i}`, text: "x" }));
    expect((await a.gateway("POST", "/assist/translate", { room_id: room, items: many, target: "zh" })).status).toBe(400);
  });

  test("a summary reads the room: conclusions, to-dos with owner and due date, questions, each with its event", async () => {
    const a = await MatrixUser.create("acme", { displayname: "甲" });
    const b = await MatrixUser.create("acme", { displayname: "乙" });
    const room = await a.createRoom({ name: "周会", invite: [b] });
    await b.join(room);
    const decided = await b.send(room, "决定：下周一发版\n细节见文档");
    const todo = await b.send(room, "待办：@甲 整理发布说明 截止周五");
    const asked = await b.send(room, "测试环境谁来搭？");
    await b.send(room, "今天天气不错");
    const r = await a.gateway<{ summary: { conclusions: unknown[]; todos: unknown[]; questions: unknown[] }; range: { count: number }; model: { mock: boolean } }>("POST", "/assist/summarize", { room_id: room, room_name: "周会", mode: "recent", count: 50 });
    expect(r.body.summary.conclusions).toEqual([{ text: "决定：下周一发版", refs: [decided] }]);
    expect(r.body.summary.todos).toEqual([{ text: "待办：@甲 整理发布说明 截止周五", refs: [todo], owner: "甲", due: "周五" }]);
    expect(r.body.summary.questions).toEqual([{ text: "测试环境谁来搭？", refs: [asked] }]);
    expect(r.body.model.mock).toBe(true);
    const unread = await a.gateway<{ range: { count: number } }>("POST", "/assist/summarize", { room_id: room, room_name: "周会", mode: "unread", count: 2 });
    expect(unread.body.range.count).toBe(2);
    const outsider = await MatrixUser.create("acme");
    expect((await outsider.gateway("POST", "/assist/summarize", { room_id: room, room_name: "周会", mode: "recent", count: 50 })).status).toBe(403);
  });

  test("triage sorts by mention, question and notice; held rooms stay pending; refusals carry their codes", async () => {
    const a = await MatrixUser.create("acme", { displayname: "阿明" });
    const b = await MatrixUser.create("acme");
    const rooms = [];
    for (const body of ["@阿明 帮我看下", "通知：明天停电", "哈哈哈"]) {
      const room = await b.createRoom({ invite: [a] });
      await a.join(room);
      await b.send(room, body, body.startsWith("通知") ? { msgtype: "m.notice" } : {});
      rooms.push({ room_id: room, name: body, dm: false, unread: 1, highlight: 0, last_event_id: "", members: 2 });
    }
    const r = await a.gateway<{ items: Array<{ room_id: string; bucket: string; summary: string }>; pending: string[] }>("POST", "/assist/triage", { rooms });
    expect(r.body.items.map((i) => [i.bucket, i.summary])).toEqual([["act", "@阿明 帮我看下"], ["know", "通知：明天停电"], ["skip", "哈哈哈"]]);
    await setAssist({ triageHold: true });
    expect((await a.gateway<{ pending: string[] }>("POST", "/assist/triage", { rooms })).body.pending).toHaveLength(3);
    await setAssist({ triageHold: false, quota: true });
    expect((await a.gateway("POST", "/assist/triage", { rooms })).body).toMatchObject({ errcode: "DOVRASK_ASSIST_QUOTA", error: "本月 AI 额度已用完，请联系管理员" });
    await setAssist({ quota: false, summarize: false });
    const cfg = await a.gateway<{ features: { summarize: { enabled: boolean }; translate: { enabled: boolean } } }>("GET", "/assist/config");
    expect(cfg.body.features).toMatchObject({ summarize: { enabled: false }, translate: { enabled: true } });
    expect((await a.gateway("POST", "/assist/summarize", { room_id: rooms[0]!.room_id, room_name: "x", mode: "recent", count: 5 })).body).toMatchObject({ errcode: "DOVRASK_ASSIST_OFF" });
  });
});

describe("voice transcription", () => {
  test("a spoken English voice message comes back as its words, for members only", async () => {
    const a = await MatrixUser.create("acme");
    const b = await MatrixUser.create("acme");
    const room = await b.createRoom({ invite: [a] });
    await a.join(room);
    const { ogg, durationMs } = await spokenOgg(SPOKEN_PHRASE);
    const voice = await b.sendVoice(room, ogg, durationMs);
    expect((await a.gateway<{ voice: { enabled: boolean } }>("GET", "/assist/config")).body.voice).toEqual({ enabled: true });

    const r = await a.gateway<{ text: string; stt: string; lang: string }>("POST", "/assist/transcribe", { room_id: room, event_id: voice });
    expect(r.status).toBe(200);
    expect(wordsHeard(SPOKEN_PHRASE, r.body.text)).toBeGreaterThanOrEqual(6);
    expect(r.body).toMatchObject({ stt: "whisper-base", lang: "en", langs: ["zh", "en"] });

    const outsider = await MatrixUser.create("acme");
    expect((await outsider.gateway("POST", "/assist/transcribe", { room_id: room, event_id: voice })).status).toBe(403);
  });

  test("a spoken Mandarin voice message comes back in Chinese characters, most of them right", async () => {
    const a = await MatrixUser.create("acme");
    const room = await a.createRoom();
    // espeak-ng's Mandarin is flat and robotic: the recogniser gets 9 of these 16 characters wrong
    // (0.56), the same every run. English words for it, as an English-only recogniser gives, are 1.
    // The pinyin voice, since the plain "cmn" one reads some characters' pinyin out as English words.
    const phrase = "请在周五之前把季度报告发给财务部";
    const { ogg, durationMs } = await spokenOgg(phrase, "cmn-latn-pinyin", 130);
    const voice = await a.sendVoice(room, ogg, durationMs);
    const r = await a.gateway<{ text: string; stt: string; lang: string }>("POST", "/assist/transcribe", { room_id: room, event_id: voice });
    expect(r.body).toMatchObject({ stt: "whisper-base", lang: "zh" });
    expect(charErrorRate(phrase, r.body.text)).toBeLessThanOrEqual(0.75);
  });

  test("refuses what it cannot transcribe, each with its own error", async () => {
    const a = await MatrixUser.create("acme");
    const room = await a.createRoom();
    const { ogg } = await spokenOgg(SPOKEN_PHRASE);
    const silence = await silentOgg(302);
    const cases: Array<[string, () => Promise<string>, number, string, string]> = [
      ["bytes that are not audio", () => a.sendVoice(room, Buffer.from("这不是音频，只是一段文字。".repeat(50)), 3_000), 422, "无法解码", "undecodable"],
      ["a text message", () => a.send(room, "一条文字"), 400, "不是语音", "not_voice"],
      ["a voice that says it lasts over five minutes", () => a.sendVoice(room, ogg, 400_000), 413, "5 分钟", "too_long"],
      ["over five minutes of audio that says it lasts three seconds", () => a.sendVoice(room, silence, 3_000), 413, "5 分钟", "too_long"],
    ];
    for (const [name, make, status, error, reason] of cases) {
      const r = await a.gateway<{ error: string; reason: string }>("POST", "/assist/transcribe", { room_id: room, event_id: await make() });
      expect([name, r.status, r.body.error, r.body.reason]).toEqual([name, status, expect.stringContaining(error), reason]);
    }
  });

  test("one transcription per person at a time", async () => {
    const a = await MatrixUser.create("acme");
    const room = await a.createRoom();
    const { ogg, durationMs } = await spokenOgg(SPOKEN_PHRASE);
    const voice = await a.sendVoice(room, ogg, durationMs);
    const ask = () => a.gateway<{ errcode: string; reason: string }>("POST", "/assist/transcribe", { room_id: room, event_id: voice });
    const both = await Promise.all([ask(), ask()]);
    expect(both.map((r) => r.status).sort()).toEqual([200, 429]);
    expect(both.find((r) => r.status === 429)!.body).toMatchObject({ errcode: "M_LIMIT_EXCEEDED", reason: "busy" });
    expect((await ask()).status).toBe(200);
  });
});
