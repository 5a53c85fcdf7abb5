import { useState, type CSSProperties } from "react";
import { t } from "./i18n";
import { Button } from "./ui";
import "./theme.css";

/**
 * An audio or video file's player. Where it cannot play (a codec the system lacks, a broken file)
 * it says so, with the download when one is given, instead of an empty or silent frame.
 */
export function MediaPlayer({ kind, src, onDownload, className, style }: { kind: "audio" | "video"; src: string; onDownload?: () => void; className?: string; style?: CSSProperties }) {
  const [failed, setFailed] = useState<string | null>(null);
  if (failed === src) {
    return (
      <div role="alert" className="kit-media-failed">
        <span>{t("无法播放", "Can’t play this file")}</span>
        {onDownload && <Button kind="primary" onClick={onDownload}>{t("下载", "Download")}</Button>}
      </div>
    );
  }
  const onError = () => setFailed(src);
  return kind === "video" ? <video src={src} controls autoPlay className={className} style={style} onError={onError} /> : <audio src={src} controls autoPlay className={className} style={style} onError={onError} />;
}
