// The brand splash shown while an area or the first account loads.
import { BRAND } from "../core/index";

export function Splash({ text = BRAND }: { text?: string }) {
  return (
    <div
      style={{
        height: "100%",
        minHeight: "100vh",
        display: "flex",
        flexDirection: "column",
        alignItems: "center",
        justifyContent: "center",
        gap: 12,
        background: "var(--surface)",
        color: "var(--ink-3)",
        fontSize: 13,
      }}
    >
      <img src="/favicon.svg" width={48} height={48} alt="" />
      <div>{text}</div>
    </div>
  );
}
