// Recording in the composer: the desktop panel that replaces the input row, and the mobile
// hold-to-talk button with its overlay.
import { useEffect, useRef, useState, type CSSProperties, type MouseEvent as ReactMouseEvent } from "react";
import { t } from "../../shell/i18n";
import { MAX_RECORDING_MS, MIN_RECORDING_MS, sendVoiceMessage, startFailureText, startRecording, type Recording, type VoiceRecorder } from "./voiceRecording";
import { minuteClock } from "../../shell/uiFormat";
import { keepVoice, keptVoice, useKeptVoice } from "./keptVoice";
import "../chat.css";

export { startRecording, sendVoiceMessage, type VoiceRecorder } from "./voiceRecording";

const TICK_MS = 200;
const CANCEL_SLIDE_PX = 80;

const sendFailedText = () => t("语音发送失败，请重试", "Couldn’t send voice message. Please try again");

const clock = (ms: number) => minuteClock(ms, "cut");

/** "Sends automatically in n s" during the last ten seconds. */
function countdown(elapsed: number): string | null {
  const left = MAX_RECORDING_MS - elapsed;
  return left <= 10_000 ? t("{n} 秒后自动发送", "Sends automatically in {n}s", { n: Math.max(0, Math.ceil(left / 1000)) }) : null;
}

export function barHeight(level: number): number {
  return Math.min(100, Math.max(8, Math.sqrt(level) * 110));
}

function LevelBars({ recorder, count, color }: { recorder: VoiceRecorder | null; count: number; color: string }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let frame = 0;
    const draw = () => {
      const levels = recorder?.levels() ?? [];
      const bars = box.current?.children;
      if (bars) {
        for (let i = 0; i < count; i++) {
          const level = levels[levels.length - count + i] ?? 0;
          (bars[i] as HTMLElement).style.height = barHeight(level) + "%";
        }
      }
      frame = requestAnimationFrame(draw);
    };
    draw();
    return () => cancelAnimationFrame(frame);
  }, [recorder, count]);
  return (
    <div ref={box} aria-hidden="true" style={{ display: "flex", alignItems: "center", gap: 2, height: 28, flex: 1, minWidth: 0 }}>
      {Array.from({ length: count }, (_, i) => <span key={i} style={{ flex: 1, height: "8%", background: color, borderRadius: 1 }} />)}
    </div>
  );
}

export interface PanelProps {
  roomId: string;
  replyTo?: string;
  onSent: () => void;
  onError: (text: string) => void;
  onClose: () => void;
}

