// The language guess per message (run for every message row drawn) and the triage rooms with their
// signature over a list of 5,000 conversations (run on every list change), in V8.
import { expect, test } from "vitest";
import type { RoomSummary } from "../../web/core/conversations";
import { guessLanguage } from "../../web/ai/LanguageDetector";
import { triageRooms, triageSignature } from "../../web/ai/triageStore";

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

test("language guess per message", () => {
  const samples = [
    "大家早上好，今天的周会改到下午三点，请 @张伟 准备一下上季度的数据。",
    "Good morning team, the build is green again: https://ci.example.com/job/123 — thanks @li.wei:acme",
    "```ts\nconst x = 1;\n``` 这段代码有问题吗？",
    "ありがとうございます、明日の会議で確認します。",
    "ok",
    "Xin chào các bạn, hôm nay chúng ta họp lúc 3 giờ chiều.",
    "Привет! Отчёт за квартал готов, посмотрите, пожалуйста.",
    "请查收附件 report-q3-final-v2.xlsx，邮件已发到 finance@acme.example",
  ];
  const messages = Array.from({ length: 10_000 }, (_, i) => samples[i % samples.length]! + (i % 7 === 0 ? " 收到" : ""));
  const perMessage: number[] = [];
  let seen = 0;
  for (let round = 0; round < 7; round++) {
    const t0 = performance.now();
    for (const m of messages) if (guessLanguage(m)) seen++;
    perMessage.push(((performance.now() - t0) * 1000) / messages.length);
  }
  console.log(`language guess: median ${median(perMessage).toFixed(2)} µs per message (${messages.length} messages × 7 rounds)`);
  expect(seen).toBeGreaterThan(0);
});

test("triage rooms and signature at 5,000 conversations", () => {
  const rooms = new Map<string, RoomSummary>();
  const order: string[] = [];
  for (let i = 0; i < 5_000; i++) {
    const id = `!r${i}:acme`;
    order.push(id);
    // About one in ten unread, spread through the list, a few marked unread.
    const unread = i % 10 === 3 ? 1 + (i % 17) : 0;
    rooms.set(id, { roomId: id, title: `会话 ${i}`, peer: i % 2 ? `@u${i}:acme` : null, unread, highlights: i % 50 === 3 ? 1 : 0, markedUnread: i % 97 === 5, last: { getId: () => `$e${i}` }, room: { getJoinedMemberCount: () => 2 + (i % 40) } } as unknown as RoomSummary);
  }
  const times: number[] = [];
  let length = 0;
  for (let round = 0; round < 200; round++) {
    const t0 = performance.now();
    length += triageSignature(triageRooms(order, (id) => rooms.get(id))).length;
    times.push(performance.now() - t0);
  }
  console.log(`triage rooms + signature: median ${median(times).toFixed(3)} ms over 5,000 conversations (200 rounds)`);
  // The worst case: no room unread, so the whole list is walked.
  for (const s of rooms.values()) Object.assign(s, { unread: 0, markedUnread: false });
  const full: number[] = [];
  for (let round = 0; round < 200; round++) {
    const t0 = performance.now();
    length += triageSignature(triageRooms(order, (id) => rooms.get(id))).length;
    full.push(performance.now() - t0);
  }
  console.log(`triage rooms + signature, nothing unread (whole list walked): median ${median(full).toFixed(3)} ms`);
  expect(length).toBeGreaterThan(0);
});
