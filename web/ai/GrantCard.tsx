// One authorized AI's card: what it may do and did lately, pausing, resuming and revoking it, and
// the editor that narrows its scopes.
import { useEffect, useState } from "react";
import { locale, t } from "../shell/i18n";
import { Button } from "../shell/ui";
import { aiActivityLog, pauseAiGrant, resumeAiGrant, revokeAiGrant, setAiGrantScopes, type AiGrant, type AiScopeGroup } from "./AiGatewayApi";
import type { AiPolicy } from "./aiPolicy";
import { actionLabel, agoText, clientColor, clientKindLabel, decisionLabel, grantName, localDate, revokeMcpConnection, scopeText, type AiActivityItem, type McpConnection, type Tone } from "./aiSettingsData";
import "./ai.css";

export type Toast = (text: string) => void;
export const muted = { fontSize: 12, color: "var(--ink-3)" } as const;
const TONES: Record<Tone, string> = { green: "#059669", neutral: "var(--ink-3)", amber: "#b45309", red: "var(--danger)" };
export const failed = (e: unknown) => t("失败：{error}", "Failed: {error}", { error: e instanceof Error ? e.message : String(e) });

/** Runs one action with its buttons disabled; then the success text and what follows, or the failure. */
export function perform(action: () => Promise<unknown>, setBusy: (busy: boolean) => void, onToast: Toast, ok: string, after: () => void): void {
  setBusy(true);
  action().then(
    () => {
      setBusy(false);
      onToast(ok);
      after();
    },
    (e: unknown) => {
      setBusy(false);
      onToast(failed(e));
    },
  );
}

export function ScopeEditor({ grant, groups, policy, onCancel, onSaved, onToast }: { grant: AiGrant; groups: AiScopeGroup[]; policy: AiPolicy; onCancel: () => void; onSaved: () => void; onToast: Toast }) {
  const granted = grant.scopes ?? [];
  const [kept, setKept] = useState(() => new Set(granted));
  const [busy, setBusy] = useState(false);
  const dropped = granted.filter((s) => !kept.has(s)).length;
  const canSave = dropped > 0 && kept.size > 0;
  const flip = (scopes: string[], on: boolean) =>
    setKept((k) => {
      const next = new Set(k);
      for (const s of scopes) if (granted.includes(s)) on ? next.add(s) : next.delete(s);
      return next;
    });
  const save = () =>
    perform(
      () =>
        setAiGrantScopes(
          grant.id,
          granted.filter((s) => kept.has(s)),
        ),
      setBusy,
      onToast,
      t("权限已收窄，立即生效", "Permissions narrowed, effective immediately"),
      onSaved,
    );
  return (
    <div data-scope-editor="" style={{ display: "flex", flexDirection: "column", gap: 6, padding: 10, background: "var(--panel)", borderRadius: 8, fontSize: 13 }}>
      <div style={muted}>{t("取消勾选即收回，立即生效。灰色的是当初没授权的，要加请在那个 AI 里断开后重新连接，在授权页多勾。", "Uncheck to revoke immediately. Grayed items weren’t authorized originally; to add them, disconnect in that AI, reconnect and check more on the authorization page.")}</div>
      {groups.map((g) => {
        const scopes = [...g.read, ...g.write].map((x) => x.scope);
        const mine = scopes.filter((s) => granted.includes(s));
        return (
          <div key={g.id}>
            <label style={{ fontWeight: 500, color: mine.length ? "var(--ink)" : "var(--ink-3)" }}>
              <input type="checkbox" aria-label={t("分组：{label}", "Group: {label}", { label: g.label })} disabled={!mine.length} checked={mine.length > 0 && mine.every((s) => kept.has(s))} onChange={(e) => flip(mine, e.target.checked)} /> {g.label}
              {!mine.length && t("（未授权）", "(not authorized)")}
            </label>
            {[...g.read.map((x) => ["r", x.scope] as const), ...g.write.map((x) => ["w", x.scope] as const)].map(([kind, scope]) => {
              const has = granted.includes(scope);
              return (
                <label key={scope} style={{ display: "block", paddingLeft: 22, color: has ? "var(--ink-2)" : "var(--ink-3)" }}>
                  <input type="checkbox" data-scope={scope} disabled={!has} checked={has && kept.has(scope)} onChange={(e) => flip([scope], e.target.checked)} /> {kind === "r" ? t("读：", "Read:") : t("写：", "Write:")}
                  {scopeText(scope, policy)}
                  {!has && t("（未授权）", "(not authorized)")}
                </label>
              );
            })}
          </div>
        );
      })}
      {kept.size === 0 && <div style={{ color: "var(--danger)" }}>{t("至少保留一项；都不要了请撤销", "Keep at least one; revoke if you don’t want any")}</div>}
      <div style={{ display: "flex", gap: 8 }}>
        <Button size="sm" kind="primary" disabled={!canSave} busy={busy} onClick={save}>
          {t("保存", "Save")}
        </Button>
        <Button size="sm" onClick={onCancel}>
          {t("取消", "Cancel")}
        </Button>
      </div>
    </div>
  );
}

