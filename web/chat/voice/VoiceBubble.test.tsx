// @vitest-environment happy-dom
import "../../core/testEnv.testutil";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import type { MatrixEvent, Room } from "matrix-js-sdk";
import { ev, makeRoom, ME } from "../../core/fixtures.testutil";

// The assistant answers through these: the configuration at once, each transcription when the test says.
const net = vi.hoisted(() => ({
  account: "@me:hs.test",
  config: {} as Record<string, unknown>,
  asked: [] as Array<{ body: unknown; answer: (r: Response) => void }>,
}));
vi.mock("../../core/gateway", async (original) => ({
  ...(await original<typeof import("../../core/gateway")>()),
  authFetch: async (url: string, init: RequestInit = {}) => {
    if (url.endsWith("/config")) return new Response(JSON.stringify(net.config));
    return new Promise<Response>((answer) => net.asked.push({ body: JSON.parse(String(init.body)), answer }));
  },
}));
vi.mock("../../core/index", async (original) => ({ ...(await original<typeof import("../../core/index")>()), currentSession: () => ({ userId: net.account }) }));
vi.mock("../../core/sessions", async (original) => ({ ...(await original<typeof import("../../core/sessions")>()), myId: () => net.account }));

const { assistConfig } = await import("../../ai/AssistApi");
const { VoiceBubble } = await import("./VoiceBubble");
const { transcribe } = await import("./voiceTranscripts");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const voice = () => ev("m.room.message", { msgtype: "m.audio", body: "语音消息", url: "mxc://hs.test/v", info: { duration: 4_000 }, "org.matrix.msc3245.voice": {} }, { sender: "@bo:hs.test" });
const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });

let root: Root;
let host: HTMLElement;
let room: Room;

beforeEach(async () => {
  net.account = ME;
  net.config = { enabled: false, voice: { enabled: true } };
  net.asked.length = 0;
  await assistConfig(true);
  room = await makeRoom({ members: [ME, "@bo:hs.test"] });
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  document.body.replaceChildren();
});

async function draw(...events: MatrixEvent[]) {
  await act(async () => root.render(<>{events.map((e, i) => <VoiceBubble key={i} event={e} room={room} />)}</>));
}
const buttons = () => [...host.querySelectorAll("button")].filter((b) => /文字/.test(b.textContent ?? ""));
const click = (b: Element) => act(async () => void (b as HTMLElement).click());
const answer = (r: Response) => act(async () => net.asked.shift()!.answer(r));

describe("voice transcription in the bubble", () => {
  test.each([
    ["offered by the voice flag alone, the assistant's own flag aside", { enabled: false, voice: { enabled: true } }, true],
    ["not offered when the voice flag is off", { enabled: true, features: {}, voice: { enabled: false } }, false],
    ["not offered without a voice entry", { enabled: true }, false],
  ])("%s", async (_, config, shown) => {
    net.config = config;
    await assistConfig(true);
    await draw(voice());
    expect(buttons().map((b) => b.textContent)).toEqual(shown ? ["转文字"] : []);
  });

  test("asking, the text under the bubble, hiding forgets it; one request per event at a time", async () => {
    const e = voice();
    // The same message drawn twice, as in a search result beside the timeline.
    await draw(e, e);
    await click(buttons()[0]!);
    expect(buttons().map((b) => [b.textContent, b.disabled])).toEqual([["转文字中…", true], ["转文字中…", true]]);
    await click(buttons()[1]!);
    // Another caller, say a second window of the same message, asks too.
    act(() => transcribe(room.roomId, e.getId()!));
    expect(net.asked.map((a) => a.body)).toEqual([{ room_id: room.roomId, event_id: e.getId() }]);

    await answer(json({ text: "please send the report" }));
    expect([...host.querySelectorAll("[data-transcript]")].map((b) => b.textContent)).toEqual(["please send the report", "please send the report"]);
    expect(buttons().map((b) => b.textContent)).toEqual(["收起文字", "收起文字"]);

    await click(buttons()[0]!);
    expect(host.querySelector("[data-transcript]")).toBeNull();
    await click(buttons()[0]!);
    expect(net.asked).toHaveLength(1);
    await answer(json({ text: "" }));
    expect(host.querySelector("[data-transcript]")?.textContent).toBe("没有识别出文字");
  });

  test.each([
    ["a recogniser that reads Mandarin and English: its text", { text: "请在周五之前把报告发给财务部", stt: "whisper-base", lang: "zh", langs: ["zh", "en"] }, "请在周五之前把报告发给财务部"],
    ["one that reads English only: no guess, the note instead", { text: "the three i called so whoops", stt: "pocketsphinx", lang: "en-US", langs: ["en"] }, "只能识别英语"],
  ])("the text shown is only what the recogniser can read: %s", async (_, reply, shown) => {
    await draw(voice());
    await click(buttons()[0]!);
    await answer(json(reply));
    expect(host.querySelector("[data-transcript]")?.textContent).toBe(shown);
    expect(buttons().map((b) => b.textContent)).toEqual(["收起文字"]);
  });

  test.each([
    ["a refusal for the room", json({ error: "你不在这个会话里", errcode: "M_FORBIDDEN" }, 403), "没有权限读取这个会话"],
    ["the service's own text", json({ error: "本月 AI 额度已用完，请联系管理员", errcode: "DOVRASK_ASSIST_QUOTA" }, 429), "本月 AI 额度已用完，请联系管理员"],
    ["audio it cannot decode", json({ error: "无法解码这段语音", errcode: "M_UNKNOWN" }, 422), "AI 暂时不可用：无法解码这段语音"],
  ])("a failure shows the assistant's error beside the button and may be asked again: %s", async (_, reply, text) => {
    await draw(voice());
    await click(buttons()[0]!);
    await answer(reply);
    expect(host.querySelector("[role=alert]")?.textContent).toBe(text);
    expect(buttons().map((b) => b.textContent)).toEqual(["转文字"]);
    await click(buttons()[0]!);
    expect(net.asked).toHaveLength(1);
    expect(host.querySelector("[role=alert]")).toBeNull();
  });

  test("the cache belongs to the account that asked", async () => {
    const e = voice();
    await draw(e);
    await click(buttons()[0]!);
    net.account = "@other:hs.test";
    await answer(json({ text: "mine only" }));
    await draw(e);
    expect(host.querySelector("[data-transcript]")).toBeNull();
    expect(buttons().map((b) => b.textContent)).toEqual(["转文字"]);
    net.account = ME;
    await act(async () => root.render(<></>));
    await draw(e);
    expect(host.querySelector("[data-transcript]")?.textContent).toBe("mine only");
  });
});
