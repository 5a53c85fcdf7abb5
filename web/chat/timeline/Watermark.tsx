// The organisation's screen watermark: a tiled layer over the whole window, refetched on a timer,
// on return to the page and on every account switch (one workspace's mark never stays over another).
import { useEffect, useState } from "react";
import { apiBase } from "../../core/index";
import { authFetch } from "../../core/gateway";
import { onSessionSwitch } from "../../core/sessions";
import "../chat.css";

export const WATERMARK_KEY = "dovrask.watermark";
export const WATERMARK_REFRESH_MS = 300_000;

export interface WatermarkSetting {
  watermark: boolean;
  text: string | null;
}

/** Only a reply whose `watermark` is a boolean is a setting. */
export function readSetting(body: unknown): WatermarkSetting | null {
  const b = body as { watermark?: unknown; text?: unknown } | null;
  if (!b || typeof b.watermark !== "boolean") return null;
  return { watermark: b.watermark, text: typeof b.text === "string" && b.text ? b.text : null };
}

function cached(): WatermarkSetting | null {
  try {
    return readSetting(JSON.parse(sessionStorage.getItem(WATERMARK_KEY) ?? "null"));
  } catch {
    return null;
  }
}

const escapeXml = (s: string) => s.replace(/[&<>"']/g, (c) => `&${{ "&": "amp", "<": "lt", ">": "gt", '"': "quot", "'": "#39" }[c]};`);

export function watermarkTile(text: string, dark: boolean): string {
  const fill = dark ? "rgba(255,255,255,0.085)" : "rgba(0,0,0,0.08)";
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="260" height="160">` +
    `<text x="130" y="88" text-anchor="middle" transform="rotate(-22 130 80)" font-size="15" ` +
    `font-family="-apple-system,BlinkMacSystemFont,'PingFang SC','Microsoft YaHei',sans-serif" fill="${fill}">${escapeXml(text)}</text></svg>`;
  return "data:image/svg+xml;charset=utf-8," + encodeURIComponent(svg);
}

function isDark(): boolean {
  return document.documentElement.classList.contains("dark") || (window.matchMedia?.("(prefers-color-scheme: dark)").matches ?? false);
}

function useDark(): boolean {
  const [dark, setDark] = useState(isDark);
  useEffect(() => {
    const update = () => setDark(isDark());
    const media = window.matchMedia?.("(prefers-color-scheme: dark)");
    media?.addEventListener("change", update);
    const observer = new MutationObserver(update);
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
    return () => {
      media?.removeEventListener("change", update);
      observer.disconnect();
    };
  }, []);
  return dark;
}

export function Watermark() {
  const [setting, setSetting] = useState<WatermarkSetting | null>(cached);
  const dark = useDark();

  useEffect(() => {
    let generation = 0;
    const load = async () => {
      const mine = generation;
      try {
        const res = await authFetch(`${apiBase}/_dovrask/directory/security`);
        const next = res.ok ? readSetting(await res.json()) : null;
        // A reply for the account before a switch is dropped.
        if (!next || mine !== generation) return;
        sessionStorage.setItem(WATERMARK_KEY, JSON.stringify(next));
        setSetting(next);
      } catch {
        // The last known setting stays.
      }
    };
    void load();
    const timer = setInterval(() => void load(), WATERMARK_REFRESH_MS);
    const onVisible = () => document.visibilityState === "visible" && void load();
    document.addEventListener("visibilitychange", onVisible);
    const off = onSessionSwitch(() => {
      generation++;
      sessionStorage.removeItem(WATERMARK_KEY);
      setSetting(null);
      void load();
    });
    return () => {
      clearInterval(timer);
      document.removeEventListener("visibilitychange", onVisible);
      off();
    };
  }, []);

  if (!setting?.watermark || !setting.text) return null;
  return (
    <div data-watermark aria-hidden="true" className="watermark-layer watermark"
      style={{ backgroundImage: `url("${watermarkTile(setting.text, dark)}")` }} />
  );
}

export default Watermark;
