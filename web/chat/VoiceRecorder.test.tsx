// @vitest-environment happy-dom
import "../core/testEnv.testutil";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";

const rec = vi.hoisted(() => ({ elapsed: 0, cancel: vi.fn(), stop: vi.fn(), send: vi.fn() }));
vi.mock("./voiceRecording", async (original) => ({
  ...(await original<typeof import("./voiceRecording")>()),
  startRecording: async () => ({ level: () => 0, levels: () => [], elapsed: () => rec.elapsed, cancel: rec.cancel, stop: rec.stop }),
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
  await act(async () => root.render(<HoldToTalk roomId="!r" onSent={onSent} onError={onError} />));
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