interface CardProps {
  grant: AiGrant;
  connection?: McpConnection;
  /** The connection is this grant's only candidate and nobody else's, so revoking may follow it. */
  sure: boolean;
  groups: AiScopeGroup[];
  policy: AiPolicy;
  now: number;
  onToast: Toast;
  onChanged: () => void;
}

export function GrantCard({ grant: g, connection, sure, groups, policy, now, onToast, onChanged }: CardProps) {
  const [recent, setRecent] = useState<AiActivityItem[] | null>(null);
  const [allRecent, setAllRecent] = useState(false);
  const [moreGroups, setMoreGroups] = useState(false);
  const [busy, setBusy] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [editing, setEditing] = useState(false);
  useEffect(() => {
    let live = true;
    setRecent(null);
    aiActivityLog(10, g.device_id).then(
      (items) => live && setRecent(items as unknown as AiActivityItem[]),
      () => live && setRecent([]),
    );
    return () => {
      live = false;
    };
  }, [g.device_id, g.status]);
  const legacy = g.kind === "legacy";
  const suspended = g.status === "suspended";
  const brokered = !!g.via_broker || !!connection;
  const name = grantName(g);
  const letter = (g.agent_label || g.client_name || "A").charAt(0).toUpperCase();
  const newest = Math.max(g.last_used ?? 0, ...(recent ?? []).map((i) => i.ts ?? 0));
  const granted = g.scopes ?? [];
  const effective = g.effective_scopes ?? granted;
  const mine = groups.filter((gr) => [...gr.read, ...gr.write].some((x) => granted.includes(x.scope)));
  const others = groups.filter((gr) => !mine.includes(gr));
  const shownGroups = moreGroups ? mine : mine.slice(0, 4);

  const run = (action: () => Promise<unknown>, ok: string) => perform(action, setBusy, onToast, ok, onChanged);
  const revoke = async () => {
    setBusy(true);
    let cloudError = "";
    let disconnected = false;
    if (connection && sure) {
      try {
        await revokeMcpConnection(connection.id);
        disconnected = true;
      } catch (e) {
        cloudError = e instanceof Error ? e.message : String(e);
      }
    }
    try {
      await revokeAiGrant(g.id);
    } catch (e) {
      setBusy(false);
      onToast(failed(e));
      return;
    }
    onToast(disconnected ? t("已撤销，统一入口的连接也已断开", "Revoked, and the unified-entry connection was disconnected") : t("已撤销，立即生效", "Revoked, effective immediately"));
    if (cloudError) onToast(t("本组织已撤销；统一入口暂时连不上（{error}），它下次调用会自动失效", "Revoked in this organization; the unified entry is unreachable ({error}), and it will stop working on its next call", { error: cloudError }));
    setBusy(false);
    setConfirming(false);
    onChanged();
  };

  const items = recent ?? [];
  return (
    <div data-grant={g.id} className="grant-card-grant" style={{ opacity: suspended ? 0.85 : 1 }}>
      <div style={{ display: "flex", gap: 10, alignItems: "center" }}>
        <span aria-hidden className="grant-card-icon" style={{ background: clientColor(g.client_kind) }}>{letter}</span>
        <div style={{ flex: 1, minWidth: 0 }}>
          <div style={{ fontWeight: 600, fontSize: 14, display: "flex", gap: 6, alignItems: "center", flexWrap: "wrap" }}>
            {name}
            {g.verified ? (
              <span title={t("回调地址属于 {kind}，来源已核实", "The callback URL belongs to {kind}; source verified", { kind: clientKindLabel(g.client_kind, g.client_kind_label) })} className="grant-card-hint">
                {"✓ " + t("已验证", "Verified")}
              </span>
            ) : (
              !legacy && (
                <span title={t("名称由客户端自己填写，无法确认来源", "The name is set by the client itself and its source can’t be confirmed")} style={{ fontSize: 11, color: "#b45309" }}>
                  {t("名称未验证", "Unverified name")}
                </span>
              )
            )}
            {suspended && <span style={{ fontSize: 11, color: "var(--danger)" }}>{t("已暂停", "Paused")}</span>}
          </div>
          <div style={muted}>{legacy ? t("本机令牌（开发者用）", "Local token (for developers)") : `${brokered ? t("经统一入口连接", "Via unified entry") : t("直连本组织", "Direct to this organization")} · ${clientKindLabel(g.client_kind, g.client_kind_label)}`}</div>
          <div style={muted}>
            {g.created ? t("{date} 授权", "Authorized {date}", { date: localDate(g.created) }) : t("授权时间未知", "Authorized at unknown time")}
            {" · "}
            {newest > 0 ? <span title={new Date(newest).toLocaleString(locale)}>{t("最近使用 {time}", "Last used {time}", { time: agoText(newest, now) })}</span> : t("还没用过", "Never used")}
          </div>
        </div>
      </div>
      {suspended && g.status_reason && <div className="ai-error">{t("暂停原因：{reason}。暂停期间它什么都读不了、做不了。", "Paused because: {reason}. While paused it can’t read or do anything.", { reason: g.status_reason })}</div>}
      {g.blocked_by_org && (
        <div style={{ fontSize: 12, color: "var(--danger)" }}>
          {g.blocked_by_org}
          {t("，这个 AI 暂时不能用", "; this AI can’t be used for now")}
        </div>
      )}
      <div style={{ fontSize: 13 }}>
        <div style={{ fontWeight: 500 }}>{t("它能做什么", "What it can do")}</div>
        {shownGroups.map((gr) => (
          <div key={gr.id} style={{ marginTop: 4 }}>
            <div style={{ color: "var(--ink-2)" }}>{gr.label}</div>
            {[...gr.read.map((x) => ["r", x.scope] as const), ...gr.write.map((x) => ["w", x.scope] as const)]
              .filter(([, s]) => granted.includes(s))
              .map(([kind, s]) => {
                const off = !effective.includes(s);
                return (
                  <div key={s} data-scope-line={s} style={{ paddingLeft: 8, fontSize: 12, color: "var(--ink-2)" }}>
                    <span className="grant-card-scope" style={{ background: kind === "r" ? "var(--panel)" : "var(--brand-soft)" }}>{kind === "r" ? t("读", "R") : t("写", "W")}</span>
                    <span style={{ textDecoration: off ? "line-through" : undefined }}>{scopeText(s, policy)}</span>
                    {off && " " + t("（组织未开放）", "(not enabled by organization)")}
                  </div>
                );
              })}
          </div>
        ))}
        {mine.length > 4 && (
          <button type="button" onClick={() => setMoreGroups((v) => !v)} className="ai-small-link">
            {moreGroups
              ? t("收起", "Show less")
              : t("还有 {n} 组：{items}", "{n} more groups: {items}", {
                  n: mine.length - 4,
                  items: mine
                    .slice(4)
                    .map((x) => x.label)
                    .join(t("、", ", ")),
                })}
          </button>
        )}
        {others.length > 0 && <div style={{ ...muted, marginTop: 4 }}>{t("没有授权：", "Not authorized: ") + others.map((x) => x.label).join(t("、", ", "))}</div>}
      </div>
      <div style={{ fontSize: 12 }}>
        <div style={{ fontWeight: 500, fontSize: 13 }}>
          {t("最近操作", "Recent actions")}
          {items.length > 0 && <span style={muted}>{t("（{n} 条，均经 AI）", " ({n}, all via AI)", { n: items.length })}</span>}
        </div>
        {recent === null ? (
          <div style={muted}>{t("加载中…", "Loading…")}</div>
        ) : items.length === 0 ? (
          <div style={muted}>{t("还没有记录", "No records yet")}</div>
        ) : (
          (allRecent ? items : items.slice(0, 3)).map((i) => {
            const d = decisionLabel(i);
            return (
              <div key={i.id} style={{ display: "flex", gap: 6, color: "var(--ink-2)" }}>
                <span style={muted}>{agoText(i.ts, now)}</span>
                <span style={{ flex: 1, minWidth: 0 }}>
                  {actionLabel(i.action)}
                  {i.target && " · " + i.target}
                  {i.action !== "oauth" && i.summary && <span style={muted}> {i.summary}</span>}
                </span>
                <span style={{ color: TONES[d.tone] }}>{d.text}</span>
              </div>
            );
          })
        )}
        {items.length > 3 && !allRecent && (
          <button type="button" onClick={() => setAllRecent(true)} className="ai-small-link">
            {t("展开全部 {n} 条", "Show all {n}", { n: items.length })}
          </button>
        )}
      </div>
      {editing ? (
        <ScopeEditor grant={g} groups={groups} policy={policy} onToast={onToast} onCancel={() => setEditing(false)} onSaved={() => (setEditing(false), onChanged())} />
      ) : confirming ? (
        <div role="alertdialog" aria-label={t("确认撤销", "Confirm revoke")} className="grant-card-alertdialog">
          <b>{t("确认撤销", "Confirm revoke")}</b>
          <div>{t("撤销后「{name}」立即不能再以你的身份做任何事。", "After revoking, “{name}” immediately can’t do anything as you.", { name })}</div>
          <div style={muted}>
            {t("已经发出的消息不受影响，记录会保留。以后想再用，需要在那个 AI 里重新连接并授权。", "Messages already sent aren’t affected and records are kept. To use it again, reconnect and authorize it in that AI.")}
            {connection && sure
              ? t(" 会同时断开统一入口上的这条连接。", " This also disconnects it from the unified entry.")
              : brokered && t(" 统一入口上对应的连接没法确认，不会一起断开；需要时请在那个 AI 里断开。", " Its unified-entry connection can’t be identified for certain, so it isn’t disconnected; disconnect it in that AI if needed.")}
            {legacy && t(" 本机令牌会被永久停用；要彻底删除请到「设置 → 设备」。", " The local token will be permanently disabled; to remove it completely, go to Settings → Devices.")}
          </div>
          <div style={{ display: "flex", gap: 8 }}>
            <Button size="sm" kind="danger" busy={busy} onClick={() => void revoke()}>
              {t("确认撤销", "Confirm revoke")}
            </Button>
            <Button size="sm" disabled={busy} onClick={() => setConfirming(false)}>
              {t("取消", "Cancel")}
            </Button>
          </div>
        </div>
      ) : (
        <div style={{ display: "flex", gap: 8, flexWrap: "wrap" }}>
          {!legacy && (
            <Button size="sm" disabled={busy} onClick={() => setEditing(true)}>
              {t("调整权限", "Adjust permissions")}
            </Button>
          )}
          {suspended ? (
            <Button size="sm" disabled={busy} onClick={() => run(() => resumeAiGrant(g.id), t("已恢复｜AI", "Resumed"))}>
              {t("恢复｜AI", "Resume")}
            </Button>
          ) : (
            <Button size="sm" disabled={busy} onClick={() => run(() => pauseAiGrant(g.id), t("已暂停：它现在什么都做不了，可随时恢复", "Paused: it can’t do anything now; resume anytime"))}>
              {t("暂停", "Pause")}
            </Button>
          )}
          <Button size="sm" kind="danger" disabled={busy} onClick={() => setConfirming(true)}>
            {t("撤销｜收回", "Revoke")}
          </Button>
        </div>
      )}
    </div>
  );
}