export function RecordingPanel({ roomId, replyTo, onSent, onError, onClose }: PanelProps) {
  const [recorder, setRecorder] = useState<VoiceRecorder | null>(null);
  const [elapsed, setElapsed] = useState(0);
  const [sending, setSending] = useState(false);
  // A stopped recording whose upload or send failed, kept for a retry until it is discarded, also
  // while the room is left.
  const failed = useKeptVoice(roomId);
  const live = useRef({ recorder: null as VoiceRecorder | null, recording: failed?.recording ?? null, sending: false, props: { roomId, replyTo, onSent, onError, onClose } });
  live.current.props = { roomId, replyTo, onSent, onError, onClose };

  const cancel = () => {
    if (live.current.sending) return;
    live.current.recorder?.cancel();
    live.current.recording = null;
    keepVoice(live.current.props.roomId, null);
    live.current.props.onClose();
  };
  const send = async () => {
    const p = live.current.props;
    if (live.current.sending) return;
    let recording = live.current.recording;
    if (!recording) {
      const rec = live.current.recorder;
      if (!rec) return;
      if (rec.elapsed() < MIN_RECORDING_MS) {
        rec.cancel();
        p.onError(t("说话时间太短", "Too short"));
        return p.onClose();
      }
      live.current.sending = true;
      setSending(true);
      try {
        recording = await rec.stop();
      } catch {
        p.onClose();
        return p.onError(sendFailedText());
      }
      live.current.recorder = null;
      live.current.recording = recording;
    }
    live.current.sending = true;
    setSending(true);
    // A kept recording answers the message it was recorded for.
    const replyTo = keptVoice(p.roomId)?.replyTo ?? p.replyTo;
    try {
      await sendVoiceMessage(p.roomId, recording, replyTo);
      live.current.recording = null;
      keepVoice(p.roomId, null);
      p.onClose();
      p.onSent();
    } catch {
      live.current.sending = false;
      setSending(false);
      keepVoice(p.roomId, { recording, replyTo });
      p.onError(sendFailedText());
    }
  };
  const actions = useRef({ cancel, send });
  actions.current = { cancel, send };

  useEffect(() => {
    let gone = false;
    // Opened again on a kept recording: nothing to record.
    if (!live.current.recording) startRecording().then(
      (rec) => {
        if (gone) return rec.cancel();
        live.current.recorder = rec;
        setRecorder(rec);
      },
      (e: unknown) => {
        if (gone) return;
        live.current.props.onClose();
        live.current.props.onError(startFailureText(e));
      },
    );
    const timer = setInterval(() => {
      const rec = live.current.recorder;
      if (!rec) return;
      const ms = rec.elapsed();
      setElapsed(ms);
      if (ms >= MAX_RECORDING_MS) void actions.current.send();
    }, TICK_MS);
    // Taken before the composer's and the page's own handlers.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" && e.key !== "Enter") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      if (e.key === "Escape") actions.current.cancel();
      else void actions.current.send();
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      gone = true;
      clearInterval(timer);
      window.removeEventListener("keydown", onKey, true);
      // eslint-disable-next-line react-hooks/exhaustive-deps -- live holds the current recorder, not a node: the latest one is the one to cancel
      live.current.recorder?.cancel();
    };
  }, []);

  if (failed && !sending) {
    return (
      <div role="group" aria-label={t("语音未发送", "Voice message not sent")} data-voice-panel data-voice-failed className="recording-panel-voice-panel">
        <button type="button" aria-label={t("丢弃语音", "Discard voice message")} title={t("丢弃（Esc）", "Discard (Esc)")} onClick={cancel} style={ghost}>{t("丢弃", "Discard")}</button>
        <span style={{ fontVariantNumeric: "tabular-nums", width: 40 }}>{clock(failed.recording.durationMs)}</span>
        <span style={{ flex: 1, minWidth: 0, color: "var(--danger)" }}>{sendFailedText()}</span>
        <button type="button" aria-label={t("重新发送语音", "Resend voice message")} title={t("重试（Enter）", "Retry (Enter)")} onClick={() => void send()} style={primary}>{t("重试", "Retry")}</button>
      </div>
    );
  }
  const hint = countdown(elapsed);
  return (
    <div role="group" aria-label={t("正在录音", "Recording")} data-voice-panel style={{ display: "flex", alignItems: "center", gap: 10, minHeight: 40 }}>
      <button type="button" aria-label={t("取消录音", "Cancel recording")} title={t("取消（Esc）", "Cancel (Esc)")} onClick={cancel} style={ghost}>{t("取消", "Cancel")}</button>
      <span className="voice-dot recording-panel-light" />
      <span data-voice-elapsed style={{ fontVariantNumeric: "tabular-nums", width: 40 }}>{clock(elapsed)}</span>
      <LevelBars recorder={recorder} count={60} color="var(--brand)" />
      {hint && <span style={{ fontSize: 12, color: "var(--danger)", whiteSpace: "nowrap" }}>{hint}</span>}
      <button type="button" aria-label={t("发送语音", "Send voice message")} title={t("发送（Enter）", "Send (Enter)")} disabled={!recorder || sending} onClick={() => void send()} style={primary}>
        {sending ? t("发送中…", "Sending…") : t("发送", "Send")}
      </button>
    </div>
  );
}

type HoldState = "idle" | "starting" | "rec" | "cancel";

