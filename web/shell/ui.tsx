// The shared kit: hooks over the route, the chat core and the viewport, and the basic components.
import {
  Component,
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ButtonHTMLAttributes,
  type CSSProperties,
  type HTMLAttributes,
  type ReactNode,
  type RefObject,
} from "react";
import { lang, locale, t } from "./i18n";
import { routeSegments, routeSnapshot, subscribeRoute } from "./route";
import { directory, holdMedia, presenceOf, searchPeople, profileVersion, subscribeProfile, userAvatar, userName, type PersonEntry } from "../core/people";
import { getClient, getVersion, myId, subscribe } from "../core/sessions";
import { isNativeApp } from "./platform";
import { localPart, serverPart } from "../core/userIds";
import "./theme.css";
import { ModalContent } from "./ModalContent";
import { fixed, timeAgo } from "./uiFormat";
import { AvatarFace, AvatarFrame, avatarBox } from "./avatarFace";
import "./shell.css";

// ---------------------------------------------------------------- hooks

export function useClientVersion(): number {
  return useSyncExternalStore(subscribe, getVersion);
}

export function useHashRoute(): { segments: string[]; go: (path: string) => void } {
  const hash = useSyncExternalStore(subscribeRoute, routeSnapshot);
  const segments = useMemoArray(routeSegments(hash));
  const go = useCallback((path: string) => {
    window.location.hash = "#/" + path.replace(/^#?\/?/, "");
  }, []);
  return { segments, go };
}

// Keeps the array's identity while its items stay the same, so effects keyed on it stay quiet.
function useMemoArray(next: string[]): string[] {
  const ref = useRef(next);
  if (ref.current.length !== next.length || ref.current.some((s, i) => s !== next[i])) ref.current = next;
  return ref.current;
}

export function useMediaUrl(mxc: string | null | undefined, size?: number): string | undefined {
  const [url, setUrl] = useState<{ key: string; url: string }>();
  const key = mxc ? `${mxc}|${size ?? ""}` : "";
  useEffect(() => {
    if (!mxc) return;
    let live = true;
    const held = holdMedia(mxc, size);
    held.url.then(
      (u) => live && setUrl({ key, url: u }),
      () => live && setUrl(undefined),
    );
    return () => {
      live = false;
      held.release();
    };
  }, [mxc, size, key]);
  return url?.key === key ? url.url : undefined;
}

export { MOBILE_QUERY, useIsMobile } from "./viewport";

export function useNow(intervalMs = 30_000): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const id = setInterval(() => setNow(Date.now()), intervalMs);
    return () => clearInterval(id);
  }, [intervalMs]);
  return now;
}

// Open layers that the phone's back button closes, newest last: one press closes only the newest,
// so a confirmation over a dialog goes away without taking the dialog with it.
const backLayers: Array<{ current: () => void }> = [];

function onMobileBack(e: Event): void {
  const top = backLayers[backLayers.length - 1];
  if (!top) return;
  e.preventDefault();
  top.current();
}

export function useMobileBack(callback: () => void, enabled = true): void {
  const latest = useRef(callback);
  latest.current = callback;
  useEffect(() => {
    if (!enabled) return;
    if (!backLayers.length) window.addEventListener("mobile-back", onMobileBack);
    backLayers.push(latest);
    return () => {
      const i = backLayers.lastIndexOf(latest);
      if (i >= 0) backLayers.splice(i, 1);
      if (!backLayers.length) window.removeEventListener("mobile-back", onMobileBack);
    };
  }, [enabled]);
}

export function hasFinePointer(): boolean {
  return !isNativeApp && !window.matchMedia("(pointer: coarse)").matches;
}

/** A text that clears itself `durationMs` after it was shown; a newer text restarts the time. */
export function useFlash(durationMs: number): [string, (text: string) => void] {
  const [shown, setShown] = useState({ text: "", seq: 0 });
  useEffect(() => {
    if (!shown.text) return;
    const id = setTimeout(() => setShown((s) => (s.seq === shown.seq ? { text: "", seq: s.seq } : s)), durationMs);
    return () => clearTimeout(id);
  }, [shown, durationMs]);
  const show = useCallback((text: string) => setShown((s) => ({ text, seq: s.seq + 1 })), []);
  return [shown.text, show];
}

