// The voice message bubble: play and pause through the shared player, seeking on the waveform
// (pointer, or the arrows by 5 s), the speed, the unplayed dot, the error line and, where the
// assistant offers it, the transcript.
import { useEffect, useState, type KeyboardEvent, type PointerEvent } from "react";
import type { MatrixEvent, Room } from "matrix-js-sdk";
import { assistConfig, voiceOn } from "../../ai/AssistApi";
import { displayContent, sendStatus } from "../../core/messageOps";
import { t } from "../../shell/i18n";
import { Button, useClientVersion } from "../../shell/ui";
import { waveformBars } from "../timeline/media";
import { hideTranscript, transcribe, useTranscript } from "./voiceTranscripts";
import { cycleVoiceRate, isVoicePlayed, seekVoice, toggleVoice, useVoicePlayer, voiceDuration } from "./VoicePlayer";
import { minuteClock } from "../../shell/uiFormat";
import "../chat.css";

const SEEK_STEP_MS = 5_000;

export function VoiceBubble({ event, room }: { event: MatrixEvent; room: Room }) {
  const player = useVoicePlayer();
  // Played marks from other devices arrive as account data.
  useClientVersion();
  const content = displayContent(event);
  const audio = (content["org.matrix.msc1767.audio"] ?? {}) as { waveform?: unknown };
  const here = player.id === event.getId();
  const duration = here && player.dur > 0 ? player.dur : voiceDuration(event);
  const pos = here ? player.pos : 0;
  const progress = duration > 0 ? Math.min(1, pos / duration) : 0;
  const bars = waveformBars(audio.waveform);
  const width = Math.round(120 + 120 * Math.min(1, voiceDuration(event) / 60_000));
  const unplayed = !isVoicePlayed(room, event);
  const playing = here && player.playing;

  const seekAt = (e: PointerEvent<HTMLElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    if (r.width > 0) void seekVoice(room, event, (e.clientX - r.left) / r.width);
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
    e.preventDefault();
    const next = pos + (e.key === "ArrowRight" ? SEEK_STEP_MS : -SEEK_STEP_MS);
    if (duration > 0) void seekVoice(room, event, next / duration);
  };
  return (
    <div data-voice onClick={(e) => e.stopPropagation()}>
      <div style={{ display: "flex", alignItems: "center", gap: 8, width }}>
        <button type="button" aria-label={playing ? t("暂停", "Pause") : t("播放", "Play")} onClick={() => void toggleVoice(room, event)}
          className="voice-bubble-play">
          {here && player.loading ? "…" : playing ? "❚❚" : "▶"}
        </button>
        <span role="slider" tabIndex={0} aria-label={t("语音进度", "Voice progress")} aria-valuemin={0} aria-valuemax={Math.round(duration / 1000)} aria-valuenow={Math.round(pos / 1000)}
          onPointerDown={seekAt} onKeyDown={onKey}
          style={{ flex: 1, display: "flex", alignItems: "center", gap: 1, height: 24, cursor: "pointer" }}>
          {bars.map((b, i) => <span key={i} className="voice-bubble-bar" style={{ height: `${b * 100}%`, background: (i + 0.5) / bars.length <= progress ? "var(--brand)" : "var(--ink-3)" }} />)}
        </span>
        <span style={{ fontSize: 12, color: "var(--ink-2)", fontVariantNumeric: "tabular-nums" }}>{minuteClock(here && pos > 0 ? pos : duration)}</span>
        {here && (
          <button type="button" aria-label={t("播放速度", "Playback speed")} onClick={cycleVoiceRate} className="voice-bubble-speed">
            {player.rate}x
          </button>
        )}
        {unplayed && <span data-unplayed title={t("未听", "Unplayed")} aria-label={t("未听", "Unplayed")} className="voice-bubble-unplayed" />}
      </div>
      {here && player.error && <div role="alert" style={{ fontSize: 12, color: "var(--danger)", marginTop: 4 }}>{player.error}</div>}
      {sendStatus(event) === "sent" && <VoiceTranscript room={room} eventId={event.getId()!} />}
    </div>
  );
}

function VoiceTranscript({ room, eventId }: { room: Room; eventId: string }) {
  const [offered, setOffered] = useState(false);
  const transcript = useTranscript(eventId);
  useEffect(() => {
    let live = true;
    void assistConfig().then((c) => live && setOffered(voiceOn(c)));
    return () => void (live = false);
  }, []);
  if (!offered) return null;
  const busy = transcript?.state === "busy";
  const done = transcript?.state === "done";
  return (
    <>
      <div style={{ display: "flex", alignItems: "center", gap: 8, marginTop: 4 }}>
        <Button size="sm" kind="plain" disabled={busy} onClick={() => (done ? hideTranscript(eventId) : transcribe(room.roomId, eventId))} style={{ height: 22, padding: "0 4px" }}>
          {busy ? t("转文字中…", "Transcribing…") : done ? t("收起文字", "Hide text") : t("转文字", "Transcribe")}
        </Button>
        {transcript?.state === "error" && <span role="alert" style={{ fontSize: 12, color: "var(--danger)" }}>{transcript.error}</span>}
      </div>
      {done && (
        <div data-transcript className="voice-transcript">
          {transcript.englishOnly
            ? <span style={{ color: "var(--ink-3)" }}>{t("只能识别英语", "Only English speech can be recognised")}</span>
            : transcript.text || <span style={{ color: "var(--ink-3)" }}>{t("没有识别出文字", "No words recognised")}</span>}
        </div>
      )}
    </>
  );
}
