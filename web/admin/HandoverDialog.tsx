// Offboarding: what the person holds (devices, AI authorizations, groups they own, their drive and
// sites), a successor, and per-item results of the handover.
import { useEffect, useState, type ReactNode } from "react";
import { manageApi, useDirectory } from "../chat/people/DirectoryClient";
import { t } from "../shell/i18n";
import { PeoplePicker } from "../shell/PeoplePicker";
import { Button, Spinner, errorText, fieldStyle, toast, useEscape, useIsMobile } from "../shell/ui";
import { consoleSize } from "./ConsoleKit";
import "./admin.css";

export interface HandoverInventory {
  devices: Array<{ device_id: string; name: string }>;
  devices_known: boolean;
  ai: Array<{ name: string }>;
  groups: Array<{ room_id: string; name: string; members: number; other_owners: string[] }>;
  drive: { files: number; folders: number; bytes: number; trash_items: number };
  sites: Array<{ name: string }>;
  default_successor?: { user_id: string; name: string };
}

export const HANDOVER_ITEMS = ["sessions", "ai", "groups", "drive", "sites"] as const;
export type HandoverItem = (typeof HANDOVER_ITEMS)[number];
export type Choice = Record<HandoverItem, boolean>;

interface ItemResult {
  ok: boolean;
  count?: number;
  files?: number;
  folder?: string;
  error?: string;
  failed?: Array<{ name: string; error: string }>;
}

/** Rows with nothing to transfer cannot be ticked. */
export function disabledItems(inv: HandoverInventory): Set<HandoverItem> {
  const out = new Set<HandoverItem>();
  if (!inv.groups.length) out.add("groups");
  if (inv.drive.files + inv.drive.folders === 0) out.add("drive");
  if (!inv.sites.length) out.add("sites");
  return out;
}

/** The body as sent: disabled rows count as unticked, and no successor key without one. */
export function handoverBody(inv: HandoverInventory, choice: Choice, successor: string): { body: Record<string, unknown>; needsSuccessor: boolean } {
  const off = disabledItems(inv);
  const body: Record<string, unknown> = {};
  if (successor) body.successor = successor;
  for (const k of HANDOVER_ITEMS) body[k] = choice[k] && !off.has(k);
  return { body, needsSuccessor: body.groups === true || body.drive === true || body.sites === true };
}

const join = (xs: string[]) => xs.join(t("、", ", "));

