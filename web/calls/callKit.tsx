// The call window's shared look: its dark ground, the small chip over video, the pill buttons of the
// member list and the meeting controls, the round button of the control bar, and the signal bars;
// and the pieces both the main window's call and the desktop's call window draw: the share bar,
// the reactions palette and the rising reactions, a member's media, the end button with the
// host's menu and the meeting link's copy.
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { Track, type ConnectionQuality, type Participant } from "livekit-client";
import { t } from "../shell/i18n";
import { CallIcon, type CallIconName } from "./CallIcons";
import { qualityBars } from "./callLayout";
import "./calls.css";

export const DARK = "#16181d";

/** A ref for a media element that plays `track` while both are there. */
export function useAttachedTrack<E extends HTMLMediaElement>(track: Track | undefined) {
  const ref = useRef<E>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el || !track) return;
    track.attach(el);
    return () => {
      track.detach(el);
    };
  }, [track]);
  return ref;
}

export const chip: CSSProperties = { display: "inline-flex", alignItems: "center", gap: 4, border: 0, borderRadius: 6, padding: "2px 8px", background: "rgba(0,0,0,.5)", color: "#fff", fontSize: 12, cursor: "pointer" };

export const pill: CSSProperties = { display: "inline-flex", alignItems: "center", gap: 4, border: 0, borderRadius: 6, padding: "4px 10px", background: "rgba(255,255,255,.12)", color: "#fff", fontSize: 12, cursor: "pointer" };

export function RoundButton({ icon, label, onClick, on = true, danger = false, badge }: { icon: CallIconName; label: string; onClick: () => void; on?: boolean; danger?: boolean; badge?: string }) {
  return (
    <button type="button" title={label} aria-label={label} onClick={onClick} className="call-kit-button">
      <span className="call-kit-span" style={{ background: danger ? "#ef4444" : on ? "rgba(255,255,255,.14)" : "#fff", color: danger || on ? "#fff" : DARK }}>
        <CallIcon name={icon} />
      </span>
      {label}
      {badge && <span style={{ position: "absolute", top: -2, right: 0, background: "#ef4444", borderRadius: 999, fontSize: 10, padding: "0 5px" }}>{badge}</span>}
    </button>
  );
}

export function QualityBars({ quality }: { quality: ConnectionQuality }) {
  const q = qualityBars(quality);
  if (!q) return null;
  const title = { 3: t("网络优秀", "Excellent connection"), 2: t("网络良好", "Good connection"), 1: t("网络较差", "Poor connection"), 0: t("网络已断开", "Disconnected") }[q.bars];
  return (
    <span title={title} style={{ display: "inline-flex", alignItems: "flex-end", gap: 1.5, height: 12 }}>
      {[1, 2, 3].map((i) => (
        <span key={i} style={{ width: 3, height: 4 * i, borderRadius: 1, background: i <= q.bars ? q.color : "rgba(255,255,255,.3)" }} />
      ))}
    </span>
  );
}

/** The bar that says the user shares the screen, with its stop; under the header, or atop a minimized call. */
export function ShareBarView({ meeting, minimized = false, onStop }: { meeting: boolean; minimized?: boolean; onStop: () => void }) {
  const text = meeting ? t("你正在共享屏幕，所有参会人可见", "You’re sharing your screen with everyone in the meeting") : t("你正在共享屏幕", "You’re sharing your screen");
  const place: CSSProperties = minimized ? { position: "fixed", top: 8, left: "50%", transform: "translateX(-50%)", zIndex: 90 } : { alignSelf: "center", margin: "6px 0" };
  return (
    <div role="status" data-share-bar="" style={{ ...place, display: "inline-flex", alignItems: "center", gap: 10, padding: "6px 8px 6px 14px", borderRadius: 999, background: "#2563eb", color: "#fff", fontSize: 13, boxShadow: "0 4px 12px rgba(0,0,0,.25)" }}>
      <CallIcon name="screen" size={16} />
      {text}
      <button type="button" onClick={onStop} className="call-window-button" style={{ background: "#fff" }}>
        {t("停止共享", "Stop sharing")}
      </button>
    </div>
  );
}

const REACTIONS = ["👍", "👏", "😂", "🎉", "❤️", "😮", "🙏"];

/** The reactions palette behind its round button. */
export function ReactionButton({ onPick }: { onPick: (emoji: string) => void }) {
  const [open, setOpen] = useState(false);
  return (
    <span style={{ position: "relative" }}>
      <RoundButton icon="smile" label={t("表情", "Reactions")} onClick={() => setOpen((v) => !v)} />
      {open && (
        <span data-reaction-palette className="call-controls-reaction-palette">
          {REACTIONS.map((emoji) => (
            <button
              key={emoji}
              type="button"
              aria-label={emoji}
              onClick={() => {
                onPick(emoji);
                setOpen(false);
              }}
              style={{ border: 0, background: "none", fontSize: 22, cursor: "pointer" }}
            >
              {emoji}
            </button>
          ))}
        </span>
      )}
    </span>
  );
}

export const REACTION_MS = 3_600;
let reactionSeq = 0;

/** A reaction to float for REACTION_MS, at a place of its own along the stage's left part. */
export function newReaction(emoji: string, name: string): { id: number; emoji: string; name: string; x: number } {
  return { id: ++reactionSeq, emoji: emoji.slice(0, 8), name, x: 8 + Math.random() * 30 };
}

/** Reactions rising over the stage, each with its sender's name. */
export function FloatingReactions({ reactions }: { reactions: ReadonlyArray<{ id: number; emoji: string; name: string; x: number }> }) {
  return (
    <>
      {reactions.map((r) => (
        <div key={r.id} data-reaction={r.emoji} className="call-reaction call-window-reaction" style={{ left: `${r.x}%` }}>
          <span style={{ fontSize: 32 }}>{r.emoji}</span>
          <span style={{ fontSize: 12, background: "rgba(0,0,0,.5)", borderRadius: 6, padding: "0 6px" }}>{r.name}</span>
        </div>
      ))}
    </>
  );
}

