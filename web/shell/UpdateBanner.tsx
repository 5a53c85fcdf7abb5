// The update store of this page and the box that offers to restart into a downloaded update.
import { useEffect, useState, useSyncExternalStore, type CSSProperties } from "react";
import { hostBridge } from "./hostBridge";
import { t } from "./i18n";
import { createUpdateStore, type UpdateStore } from "./updateStore";

export type { ReadyUpdate, UpdateState } from "./updateStore";

export const CHECK_INTERVAL_MS = 21_600_000;

const store = createUpdateStore({ host: hostBridge(), now: () => Date.now() });

export const checkUpdateNow = store.checkUpdateNow;

export function useUpdateState() {
  return useSyncExternalStore(store.subscribe, store.getSnapshot);
}

const boxStyle: CSSProperties = {
  position: "fixed",
  right: 16,
  bottom: 16,
  zIndex: 50,
  display: "flex",
  flexDirection: "column",
  gap: 10,
  maxWidth: 320,
  padding: "12px 14px",
  borderRadius: 10,
  background: "var(--surface)",
  color: "var(--ink)",
  border: "1px solid var(--line)",
  boxShadow: "0 6px 24px rgba(0, 0, 0, 0.12)",
  fontSize: 14,
};

const buttonStyle: CSSProperties = {
  height: 30,
  padding: "0 14px",
  borderRadius: 6,
  border: "1px solid transparent",
  font: "inherit",
  fontSize: 13,
  cursor: "pointer",
};

export function UpdateBox({ updates }: { updates: UpdateStore }) {
  const state = useSyncExternalStore(updates.subscribe, updates.getSnapshot);
  const [busy, setBusy] = useState(false);
  const [postponed, setPostponed] = useState<string>();
  const [failure, setFailure] = useState<string>();

  useEffect(() => {
    if (!updates.inHost) return;
    void updates.checkUpdateNow(true);
    const timer = setInterval(() => void updates.checkUpdateNow(true), CHECK_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [updates]);

  if (state.kind !== "ready" || state.ready.version === postponed) return null;
  const { version, restart } = state.ready;

  const onRestart = () => {
    setBusy(true);
    setFailure(undefined);
    // A failed install or restart leaves the old program running: say why and let the user retry.
    restart().catch((err: unknown) => {
      console.warn("[update] 重启更新失败", err);
      setFailure(err instanceof Error ? err.message : String(err));
      setBusy(false);
    });
  };

  return (
    <div role="status" style={boxStyle}>
      <div>{t("新版本 {v} 已下载好", "Version {v} is ready", { v: version })}</div>
      {failure && (
        <div role="alert" style={{ color: "var(--danger)", fontSize: 12 }}>
          {t("更新失败：{e}", "Update failed: {e}", { e: failure })}
        </div>
      )}
      <div style={{ display: "flex", gap: 8, justifyContent: "flex-end" }}>
        <button
          type="button"
          style={{ ...buttonStyle, background: "none", color: "var(--ink-2)" }}
          onClick={() => setPostponed(version)}
        >
          {t("稍后", "Later")}
        </button>
        <button
          type="button"
          disabled={busy}
          style={{ ...buttonStyle, background: "var(--brand)", color: "#fff", opacity: busy ? 0.6 : 1, cursor: busy ? "default" : "pointer" }}
          onClick={onRestart}
        >
          {busy ? t("正在重启…", "Restarting…") : t("重启更新", "Restart to update")}
        </button>
      </div>
    </div>
  );
}

export function UpdateBanner() {
  return <UpdateBox updates={store} />;
}
