// @vitest-environment happy-dom
import "../../core/testEnv.testutil";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";

const rec = vi.hoisted(() => ({ elapsed: 0, cancel: vi.fn(), stop: vi.fn(), send: vi.fn(), start: vi.fn() }));
const handle = (cancel = rec.cancel) => ({ level: () => 0, levels: () => [], elapsed: () => rec.elapsed, cancel, stop: rec.stop });
vi.mock("./voiceRecording", async (original) => ({
  ...(await original<typeof import("./voiceRecording")>()),
  startRecording: () => rec.start(),
  sendVoiceMessage: rec.send,
}));

import { HoldToTalk, RecordingPanel } from "./VoiceRecorder";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLElement;
beforeEach(() => {
  vi.useFakeTimers();
  Object.assign(rec, { elapsed: 0 });
  rec.cancel.mockReset();
  rec.stop.mockReset().mockResolvedValue({ blob: new Blob(), mime: "audio/ogg", durationMs: 1, waveform: [] });
  rec.send.mockReset().mockResolvedValue(undefined);
  rec.start.mockReset().mockImplementation(async () => handle());
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  document.body.replaceChildren();
  vi.useRealTimers();
});

const mouse = (target: EventTarget, type: string, clientY: number) => target.dispatchEvent(new MouseEvent(type, { bubbles: true, clientY }));

async function holding(onSent = vi.fn(), onError = vi.fn()) {
  await act(async () => root.render(<HoldToTalk roomId="!r" replyTo="$q" onSent={onSent} onError={onError} />));
  const button = host.querySelector("[data-hold-to-talk]")!;
  await act(async () => void mouse(button, "mousedown", 500));
  return { button, onSent, onError };
}

describe("hold to talk", () => {
  test.each([
    ["sent when held to the limit", 450, true],
    ["discarded when the limit comes while sliding to cancel", 400, false],
  ])("%s", async (_name, y, sent) => {
    const { onSent } = await holding();
    expect(host.querySelector("[data-hold-to-talk]")!.textContent).toBe("松开 发送");
    await act(async () => void mouse(window, "mousemove", y));
    rec.elapsed = 300_000;
    await act(async () => void vi.advanceTimersByTime(200));
    expect(rec.send).toHaveBeenCalledTimes(sent ? 1 : 0);
    expect(rec.cancel).toHaveBeenCalledTimes(sent ? 0 : 1);
    expect(onSent).toHaveBeenCalledTimes(sent ? 1 : 0);
    expect(host.querySelector("[data-voice-overlay]")).toBeNull();
  });

  test("a release under a second says it was too short and sends nothing", async () => {
    const { onError } = await holding();
    rec.elapsed = 800;
    await act(async () => void mouse(window, "mouseup", 500));
    expect(onError).toHaveBeenCalledWith("说话时间太短");
    expect(rec.cancel).toHaveBeenCalled();
    expect(rec.send).not.toHaveBeenCalled();
  });
});

test("a press released while the microphone opens, then a second press, leaves no recorder running", async () => {
  const opening: Array<(h: ReturnType<typeof handle>) => void> = [];
  rec.start.mockImplementation(() => new Promise((resolve) => opening.push(resolve)));
  const first = vi.fn();
  const second = vi.fn();
  const { button } = await holding();
  await act(async () => void mouse(window, "mouseup", 500));
  await act(async () => void mouse(button, "mousedown", 500));
  await act(async () => opening[0](handle(first)));
  await act(async () => opening[1](handle(second)));
  expect(first).toHaveBeenCalledTimes(1);
  expect(host.querySelector("[data-hold-to-talk]")!.textContent).toBe("松开 发送");
  rec.elapsed = 2_000;
  await act(async () => void mouse(window, "mouseup", 500));
  expect(second).not.toHaveBeenCalled();
  expect(rec.stop).toHaveBeenCalledTimes(1);
  expect(rec.send).toHaveBeenCalledTimes(1);
});