/** A member's media at a glance: screen, camera, and the microphone lit while they speak. */
export function MediaState({ p }: { p: Participant }) {
  const mic = p.getTrackPublication(Track.Source.Microphone);
  const cam = p.getTrackPublication(Track.Source.Camera);
  const micOn = !!mic && !mic.isMuted;
  return (
    <span style={{ display: "inline-flex", gap: 4, alignItems: "center", color: "#9aa0a6" }}>
      {p.getTrackPublication(Track.Source.ScreenShare) && <CallIcon name="screen" size={14} />}
      <CallIcon name={cam && !cam.isMuted ? "video" : "videoOff"} size={14} />
      <span data-mic={micOn ? (p.isSpeaking ? "speaking" : "on") : "off"} style={{ display: "inline-flex", color: micOn && p.isSpeaking ? "#22c55e" : undefined }}>
        <CallIcon name={micOn ? "mic" : "micOff"} size={14} />
      </span>
    </span>
  );
}

const menuItem: CSSProperties = { display: "block", width: "100%", textAlign: "left", border: 0, background: "none", color: "#fff", padding: "7px 12px", fontSize: 13, cursor: "pointer", whiteSpace: "nowrap" };

/** A member's row menu: each item closes it and runs; an absent item (false) is left out. */
export function RowMenu({ items, onClose }: { items: Array<readonly [string, () => void] | false>; onClose: () => void }) {
  useEffect(() => {
    // Opened by this click; any later click anywhere closes it.
    const timer = setTimeout(() => document.addEventListener("click", onClose), 0);
    return () => {
      clearTimeout(timer);
      document.removeEventListener("click", onClose);
    };
  }, [onClose]);
  return (
    <div role="menu" style={{ position: "absolute", right: 8, top: "100%", zIndex: 8, background: "#2b2f36", borderRadius: 8, padding: 4, boxShadow: "0 8px 24px rgba(0,0,0,.4)" }}>
      {items.map(
        (item) =>
          item && (
            <button
              key={item[0]}
              type="button"
              role="menuitem"
              onClick={() => {
                onClose();
                item[1]();
              }}
              style={menuItem}
            >
              {item[0]}
            </button>
          ),
      )}
    </div>
  );
}

function useOutsideClose(open: boolean, close: () => void) {
  const box = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) close();
    };
    document.addEventListener("pointerdown", onDown);
    return () => document.removeEventListener("pointerdown", onDown);
  }, [open, close]);
  return box;
}

const endMenuItem: CSSProperties = { display: "block", width: "100%", textAlign: "left", border: 0, background: "none", color: "#fff", padding: "8px 12px", cursor: "pointer", font: "inherit", borderRadius: 6 };

/** What the end button does where it is drawn; `menu` when the host has others in the meeting. */
export interface EndChoice {
  meeting: boolean;
  host: boolean;
  outgoing: boolean;
  menu: boolean;
  endingAll: boolean;
  hangUp: () => void;
  endForAll: () => void;
  leave: () => void;
}

/** The control bar's end button; the host with others present picks between ending for everyone and leaving. */
export function EndButtonView({ choice }: { choice: EndChoice }) {
  const [open, setOpen] = useState(false);
  const box = useOutsideClose(open, () => setOpen(false));
  const { meeting, host, outgoing, menu } = choice;
  const label = meeting ? (host ? t("结束", "End") : t("离开｜会议", "Leave")) : outgoing ? t("取消", "Cancel") : t("挂断", "Hang up");
  const pick = (action: () => void) => () => {
    setOpen(false);
    action();
  };
  return (
    <span ref={box} style={{ position: "relative" }}>
      <RoundButton icon="hangup" label={label} danger onClick={() => (menu ? setOpen((v) => !v) : choice.hangUp())} />
      {open && menu && (
        <div role="menu" data-end-menu="" style={{ position: "absolute", bottom: "100%", right: 0, marginBottom: 8, background: "#2b2f36", borderRadius: 10, padding: 6, width: 240, zIndex: 6 }}>
          <button type="button" role="menuitem" disabled={choice.endingAll} onClick={pick(choice.endForAll)} style={{ ...endMenuItem, color: "#f87171" }}>
            {t("结束全员会议", "End for everyone")}
          </button>
          <button type="button" role="menuitem" onClick={pick(choice.leave)} style={endMenuItem}>
            {t("离开会议", "Leave meeting")}
          </button>
          <div style={{ padding: "4px 12px 6px", color: "#9aa0a6", fontSize: 12 }}>{t("离开时主持人自动转给最早入会的人", "When you leave, host passes to whoever joined first")}</div>
        </div>
      )}
    </span>
  );
}

/** The header's button that copies the meeting's link; where the clipboard refuses, the link shows in a prompt. */
export function CopyLinkButton({ link, toast }: { link: string; toast: (text: string) => void }) {
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(link);
      toast(t("会议链接已复制，可发到任意会话；非群成员点开需主持人批准", "Meeting link copied. Share it in any chat; non-members need the host’s approval"));
    } catch {
      window.prompt(t("复制会议链接", "Copy meeting link"), link);
    }
  };
  return (
    <button type="button" title={t("复制会议链接", "Copy meeting link")} aria-label={t("复制会议链接", "Copy meeting link")} onClick={() => void copy()} style={{ ...chip, background: "rgba(255,255,255,.12)", padding: 6 }}>
      <CallIcon name="link" size={16} />
    </button>
  );
}
