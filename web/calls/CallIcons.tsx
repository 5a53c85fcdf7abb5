// Line icons of the call surfaces: 24 x 24, no fill, the current colour.
import type { CSSProperties } from "react";

const PATHS = {
  phone: "M5 4h4l2 5-2.5 1.5a11 11 0 0 0 5 5L15 13l5 2v4a2 2 0 0 1-2 2A16 16 0 0 1 3 6a2 2 0 0 1 2-2",
  hangup: "M3 14.5c5-5 13-5 18 0l-2.5 2.5-3.5-1.5v-2.5a10 10 0 0 0-6 0v2.5L5.5 17z",
  video: "M3 7h12v10H3zM15 10l6-3v10l-6-3",
  videoOff: "M3 7h12v10H3zM15 10l6-3v10l-6-3M3 3l18 18",
  mic: "M12 3a3 3 0 0 1 3 3v6a3 3 0 0 1-6 0V6a3 3 0 0 1 3-3M5 11a7 7 0 0 0 14 0M12 18v3",
  micOff: "M12 3a3 3 0 0 1 3 3v6a3 3 0 0 1-6 0V6a3 3 0 0 1 3-3M5 11a7 7 0 0 0 14 0M12 18v3M3 3l18 18",
  screen: "M3 4h18v12H3zM8 20h8M12 16v4",
  people: "M9 11a4 4 0 1 0 0-8 4 4 0 0 0 0 8M2 21a7 7 0 0 1 14 0M16 3a4 4 0 0 1 0 8M18 14a6 6 0 0 1 4 7",
  shrink: "M4 14h6v6M20 10h-6V4M14 10l7-7M3 21l7-7",
  calendar: "M4 5h16v16H4zM4 10h16M8 3v4M16 3v4",
  chevronDown: "M6 9l6 6 6-6",
  speaker: "M4 9h4l5-4v14l-5-4H4zM16 9a4 4 0 0 1 0 6M19 6a8 8 0 0 1 0 12",
  grid: "M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4zM13 13h7v7h-7z",
  close: "M6 6l12 12M18 6L6 18",
  check: "M5 12l5 5 9-10",
  switchCamera: "M4 8h3l2-3h6l2 3h3v11H4zM9 13a3 3 0 0 1 5-2l1-1M15 13a3 3 0 0 1-5 2l-1 1",
  hand: "M8 13V5a1.5 1.5 0 0 1 3 0v6V4a1.5 1.5 0 0 1 3 0v7V5a1.5 1.5 0 0 1 3 0v9a7 7 0 0 1-12 4l-3-4a1.5 1.5 0 0 1 2.5-2L8 15",
  chat: "M4 5h16v11H9l-5 4z",
  smile: "M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18M8 14a5 5 0 0 0 8 0M9 9h.01M15 9h.01",
  addPerson: "M9 11a4 4 0 1 0 0-8 4 4 0 0 0 0 8M2 21a7 7 0 0 1 14 0M19 8v6M16 11h6",
  link: "M10 14a4 4 0 0 0 6 0l3-3a4 4 0 0 0-6-6l-1 1M14 10a4 4 0 0 0-6 0l-3 3a4 4 0 0 0 6 6l1-1",
  lock: "M5 11h14v10H5zM8 11V7a4 4 0 0 1 8 0v4",
  pin: "M9 4h6l-1 6 3 3H7l3-3zM12 13v8",
  more: "M5 12h.01M12 12h.01M19 12h.01",
  crown: "M3 8l4 4 5-7 5 7 4-4-2 11H5z",
  send: "M3 11l18-8-8 18-2-8z",
  speakerLayout: "M3 4h18v11H3zM3 18h5v3H3zM10 18h5v3h-5zM17 18h4v3h-4z",
} as const;

export type CallIconName = keyof typeof PATHS;

export function CallIcon({ name, size = 22, style }: { name: CallIconName; size?: number; style?: CSSProperties }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.8} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true" style={style}>
      <path d={PATHS[name]} />
    </svg>
  );
}

export const CallIcons = PATHS;
