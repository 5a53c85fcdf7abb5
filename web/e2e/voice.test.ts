// Voice messages in Chromium with a fake microphone playing a tone: record and send, the other
// side gets an Ogg Opus file whose pages check out; too short, and a refused microphone.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { oggCrc } from "../chat/voice/VoiceRemuxer";
import type { Browser } from "./browser";
import { injectFault, MatrixUser, timelineOf } from "./devstack";
import { chatHash, COMPOSER, openSignedIn } from "./signedIn";

let dir: string;
let browser: Browser;
let page: Page;
let me: MatrixUser;
let bo: MatrixUser;
let dm: string;


// A 440 Hz tone, 48 kHz mono 16-bit, which Chromium loops as the microphone.
function toneWav(seconds: number): Buffer {
  const rate = 48_000;
  const n = rate * seconds;
  const out = Buffer.alloc(44 + n * 2);
  out.write("RIFF", 0);
  out.writeUInt32LE(36 + n * 2, 4);
  out.write("WAVEfmt ", 8);
  out.writeUInt32LE(16, 16);
  out.writeUInt16LE(1, 20);
  out.writeUInt16LE(1, 22);
  out.writeUInt32LE(rate, 24);
  out.writeUInt32LE(rate * 2, 28);
  out.writeUInt16LE(2, 32);
  out.writeUInt16LE(16, 34);
  out.write("data", 36);
  out.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) out.writeInt16LE(Math.round(Math.sin((2 * Math.PI * 440 * i) / rate) * 12_000), 44 + i * 2);
  return out;
}

const openApp = (opts: Parameters<typeof openSignedIn>[3], user = me) => openSignedIn(user, chatHash(dm), COMPOSER, opts);

function lastGranule(file: Uint8Array): number {
  let pos = 0;
  let granule = 0;
  while (pos < file.length) {
    const view = new DataView(file.buffer, file.byteOffset + pos);
    granule = view.getUint32(6, true) + view.getUint32(10, true) * 2 ** 32;
    const segments = file[pos + 26];
    let size = 0;
    for (let i = 0; i < segments; i++) size += file[pos + 27 + i];
    pos += 27 + segments + size;
  }
  return granule;
}

function oggPages(file: Uint8Array): Array<{ type: number; crcOk: boolean; body: Uint8Array }> {
  const pages = [];
  let pos = 0;
  while (pos < file.length) {
    expect(String.fromCharCode(...file.subarray(pos, pos + 4))).toBe("OggS");
    const segments = file[pos + 26];
    let size = 0;
    for (let i = 0; i < segments; i++) size += file[pos + 27 + i];
    const end = pos + 27 + segments + size;
    const page = file.slice(pos, end);
    const stored = new DataView(page.buffer).getUint32(22, true);
    page.fill(0, 22, 26);
    pages.push({ type: file[pos + 5], crcOk: oggCrc(page) === stored, body: file.subarray(pos + 27 + segments, end) });
    pos = end;
  }
  return pages;
}

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "qevo-voice-"));
  writeFileSync(join(dir, "tone.wav"), toneWav(2));
  me = await MatrixUser.create("acme", { displayname: "小王" });
  bo = await MatrixUser.create("acme", { displayname: "老李" });
  dm = await bo.createRoom({ direct: true, invite: [me] });
  await me.join(dm);
  browser = await openApp({ args: [`--use-file-for-fake-audio-capture=${join(dir, "tone.wav")}`] });
  page = browser.page;
});

afterAll(async () => {
  await browser?.close();
  rmSync(dir, { recursive: true, force: true });
});