export function HoldToTalk({ roomId, replyTo, onSent, onError }: Omit<PanelProps, "onClose">) {
  const [state, setStateView] = useState<HoldState>("idle");
  const [recorder, setRecorder] = useState<VoiceRecorder | null>(null);
  const [elapsed, setElapsed] = useState(0);
  // A recording whose send failed: kept, with a retry and a discard, until one of them is chosen.
  const failed = useKeptVoice(roomId);
  const [sending, setSending] = useState(false);
  // `press` numbers each press, so a start that resolves after its press ended (or after another
  // press began) is cancelled instead of taking the place of the current recorder.
  const live = useRef({ state: "idle" as HoldState, recorder: null as VoiceRecorder | null, press: 0, startY: 0, pressing: false, props: { roomId, replyTo, onSent, onError } });
  live.current.props = { roomId, replyTo, onSent, onError };
  const setState = (s: HoldState) => {
    live.current.state = s;
    setStateView(s);
  };
  const drop = () => {
    const rec = live.current.recorder;
    live.current.recorder = null;
    setRecorder(null);
    setElapsed(0);
    return rec;
  };
  const deliver = async (recording: Recording, replyTo = live.current.props.replyTo) => {
    const p = live.current.props;
    setSending(true);
    try {
      await sendVoiceMessage(p.roomId, recording, replyTo);
      keepVoice(p.roomId, null);
      p.onSent();
    } catch {
      keepVoice(p.roomId, { recording, replyTo });
      p.onError(sendFailedText());
    } finally {
      setSending(false);
    }
  };
  const finish = async (rec: VoiceRecorder) => {
    const p = live.current.props;
    if (rec.elapsed() < MIN_RECORDING_MS) {
      rec.cancel();
      return p.onError(t("说话时间太短", "Too short"));
    }
    let recording: Recording;
    try {
      recording = await rec.stop();
    } catch {
      return p.onError(sendFailedText());
    }
    await deliver(recording);
  };
  const press = (y: number) => {
    if (live.current.state !== "idle") return;
    navigator.vibrate?.(15);
    const id = ++live.current.press;
    live.current.pressing = true;
    live.current.startY = y;
    setState("starting");
    startRecording().then(
      (rec) => {
        const current = id === live.current.press;
        if (!current || !live.current.pressing) {
          rec.cancel();
          if (current) setState("idle");
          return;
        }
        live.current.recorder = rec;
        setRecorder(rec);
        if (live.current.state === "starting") setState("rec");
      },
      (e: unknown) => {
        if (id !== live.current.press) return;
        setState("idle");
        live.current.props.onError(startFailureText(e));
      },
    );
  };
  const move = (y: number) => {
    const s = live.current.state;
    if (s === "rec" || s === "cancel") setState(live.current.startY - y > CANCEL_SLIDE_PX ? "cancel" : "rec");
  };
  const release = (cancelled = false) => {
    live.current.pressing = false;
    const s = live.current.state;
    const rec = drop();
    setState("idle");
    if (!rec) return;
    if (cancelled || s === "cancel") rec.cancel();
    else void finish(rec);
  };
  const actions = useRef({ move, release });
  actions.current = { move, release };

  useEffect(() => {
    const timer = setInterval(() => {
      const rec = live.current.recorder;
      if (!rec) return;
      const ms = rec.elapsed();
      setElapsed(ms);
      if (ms < MAX_RECORDING_MS) return;
      // Reaching the limit while sliding to cancel discards the recording: the user asked not to send it.
      const s = live.current.state;
      live.current.pressing = false;
      drop();
      setState("idle");
      if (s === "cancel") rec.cancel();
      else void finish(rec);
    }, TICK_MS);
    return () => {
      clearInterval(timer);
      live.current.pressing = false;
      live.current.press++;
      // eslint-disable-next-line react-hooks/exhaustive-deps -- live holds the current recorder, not a node: the latest one is the one to cancel
      live.current.recorder?.cancel();
    };
  // eslint-disable-next-line react-hooks/exhaustive-deps -- finish reads the latest props through live; the timer is set once
  }, []);

  if (failed) {
    return (
      <div role="group" aria-label={t("语音未发送", "Voice message not sent")} data-voice-failed className="hold-to-talk-voice-failed">
        <span style={{ flex: 1, minWidth: 0, fontSize: 13, color: "var(--danger)" }}>{sendFailedText()}</span>
        <button type="button" aria-label={t("丢弃语音", "Discard voice message")} disabled={sending} onClick={() => keepVoice(roomId, null)} style={ghost}>{t("丢弃", "Discard")}</button>
        <button type="button" aria-label={t("重新发送语音", "Resend voice message")} disabled={sending} onClick={() => void deliver(failed.recording, failed.replyTo)} style={primary}>{sending ? t("发送中…", "Sending…") : t("重试", "Retry")}</button>
      </div>
    );
  }

  const onMouseDown = (e: ReactMouseEvent) => {
    press(e.clientY);
    const onMove = (m: MouseEvent) => actions.current.move(m.clientY);
    const onUp = () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
      actions.current.release();
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
  };
  const label = state === "cancel" ? t("松开 取消", "Release to cancel") : state === "rec" ? t("松开 发送", "Release to send") : t("按住 说话", "Hold to talk");
  const hint = state === "cancel" ? t("松开手指，取消发送", "Release to cancel") : state === "starting" ? t("正在打开麦克风…", "Opening microphone…") : countdown(elapsed) ?? t("手指上滑，取消发送", "Slide up to cancel");
  return (
    <>
      <button type="button" aria-label={t("按住说话", "Hold to talk")} data-hold-to-talk
        onTouchStart={(e) => press(e.touches[0].clientY)}
        onTouchMove={(e) => move(e.touches[0].clientY)}
        onTouchEnd={(e) => { e.preventDefault(); release(); }}
        onTouchCancel={() => release(true)}
        onMouseDown={onMouseDown}
        onContextMenu={(e) => e.preventDefault()}
        className="voice-recorder-hold-to-talk" style={{ background: state === "idle" ? "var(--surface)" : "var(--panel)" }}>
        {label}
      </button>
      {state !== "idle" && (
        <div data-voice-overlay className="voice-recorder-voice-overlay" style={{ background: state === "cancel" ? "#e5484d" : "rgba(0,0,0,.75)" }}>
          {state === "cancel" ? <div style={{ fontSize: 30, height: 28 }}>↩</div> : <LevelBars recorder={recorder} count={18} color="#fff" />}
          <div style={{ fontVariantNumeric: "tabular-nums", margin: "6px 0 2px" }}>{clock(elapsed)}</div>
          <div style={{ fontSize: 12 }}>{hint}</div>
        </div>
      )}
    </>
  );
}

const ghost: CSSProperties = { border: "1px solid var(--line)", background: "var(--surface)", color: "var(--ink-2)", borderRadius: 8, height: 36, padding: "0 12px", cursor: "pointer", font: "inherit" };
const primary: CSSProperties = { border: "none", background: "var(--brand)", color: "#fff", borderRadius: 8, height: 36, padding: "0 16px", cursor: "pointer", font: "inherit" };
