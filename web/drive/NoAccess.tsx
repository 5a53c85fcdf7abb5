// What a user sees for an item they may not open, with a request for access to its owner.
import { useState } from "react";
import { t } from "../shell/i18n";
import { DriveApi, type DriveError, type DriveRole } from "./DriveApi";
import { DriveButton, inputStyle } from "./DriveKit";
import "./drive.css";

export function NoAccess({ error, onDone }: { error: DriveError; onDone?: () => void }) {
  const item = error.item;
  const [role, setRole] = useState<DriveRole>("viewer");
  const [note, setNote] = useState("");
  const [busy, setBusy] = useState(false);
  const [sent, setSent] = useState(false);
  const [failure, setFailure] = useState("");
  const owner = item?.owner_name;
  const send = async () => {
    if (!item?.id) return;
    setBusy(true);
    setFailure("");
    try {
      await DriveApi.request(item.id, role, note.trim());
      setSent(true);
      onDone?.();
    } catch (e) {
      setFailure((e as Error).message);
    } finally {
      setBusy(false);
    }
  };
  return (
    <div data-testid="no-access" style={{ display: "flex", flexDirection: "column", alignItems: "center", gap: 10, padding: "40px 16px", textAlign: "center" }}>
      <div style={{ fontSize: 40 }}>🔒</div>
      <div className="no-access-title">{item?.name ? t("你没有权限访问「{name}」", "You don’t have access to “{name}”", { name: item.name }) : t("你没有权限访问这个文件", "You don’t have access to this file")}</div>
      {owner && <div style={{ fontSize: 13, color: "var(--ink-2)" }}>{t("所有者：{name}", "Owner: {name}", { name: owner })}</div>}
      {item?.id && !sent && (
        <div style={{ display: "flex", flexDirection: "column", gap: 8, width: "100%", maxWidth: 320, marginTop: 8 }}>
          <div role="radiogroup" aria-label={t("申请的权限", "Permission requested")} style={{ display: "flex", gap: 16, justifyContent: "center", fontSize: 13 }}>
            {(["viewer", "editor"] as const).map((r) => (
              <label key={r} style={{ display: "flex", gap: 4, alignItems: "center" }}>
                <input type="radio" name="drive-request-role" checked={role === r} onChange={() => setRole(r)} />
                {r === "viewer" ? t("申请查看", "Request to view") : t("申请编辑", "Request to edit")}
              </label>
            ))}
          </div>
          <input value={note} onChange={(e) => setNote(e.target.value)} placeholder={t("说明（可选）", "Note (optional)")} aria-label={t("说明（可选）", "Note (optional)")} style={inputStyle} />
          <DriveButton kind="primary" disabled={busy} onClick={() => void send()}>
            {t("申请权限", "Request access")}
          </DriveButton>
        </div>
      )}
      {sent && <div className="no-access-note">{t("已申请，等 {name} 同意", "Requested. Waiting for {name} to approve", { name: owner || t("所有者｜宾语", "the owner") })}</div>}
      {failure && <div style={{ color: "var(--danger)", fontSize: 13 }}>{failure}</div>}
    </div>
  );
}