describe("voice messages", () => {
  test("a 3 s recording arrives as an Ogg Opus voice message and plays", async () => {
    await page.getByRole("button", { name: "录语音" }).click();
    const panel = page.getByRole("group", { name: "正在录音" });
    await panel.waitFor();
    await expect.poll(() => panel.locator("[data-voice-elapsed]").innerText(), { timeout: 10_000 }).toBe("0:03");
    await panel.getByRole("button", { name: "发送语音" }).click();

    const got = await bo.syncUntil((s) => timelineOf(s, dm).find((e) => e.content.msgtype === "m.audio"), 12);
    const c = got.content as Record<string, any>;
    expect(c).toMatchObject({ body: "语音消息", "org.matrix.msc3245.voice": {}, info: { mimetype: "audio/ogg" }, "org.matrix.msc1767.file": { mimetype: "audio/ogg", name: expect.stringMatching(/^语音-\d{14}\.ogg$/) } });
    expect(c.info.duration).toBeGreaterThan(2_500);
    expect(c.info.duration).toBeLessThan(4_500);
    expect(c["org.matrix.msc1767.audio"].waveform.length).toBeGreaterThan(20);
    expect(Math.max(...c["org.matrix.msc1767.audio"].waveform)).toBe(1024);

    const [server, id] = String(c.url).slice("mxc://".length).split("/");
    // Fetched by the browser, which resolves the workspace's host name to loopback.
    const bytes = await page.evaluate(async ([url, token]) => [...new Uint8Array(await (await fetch(url, { headers: { authorization: `Bearer ${token}` } })).arrayBuffer())],
      [`${bo.homeserver}/_matrix/client/v1/media/download/${server}/${id}`, bo.token] as const);
    const file = Uint8Array.from(bytes);
    expect(file.length).toBe(c.info.size);
    const pages = oggPages(file);
    expect(pages.every((p) => p.crcOk)).toBe(true);
    expect(pages.map((p) => p.type)).toEqual([2, 0, ...Array(pages.length - 3).fill(0), 4]);
    expect(String.fromCharCode(...pages[0].body.subarray(0, 8))).toBe("OpusHead");
    // Chromium's recorder puts its own OpusHead into the WebM; it is kept as it came (its pre-skip
    // is 0, the generated header's 312 is covered by the remuxer's fixtures). The durations agree.
    const head = new DataView(pages[0].body.buffer, pages[0].body.byteOffset);
    const preSkip = head.getUint16(10, true);
    expect([head.getUint8(8), head.getUint32(12, true)]).toEqual([1, 48_000]);
    const granule = lastGranule(file);
    expect(c.info.duration).toBe(Math.round(((granule - preSkip) / 48_000) * 1_000));
    expect(String.fromCharCode(...pages[1].body.subarray(12, 19))).toBe("dovrask");

    // The other person plays it: the unplayed dot goes, and the played mark reaches their account data.
    const theirs = await openApp({}, bo);
    try {
      const bubble = theirs.page.locator("[data-timeline] [data-voice]").last();
      await bubble.locator("[data-unplayed]").waitFor({ timeout: 20_000 });
      await bubble.getByRole("button", { name: "播放" }).click();
      await bubble.getByRole("button", { name: "暂停" }).waitFor({ timeout: 10_000 });
      expect(await bubble.locator("[data-unplayed]").count()).toBe(0);
      await expect.poll(async () => Number(await bubble.getByRole("slider").getAttribute("aria-valuenow")), { timeout: 10_000 }).toBeGreaterThanOrEqual(1);
      await bubble.getByRole("button", { name: "暂停" }).click();
      const path = `/_matrix/client/v3/user/${encodeURIComponent(bo.userId)}/rooms/${encodeURIComponent(dm)}/account_data/com.dovrask.voice_played`;
      await expect.poll(async () => ((await bo.call<{ ids?: string[] }>("GET", path)).body.ids ?? []), { timeout: 10_000 }).toEqual([got.event_id]);
    } finally {
      await theirs.close();
    }
  });

  test("an edit begun while the panel is open leaves voice mode: recording comes back only from a press", async () => {
    const sent = await me.send(dm, "要改的这句");
    const row = page.locator(`[id="msg-${sent}"]`);
    await row.waitFor({ timeout: 20_000 });
    await page.getByRole("button", { name: "录语音" }).click();
    const panel = page.getByRole("group", { name: "正在录音" });
    await panel.waitFor();
    await row.click({ button: "right" });
    await page.getByRole("menuitem", { name: "编辑" }).click();
    const bar = page.locator("[data-compose-bar]");
    await bar.getByText("编辑消息").waitFor();
    await bar.getByRole("button", { name: "取消（Esc）" }).click();
    await expect.poll(() => bar.count()).toBe(0);
    await page.locator(COMPOSER).waitFor();
    expect(await panel.count()).toBe(0);
  });

  test("a voice upload the server refuses is kept, and the retry sends that recording", async () => {
    const audio = (s: Parameters<typeof timelineOf>[0]) => timelineOf(s, dm).filter((e) => e.content.msgtype === "m.audio");
    const before = await bo.syncUntil((s) => new Set(audio(s).map((e) => e.event_id)));
    await injectFault({ method: "POST", path: "/_matrix/media/*", user: me.userId, status: 500, errcode: "M_UNKNOWN", error: "存储故障", times: 1 });
    await page.getByRole("button", { name: "录语音" }).click();
    const panel = page.getByRole("group", { name: "正在录音" });
    await expect.poll(() => panel.locator("[data-voice-elapsed]").innerText(), { timeout: 10_000 }).toBe("0:02");
    await panel.getByRole("button", { name: "发送语音" }).click();
    const kept = page.getByRole("group", { name: "语音未发送" });
    await kept.waitFor({ timeout: 15_000 });
    await page.getByRole("status").getByText("语音发送失败，请重试").waitFor();
    await kept.getByRole("button", { name: "重新发送语音" }).click();
    await expect.poll(() => kept.count(), { timeout: 15_000 }).toBe(0);
    const got = await bo.syncUntil((s) => audio(s).find((e) => !before.has(e.event_id)), 12);
    expect((got.content as { info: { duration: number } }).info.duration).toBeGreaterThan(1_500);
    await page.locator(COMPOSER).waitFor();
  });

  test("0.8 s is too short and uploads nothing", async () => {
    const uploads: string[] = [];
    page.on("request", (r) => r.url().includes("/upload") && uploads.push(r.url()));
    await page.getByRole("button", { name: "录语音" }).click();
    const panel = page.getByRole("group", { name: "正在录音" });
    await panel.getByRole("button", { name: "发送语音" }).and(page.locator(":enabled")).waitFor();
    await page.waitForTimeout(800);
    await page.keyboard.press("Enter");
    await page.getByRole("status").getByText("说话时间太短").waitFor();
    await expect.poll(() => panel.count()).toBe(0);
    await page.waitForTimeout(500);
    expect(uploads).toEqual([]);
  });

  test("a refused microphone says how to allow it", async () => {
    const refused = await openApp({ denyMedia: true });
    try {
      await refused.page.getByRole("button", { name: "录语音" }).click();
      await refused.page.getByRole("status").getByText("没有麦克风权限：请在系统设置里允许本应用使用麦克风").waitFor({ timeout: 15_000 });
      expect(await refused.page.getByRole("group", { name: "正在录音" }).count()).toBe(0);
    } finally {
      await refused.close();
    }
  });
});