// A refused upload keeps the recording: the retry sends the same one, the discard drops it.
describe.each([
  ["the recording panel", async () => {
    const onSent = vi.fn();
    const onClose = vi.fn();
    await act(async () => root.render(<RecordingPanel roomId="!r" replyTo="$q" onSent={onSent} onError={vi.fn()} onClose={onClose} />));
    rec.elapsed = 2_000;
    await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" })));
    return { onSent, closed: () => onClose.mock.calls.length > 0 };
  }, (roomId: string) => <RecordingPanel roomId={roomId} onSent={vi.fn()} onError={vi.fn()} onClose={vi.fn()} />],
  ["hold to talk", async () => {
    const { onSent } = await holding();
    rec.elapsed = 2_000;
    await act(async () => void mouse(window, "mouseup", 500));
    return { onSent, closed: () => !host.querySelector("[data-voice-failed]") };
  }, (roomId: string) => <HoldToTalk roomId={roomId} onSent={vi.fn()} onError={vi.fn()} />],
])("a failed voice send in %s", (_name, record, view) => {
  beforeEach(() => {
    rec.send.mockRejectedValueOnce(new Error("413"));
  });

  test("is kept and sent again by the retry", async () => {
    const { onSent, closed } = await record();
    expect(host.textContent).toContain("语音发送失败，请重试");
    expect(closed()).toBe(false);
    await act(async () => (host.querySelector("[aria-label='重新发送语音']") as HTMLButtonElement).click());
    expect(rec.stop).toHaveBeenCalledTimes(1);
    expect(rec.send).toHaveBeenCalledTimes(2);
    expect(rec.send.mock.calls[1][1]).toBe(rec.send.mock.calls[0][1]);
    expect(onSent).toHaveBeenCalledTimes(1);
    expect(closed()).toBe(true);
  });

  // Opening another room takes the composer away; the recording waits in its own room.
  test("stays with its room and what it answers when the room is left", async () => {
    await record();
    const reopen = async (roomId: string) => {
      act(() => root.unmount());
      root = createRoot(host);
      await act(async () => root.render(view(roomId)));
    };
    await reopen("!other");
    expect(host.querySelector("[data-voice-failed]")).toBeNull();
    const started = rec.start.mock.calls.length;
    await reopen("!r");
    expect(host.textContent).toContain("语音发送失败，请重试");
    await act(async () => (host.querySelector("[aria-label='重新发送语音']") as HTMLButtonElement).click());
    expect(rec.send).toHaveBeenCalledTimes(2);
    expect(rec.send.mock.calls[1]).toEqual(rec.send.mock.calls[0]);
    expect(rec.start.mock.calls.length).toBe(started);
    await reopen("!r");
    expect(host.querySelector("[data-voice-failed]")).toBeNull();
  });

  test("is dropped by the discard", async () => {
    const { onSent, closed } = await record();
    await act(async () => (host.querySelector("[aria-label='丢弃语音']") as HTMLButtonElement).click());
    expect(closed()).toBe(true);
    expect(rec.send).toHaveBeenCalledTimes(1);
    expect(onSent).not.toHaveBeenCalled();
  });
});

describe("the recording panel", () => {
  test("sends by itself at five minutes, counting down before", async () => {
    const onSent = vi.fn();
    const onClose = vi.fn();
    await act(async () => root.render(<RecordingPanel roomId="!r" replyTo="$q" onSent={onSent} onError={vi.fn()} onClose={onClose} />));
    rec.elapsed = 291_500;
    await act(async () => void vi.advanceTimersByTime(200));
    expect(host.textContent).toContain("9 秒后自动发送");
    expect(host.textContent).toContain("4:51");
    rec.elapsed = 300_000;
    await act(async () => void vi.advanceTimersByTime(200));
    expect(rec.send).toHaveBeenCalledWith("!r", expect.anything(), "$q");
    expect(onClose).toHaveBeenCalled();
    expect(onSent).toHaveBeenCalled();
  });

  test("Escape cancels before any other handler sees it", async () => {
    const onClose = vi.fn();
    const other = vi.fn();
    window.addEventListener("keydown", other);
    await act(async () => root.render(<RecordingPanel roomId="!r" onSent={vi.fn()} onError={vi.fn()} onClose={onClose} />));
    await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    window.removeEventListener("keydown", other);
    expect(rec.cancel).toHaveBeenCalled();
    expect(onClose).toHaveBeenCalled();
    expect(other).not.toHaveBeenCalled();
  });
});