// ---------------------------------------------------------------- text helpers

export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (err && typeof err === "object" && typeof (err as { message?: unknown }).message === "string") {
    return (err as { message: string }).message;
  }
  return String(err);
}

export function displayName(userId: string, names?: Record<string, string> | Map<string, string>): string {
  const mapped = names instanceof Map ? names.get(userId) : names?.[userId];
  if (mapped) return mapped;
  let name = "";
  try {
    name = userName(userId);
  } catch {
    name = "";
  }
  return name || localPart(userId);
}

const two = (n: number) => String(n).padStart(2, "0");
const hhmm = (d: Date) => `${two(d.getHours())}:${two(d.getMinutes())}`;
const dayStart = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();

export function relativeTime(ms: number | null | undefined, now = Date.now()): string {
  if (!ms) return "";
  const recent = timeAgo(ms, now);
  if (recent) return recent;
  const d = new Date(ms);
  const today = dayStart(new Date(now));
  const time = hhmm(d);
  if (dayStart(d) === today) return t("今天 {time}", "Today {time}", { time });
  if (dayStart(d) === dayStart(new Date(today - 1))) return t("昨天 {time}", "Yesterday {time}", { time });
  if (lang === "zh") return `${d.getMonth() + 1}月${d.getDate()}日 ${time}`;
  return `${d.toLocaleDateString(locale, { month: "short", day: "numeric" })} ${time}`;
}

export function isoDate(ms: number | Date = Date.now()): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