export function HandoverDialog({ userId, name, mode, onClose, onDone }: { userId: string; name: string; mode: "disable" | "handover"; onClose: () => void; onDone: () => void }) {
  const org = useDirectory();
  const mobile = useIsMobile();
  const [inv, setInv] = useState<HandoverInventory | null>(null);
  const [error, setError] = useState("");
  const [successor, setSuccessor] = useState<string[]>([]);
  const [choice, setChoice] = useState<Choice>({ sessions: true, ai: true, groups: true, drive: true, sites: true });
  const [reason, setReason] = useState("");
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<{ summary: string; results: Partial<Record<HandoverItem, ItemResult>> } | null>(null);

  useEffect(() => {
    let live = true;
    manageApi.handoverInventory(userId).then(
      (r) => {
        if (!live) return;
        const got = r as unknown as HandoverInventory;
        setInv(got);
        if (got.default_successor) setSuccessor([got.default_successor.user_id]);
      },
      (e: unknown) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [userId]);

  const close = () => !busy && onClose();
  useEscape(close, true);

  const off = inv ? disabledItems(inv) : new Set<HandoverItem>();
  const plan = inv ? handoverBody(inv, choice, successor[0] ?? "") : null;
  const missing = !!plan?.needsSuccessor && !successor[0];
  const ready = !!plan && !missing && !busy;

  const run = async () => {
    if (!plan || !ready) return;
    setBusy(true);
    try {
      const why = reason.trim();
      const r = mode === "disable" ? await manageApi.disableWithHandover(userId, { ...(why ? { reason: why } : {}), handover: plan.body }) : await manageApi.handover(userId, { ...plan.body, ...(why ? { reason: why } : {}) });
      toast(mode === "disable" ? t("已停用 {name}，交接完成", "Deactivated {name}; handover complete", { name }) : t("交接完成", "Handover complete"));
      setResult((r.handover as typeof result) ?? { summary: "", results: {} });
      onDone();
    } catch (e) {
      toast(errorText(e), "err");
    } finally {
      setBusy(false);
    }
  };

  const label: Record<HandoverItem, string> = {
    sessions: t("登出全部设备", "Sign out all devices"),
    ai: t("吊销 AI 授权", "Revoke AI authorizations"),
    groups: t("群主转给接手人", "Transfer group ownership to successor"),
    drive: t("「我的网盘」转给接手人", "Transfer “My files” to successor"),
    sites: t("站点转给接手人", "Transfer sites to successor"),
  };

  const rows = (i: HandoverInventory): Record<HandoverItem, { count: string; details: string }> => {
    const devNames = i.devices.map((d) => d.name || d.device_id);
    const more = (n: number, shown: number, text: string) => (n > shown ? text : "");
    return {
      sessions: {
        count: i.devices_known ? t("{n} 台", "{n} devices", { n: i.devices.length }) : "",
        details: devNames.length ? join(devNames.slice(0, 8)) + more(devNames.length, 8, t(" 等 {n} 台", " and others ({n} devices)", { n: devNames.length })) : t("没有登录中的设备", "No signed-in devices"),
      },
      ai: { count: t("{n} 个", "{n}", { n: i.ai.length }), details: i.ai.length ? join(i.ai.map((a) => a.name)) : t("没有已授权的 AI", "No authorized AI") },
      groups: {
        count: t("{n} 个群", "{n} groups", { n: i.groups.length }),
        details: i.groups.length
          ? join(i.groups.slice(0, 20).map((g) => `${g.name}（${t("{n} 人", "{n} members", { n: g.members })}${g.other_owners.length ? t("，另有群主", ", has other owners") : ""}）`)) + more(i.groups.length, 20, t(" 等 {n} 个", " and others ({n} total)", { n: i.groups.length }))
          : t("他不是任何群的群主", "They don’t own any groups"),
      },
      drive: {
        count: t("{n} 个文件", "{n} files", { n: i.drive.files }) + " · " + consoleSize(i.drive.bytes),
        details:
          i.drive.files + i.drive.folders > 0
            ? t("转入接手人「我的网盘/交接自 {name}」，原来的分享和链接保留", "Moved to the successor’s “我的网盘/交接自 {name}”; existing shares and links are kept", { name }) + (i.drive.trash_items > 0 ? t("；回收站里的 {n} 项不转，30 天后自动清理", "; {n} items in the trash aren’t moved and are cleared after 30 days", { n: i.drive.trash_items }) : "")
            : t("网盘是空的", "Drive is empty"),
      },
      sites: { count: t("{n} 个", "{n}", { n: i.sites.length }), details: i.sites.length ? join(i.sites.map((s) => s.name)) : t("他没有站点", "They have no sites") },
    };
  };

  const who = (id: string) => org?.byUser.get(id)?.n || id.slice(1).split(":")[0];
  let body: ReactNode;
  if (result) {
    const failed = HANDOVER_ITEMS.some((k) => result.results[k] && !result.results[k]!.ok);
    body = (
      <div data-handover-result style={{ display: "flex", flexDirection: "column", gap: 8, fontSize: 13 }}>
        <div>{result.summary}</div>
        {HANDOVER_ITEMS.filter((k) => result.results[k]).map((k) => {
          const r = result.results[k]!;
          return (
            <div key={k} data-result={k}>
              <div>
                <span style={{ color: r.ok ? "var(--success, #16a34a)" : "var(--danger)" }}>{r.ok ? "✓" : "✗"}</span> {label[k]}
                {r.count !== undefined && ` · ${r.count}`}
                {r.files !== undefined && ` · ${t("{n} 个文件", "{n} files", { n: r.files })}`}
              </div>
              {r.folder && successor[0] && <div style={{ color: "var(--ink-3)" }}>{`${who(successor[0])}${t("的", "’s ")}「${r.folder}」`}</div>}
              {r.error && <div style={{ color: "var(--danger)" }}>{r.error}</div>}
              {r.failed?.map((f) => (
                <div key={f.name} style={{ color: "var(--danger)" }}>
                  {f.name}：{f.error}
                </div>
              ))}
            </div>
          );
        })}
        {failed && <div style={{ color: "var(--ink-3)" }}>{t("失败的项可以稍后在成员资料里点「交接」重试。", "Failed items can be retried later from Hand over in the member’s profile.")}</div>}
      </div>
    );
  } else if (error) body = <div style={{ color: "var(--danger)", fontSize: 13 }}>{error}</div>;
  else if (!inv)
    body = (
      <div style={{ display: "flex", gap: 8, alignItems: "center", fontSize: 13, color: "var(--ink-3)" }}>
        <Spinner /> {t("正在盘点他名下的设备、AI、群、网盘和站点…", "Taking stock of their devices, AI, groups, Drive and sites…")}
      </div>
    );
  else {
    const info = rows(inv);
    const dflt = inv.default_successor;
    body = (
      <div style={{ display: "flex", flexDirection: "column", gap: 12, fontSize: 13 }}>
        <div style={{ display: "flex", flexDirection: "column", gap: 4 }}>
          <span style={{ fontWeight: 500 }}>{t("接手人", "Successor")}</span>
          <PeoplePicker single value={successor} onChange={setSuccessor} exclude={[userId]} placeholder={t("搜索同事（默认直属上级）", "Search colleagues (defaults to their manager)")} />
          <span style={{ fontSize: 12, color: "var(--ink-3)" }}>
            {(dflt ? t("默认是直属上级 / 部门负责人 {name}。", "Defaults to their manager / department head {name}. ", { name: dflt.name }) : t("他没有直属上级，部门也没有负责人：请指定一个人。", "They have no manager and their department has no head: choose someone. ")) + t("接手人会自动加入这些群并成为群主。", "The successor automatically joins these groups and becomes owner.")}
          </span>
        </div>
        {HANDOVER_ITEMS.map((k) => (
          <label key={k} data-item={k} style={{ display: "flex", gap: 8, alignItems: "flex-start", opacity: off.has(k) ? 0.55 : 1 }}>
            <input type="checkbox" disabled={off.has(k)} checked={choice[k] && !off.has(k)} onChange={(e) => setChoice({ ...choice, [k]: e.target.checked })} />
            <span style={{ flex: 1 }}>
              <span style={{ fontWeight: 500 }}>{label[k]}</span>
              {info[k].count && <span style={{ marginLeft: 6, color: "var(--ink-3)" }}>{info[k].count}</span>}
              <div style={{ color: "var(--ink-3)", fontSize: 12 }}>{info[k].details}</div>
            </span>
          </label>
        ))}
        {missing && <div style={{ color: "var(--danger)" }}>{t("有群 / 文件 / 站点要转，请先选接手人（或取消勾选对应项）。", "There are groups / files / sites to transfer; choose a successor first (or uncheck those items).")}</div>}
        <input value={reason} maxLength={200} onChange={(e) => setReason(e.target.value)} placeholder={t("原因（可选，记入审计日志），例如：10 月 31 日离职", "Reason (optional, recorded in the audit log), e.g. leaving on Oct 31")} style={fieldStyle} />
        <div style={{ fontSize: 12, color: "var(--ink-3)" }}>
          {t("结果会记入审计日志的「离职交接」。你的 AI 也可以按你的要求做同样的交接：它会先全部列出来，再生成一张申请卡片，你批准后才执行。", "Results are written to the audit log under offboarding. Your own AI can run the same offboarding on request: it lists everything first and creates a request card that runs only after you approve.")}
        </div>
      </div>
    );
  }

  return (
    <div data-console-layer onPointerDown={(e) => e.target === e.currentTarget && close()} className="handover-dialog-console-layer" style={{ padding: mobile ? 0 : 16 }}>
      <div role="dialog" aria-modal="true" aria-label={mode === "disable" ? t("停用 {name} 并交接", "Deactivate {name} and hand over", { name }) : t("交接 {name} 名下的东西", "Hand over what’s under {name}", { name })} className="pop-in handover-dialog" style={{ maxWidth: mobile ? "none" : 560, height: mobile ? "100%" : undefined, maxHeight: mobile ? "100%" : "90vh", borderRadius: mobile ? 0 : 12 }}>
        <div className="handover-dialog-title">{mode === "disable" ? t("停用 {name} 并交接", "Deactivate {name} and hand over", { name }) : t("交接 {name} 名下的东西", "Hand over what’s under {name}", { name })}</div>
        <div style={{ fontSize: 12, color: "var(--ink-3)", margin: "4px 0 14px" }}>
          {mode === "disable" ? t("停用后立即不能登录、通讯录隐藏；资料和聊天记录保留，可以恢复", "After deactivation they can’t sign in and are hidden from the directory; profile and chat history are kept and can be restored") : t("他已停用；把还在他名下的东西转给接手人", "They’re deactivated; transfer what’s still under their name to a successor")}
        </div>
        {body}
        <div style={{ display: "flex", justifyContent: "flex-end", gap: 8, marginTop: 16 }}>
          {result ? (
            <Button kind="primary" onClick={onClose}>
              {t("完成", "Done")}
            </Button>
          ) : (
            <>
              <Button onClick={close}>{t("取消", "Cancel")}</Button>
              <Button kind="danger" busy={busy} disabled={!ready} onClick={() => void run()}>
                {mode === "disable" ? t("停用并交接", "Deactivate and hand over") : t("交接", "Hand over")}
              </Button>
            </>
          )}
        </div>
      </div>
    </div>
  );
}
