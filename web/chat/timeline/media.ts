// Small helpers of message media: sizes, image boxes, waveform bars and saving a file.
import { mediaUrl } from "../../core/people";
import { t } from "../../shell/i18n";
import { fixed } from "../../shell/uiFormat";
import { saveUrl } from "../../shell/uiFiles";

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${Math.round(bytes / 1024)} KB`;
  return `${fixed(bytes / 1_048_576, 1)} MB`;
}

/** The box an image thumbnail is drawn in; `cover` is false when the size is unknown. */
export function imageBox(info: { w?: unknown; h?: unknown } | undefined): { width: number; height: number; cover: boolean } {
  const w = Number(info?.w);
  const h = Number(info?.h);
  if (!(w > 0) || !(h > 0)) return { width: 240, height: 180, cover: false };
  const width = Math.min(w, 240);
  const height = Math.min(320, Math.max(40, Math.round((width * h) / w)));
  return { width, height, cover: true };
}

export const BAR_COUNT = 36;

/** Bar heights as fractions of the full height. */
export function waveformBars(waveform: unknown): number[] {
  const values = Array.isArray(waveform) ? waveform.map((v) => Math.min(1024, Math.max(0, Number(v) || 0))) : [];
  const n = values.length;
  return Array.from({ length: BAR_COUNT }, (_, i) => {
    if (!n) return 0.25 + 0.15 * Math.abs(Math.sin(1.7 * i));
    const from = Math.floor((i * n) / BAR_COUNT);
    const to = Math.max(from + 1, Math.floor(((i + 1) * n) / BAR_COUNT));
    let max = 0;
    for (let j = from; j < Math.min(to, n); j++) max = Math.max(max, values[j]);
    return Math.max(0.12, max / 1024);
  });
}

// A sender chooses the name: keep it to one plain name, never a path or control characters.
export function safeFileName(name: unknown): string {
  const cleaned = String(name ?? "")
    .replace(/[\u0000-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069]/g, "")
    .replace(/[/\\]/g, "_")
    .trim()
    .replace(/^\.+/, "");
  return cleaned || "file";
}

export async function downloadMedia(mxc: string, fileName: string): Promise<void> {
  saveUrl(await mediaUrl(mxc), safeFileName(fileName));
}

/** A download started from a button: its failure is told, never swallowed. */
export function downloadOrTell(mxc: string, fileName: string, toast: (text: string) => void): void {
  downloadMedia(mxc, fileName).catch(() => toast(t("下载失败", "Download failed")));
}