export function sizeText(bytes: number): string {
  if (bytes > 1_048_576) return `${fixed(bytes / 1_048_576, 1)} MB`;
  if (bytes > 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${bytes} B`;
}

export function fileExtension(name: string): string {
  const dot = name.lastIndexOf(".");
  const ext = dot >= 0 ? name.slice(dot + 1) : "";
  return (ext || "file").slice(0, 4).toUpperCase();
}

// ---------------------------------------------------------------- avatars and people

const failedImages = new Set<string>();

// Without a signed-in client (an account being switched or signed out) an avatar falls back to initials.
function avatarMxc(id: string, mxc?: string): string | undefined {
  if (mxc) return mxc;
  try {
    if (id.startsWith("@")) return userAvatar(id);
    if (id.startsWith("!")) return getClient().getRoom(id)?.getMxcAvatarUrl() ?? undefined;
  } catch {
    return undefined;
  }
  return undefined;
}

function presenceState(id: string): string {
  try {
    return presenceOf(id).state;
  } catch {
    return "unknown";
  }
}

export interface AvatarProps {
  id: string;
  name: string;
  size?: number;
  group?: boolean;
  mxc?: string;
  presence?: boolean;
}

// An avatar redraws when its own user's (or room's) picture or presence changes, never for others'.
function useProfileVersion(id: string): number {
  const watch = useCallback((listener: () => void) => subscribeProfile(id, listener), [id]);
  return useSyncExternalStore(watch, () => profileVersion(id));
}

export function Avatar({ id, name, size = 40, group = false, mxc, presence = false }: AvatarProps) {
  useProfileVersion(id);
  const source = avatarMxc(id, mxc);
  const url = useMediaUrl(source && !failedImages.has(source) ? source : undefined, size > 48 ? 192 : 96);
  const [, setFailed] = useState(0);
  const state = presence && id.startsWith("@") ? presenceState(id) : "";
  const dot = Math.max(8, size * 0.26);
  return (
    <AvatarFrame size={size}>
      {url && source && !failedImages.has(source) ? (
        <img
          src={url}
          alt=""
          style={{ ...avatarBox(size, group), objectFit: "cover" }}
          onError={() => {
            failedImages.add(source);
            setFailed((n) => n + 1);
          }}
        />
      ) : (
        <AvatarFace id={id} name={name} size={size} group={group} />
      )}
      {(state === "online" || state === "unavailable") && (
        <span
          title={state === "online" ? t("在线", "Online") : t("离开", "Away")}
          style={{
            position: "absolute",
            right: 0,
            bottom: 0,
            width: dot,
            height: dot,
            borderRadius: "50%",
            background: state === "online" ? "#22c55e" : "#f59e0b",
            boxShadow: "0 0 0 2px var(--surface)",
          }}
        />
      )}
    </AvatarFrame>
  );
}

export function PersonChip({ id, name, onRemove }: { id: string; name: string; onRemove?: () => void }) {
  return (
    <span style={{ display: "inline-flex", alignItems: "center", gap: 4, padding: "2px 8px 2px 2px", borderRadius: 999, background: "var(--panel)", fontSize: 13, maxWidth: 200 }}>
      <Avatar id={id} name={name} size={20} />
      <span style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{name}</span>
      {onRemove && (
        <button type="button" onClick={onRemove} aria-label={t("移除{name}", "Remove {name}", { name })} style={plainButton}>
          ×
        </button>
      )}
    </span>
  );
}

export function AvatarStack({ ids, names, max = 4, size = 22 }: { ids: string[]; names?: Record<string, string>; max?: number; size?: number }) {
  const shown = ids.slice(0, max);
  return (
    <span style={{ display: "inline-flex", alignItems: "center" }}>
      {shown.map((id, i) => {
        const name = displayName(id, names);
        return (
          <span key={id} title={name} style={{ marginLeft: i ? -6 : 0, borderRadius: "50%", boxShadow: "0 0 0 1.5px var(--surface)", display: "inline-flex" }}>
            <Avatar id={id} name={name} size={size} />
          </span>
        );
      })}
      {ids.length > max && <span style={{ marginLeft: 4, fontSize: 12, color: "var(--ink-2)" }}>+{ids.length - max}</span>}
    </span>
  );
}

/** The organisation's people once read, with whom this workspace's homeserver finds for a typed
 *  query as well: a homeserver may list nobody for an empty term. Null while reading. */
export function useDirectory(query = ""): PersonEntry[] | null {
  const [people, setPeople] = useState<PersonEntry[] | null>(null);
  const [found, setFound] = useState<PersonEntry[]>([]);
  useEffect(() => {
    let live = true;
    directory().then(
      (list) => live && setPeople(list),
      () => live && setPeople([]),
    );
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => {
    const q = query.trim();
    if (!q) return;
    let live = true;
    // Like the directory list: people of this workspace only (partners come with the list).
    const server = serverPart(myId());
    const id = setTimeout(() => void searchPeople(q).then((list) => live && setFound(list.filter((p) => p.userId.endsWith(":" + server))), () => undefined), 250);
    return () => {
      live = false;
      clearTimeout(id);
    };
  }, [query]);
  return useMemo(() => {
    if (people === null) return null;
    const known = new Set(people.map((p) => p.userId));
    return [...people, ...found.filter((p) => !known.has(p.userId))];
  }, [people, found]);
}

// ---------------------------------------------------------------- basic components

export const fieldStyle: CSSProperties = {
  height: 32,
  padding: "0 10px",
  border: "1px solid var(--line)",
  borderRadius: 6,
  background: "var(--surface)",
  color: "var(--ink)",
  font: "inherit",
  fontSize: 14,
  outline: "none",
  boxSizing: "border-box",
};

export const plainButton: CSSProperties = { border: "none", background: "none", padding: "0 2px", cursor: "pointer", color: "var(--ink-3)", font: "inherit", lineHeight: 1 };

export function Spinner({ size = 14 }: { size?: number }) {
  return (
    <span
      role="progressbar"
      className="ui-progressbar" style={{ width: size, height: size, border: `${Math.max(2, Math.round(size / 7))}px solid currentColor`, borderRightColor: "transparent" }}
    />
  );
}

export type ButtonKind = "primary" | "success" | "danger" | "ghost" | "plain" | "ai";

const BUTTON_KINDS: Record<ButtonKind, CSSProperties> = {
  primary: { background: "var(--brand)", color: "#fff", border: "1px solid transparent" },
  success: { background: "#10b981", color: "#fff", border: "1px solid transparent" },
  danger: { background: "var(--surface)", color: "var(--danger)", border: "1px solid color-mix(in srgb, var(--danger) 35%, transparent)" },
  ghost: { background: "var(--surface)", color: "var(--ink)", border: "1px solid var(--line)" },
  plain: { background: "none", color: "var(--ink-2)", border: "1px solid transparent" },
  ai: { background: "linear-gradient(135deg, #6d5efc, #3b82f6)", color: "#fff", border: "1px solid transparent" },
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  kind?: ButtonKind;
  size?: "sm" | "md";
  busy?: boolean;
}

export function Button({ kind = "ghost", size = "md", busy = false, disabled, style, children, type = "button", ...rest }: ButtonProps) {
  const off = disabled || busy;
  return (
    <button
      type={type}
      disabled={off}
      aria-busy={busy || undefined}
      style={{
        ...BUTTON_KINDS[kind],
        height: size === "sm" ? 28 : 36,
        padding: size === "sm" ? "0 10px" : "0 16px",
        font: "inherit",
        fontSize: size === "sm" ? 12 : 14,
        borderRadius: 6,
        display: "inline-flex",
        alignItems: "center",
        justifyContent: "center",
        gap: 6,
        cursor: off ? "default" : "pointer",
        opacity: off ? 0.5 : 1,
        whiteSpace: "nowrap",
        ...style,
      }}
      {...rest}
    >
      {busy && <Spinner size={size === "sm" ? 12 : 14} />}
      {children}
    </button>
  );
}

export type TagTone = "blue" | "green" | "red" | "gray" | "amber" | "violet";

const TAG_TONES: Record<TagTone, [string, string]> = {
  blue: ["#2563eb", "rgba(59,130,246,.10)"],
  green: ["#059669", "rgba(16,185,129,.12)"],
  red: ["var(--danger)", "color-mix(in srgb, var(--danger) 10%, transparent)"],
  gray: ["var(--ink-3)", "var(--panel)"],
  amber: ["#b45309", "rgba(245,158,11,.12)"],
  violet: ["#6d28d9", "rgba(124,58,237,.10)"],
};

export function Tag({ tone = "gray", children }: { tone?: TagTone | string; children: ReactNode }) {
  const [color, background] = TAG_TONES[tone as TagTone] ?? TAG_TONES.gray;
  return (
    <span className="tag-hint" style={{ color, background }}>
      {children}
    </span>
  );
}

export function AiBadge() {
  return <span style={{ fontSize: 11, color: "#6d5efc", fontWeight: 500, whiteSpace: "nowrap" }}>✦ AI</span>;
}

export interface ModalProps {
  title: ReactNode;
  onClose: () => void;
  children: ReactNode;
  footer?: ReactNode;
  width?: number;
}

/**
 * Calls `onEscape` on the Escape key for as long as the caller is mounted. `first` catches the key
 * before anything else and keeps it from other handlers, so a page under a dialog never sees it.
 */
export function useEscape(onEscape: () => void, first = false): void {
  const latest = useRef(onEscape);
  latest.current = onEscape;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      if (first) {
        e.preventDefault();
        e.stopImmediatePropagation();
      }
      latest.current();
    };
    window.addEventListener("keydown", onKey, first);
    return () => window.removeEventListener("keydown", onKey, first);
  }, [first]);
}

/**
 * Closes a pop-up on a press outside `box` and on Escape, which it takes before other handlers. Presses
 * count from the next task on, so the press that opened the pop-up does not close it.
 */
export function usePopupDismiss(box: RefObject<HTMLElement | null>, onClose: () => void): void {
  const latest = useRef(onClose);
  latest.current = onClose;
  useEffect(() => {
    const outside = (e: Event) => {
      if (!box.current?.contains(e.target as Node)) latest.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopImmediatePropagation();
      latest.current();
    };
    const timer = setTimeout(() => window.addEventListener("pointerdown", outside, true), 0);
    window.addEventListener("keydown", onKey, true);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("pointerdown", outside, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [box]);
}

export function Modal({ title, onClose, children, footer, width = 520 }: ModalProps) {
  useEscape(onClose);
  return (
    <div
      onPointerDown={(e) => e.target === e.currentTarget && onClose()}
      className="dialog-layer dialog-layer-modal" style={{ placeItems: "center", padding: 16 }}
    >
      <div role="dialog" aria-modal="true" className="pop-in dialog-box dialog-box-h90" style={{ maxWidth: width }}>
        <ModalContent title={title} onClose={onClose} footer={footer}>
          {children}
        </ModalContent>
      </div>
    </div>
  );
}

// ---------------------------------------------------------------- toasts

import { bindToaster, type ToastAction, type ToastMessage, type ToastTone } from "./toast";
export { TOAST_MS, bindToaster, toast, type ToastAction, type ToastMessage, type ToastTone } from "./toast";

const TOASTER_PLACE: CSSProperties = { position: "fixed", bottom: 40, zIndex: 70 };

export function Toaster() {
  const [message, setMessage] = useState<ToastMessage | null>(null);
  useEffect(() => bindToaster(setMessage), []);
  return <ToastBubble text={message?.text ?? ""} tone={message?.tone} action={message?.action} style={TOASTER_PLACE} />;
}

/** The toast's bubble, centred in the nearest positioned box; `style` places it (top or bottom). */
export function ToastBubble({ text, tone = "ok", action, className, ...rest }: { text: string; tone?: ToastTone; action?: ToastAction } & HTMLAttributes<HTMLDivElement>) {
  if (!text) return null;
  return (
    <div role="status" className={"kit-toast" + (tone === "err" ? " kit-toast-err" : "") + (className ? " " + className : "")} {...rest}>
      {text}
      {action && <button type="button" className="kit-toast-action" onClick={action.run}>{action.label}</button>}
    </div>
  );
}

// ---------------------------------------------------------------- states

export function EmptyState({ icon = "📭", title, sub, action }: { icon?: ReactNode; title?: ReactNode; sub?: ReactNode; action?: ReactNode }) {
  return (
    <div className="empty-state">
      <div style={{ fontSize: 36, lineHeight: 1 }}>{icon}</div>
      {title && <div style={{ fontSize: 15, color: "var(--ink)", fontWeight: 500 }}>{title}</div>}
      {sub && <div style={{ fontSize: 13, color: "var(--ink-3)" }}>{sub}</div>}
      {action && <div style={{ marginTop: 8 }}>{action}</div>}
    </div>
  );
}

export function LoadingBlock() {
  return (
    <div style={{ display: "grid", placeItems: "center", padding: 40, color: "var(--ink-3)" }}>
      <Spinner size={20} />
    </div>
  );
}

/**
 * Keeps a throw inside one page or panel there: the kit's error text with a retry, the rest of the
 * window working. The error goes to the error reports. A new `resetKey` (another page) draws afresh.
 */
interface BoundaryState {
  error: unknown;
  /** The `resetKey` the error was caught at, once `componentDidCatch` has run. */
  failedAt: { key: unknown } | null;
}

export class ViewBoundary extends Component<{ resetKey?: unknown; children: ReactNode }, BoundaryState> {
  state: BoundaryState = { error: null, failedAt: null };
  static getDerivedStateFromError(error: unknown): Partial<BoundaryState> {
    return { error: error ?? new Error("render failed") };
  }
  static getDerivedStateFromProps(props: { resetKey?: unknown }, state: BoundaryState): Partial<BoundaryState> | null {
    return state.failedAt && props.resetKey !== state.failedAt.key ? { error: null, failedAt: null } : null;
  }
  componentDidCatch(error: unknown): void {
    console.error(error);
    // The error reports listen for this; the kit does not load the reporter itself.
    window.dispatchEvent(new CustomEvent("dovrask:view-error", { detail: error }));
    this.setState({ failedAt: { key: this.props.resetKey } });
  }
  render() {
    if (!this.state.error) return this.props.children;
    return <ErrorState error={{ message: errorText(this.state.error) }} onRetry={() => this.setState({ error: null, failedAt: null })} />;
  }
}

export function ErrorState({ error, onRetry }: { error: { status?: number; message?: string } | null | undefined; onRetry?: () => void }) {
  // A refusal says why in the server's words; retrying would only be refused again.
  if (error?.status === 403) return <EmptyState icon="🔒" title={t("没有权限", "No permission")} sub={error.message} />;
  return (
    <EmptyState
      icon="⚠️"
      title={t("加载失败", "Couldn’t load")}
      sub={error?.message}
      action={onRetry && <Button onClick={onRetry}>{t("重试", "Retry")}</Button>}
    />
  );
}
