// The built-in AI service of a workspace: the switch for it, its tabs (models and privacy beside
// this file, the vendors' keys and endpoints, usage, audit). Every save shows what the server returns.
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { AssistError, assistFetchFor, type AssistFetch } from "../ai/AssistApi";
import { ConfirmDialog, Switch } from "../shell/dialogs";
import { t } from "../shell/i18n";
import { useSettingsToast } from "../shell/settingsKit";
import { fixed } from "../shell/uiFormat";
import { useLatest } from "../shell/useLatest";
import { Button, displayName, errorText, fieldStyle, Modal, Tag, useMobileBack } from "../shell/ui";
import { line, num, regionLabel, type AdminView, type AssistProvider } from "./assistKit";
import { ModelsTab } from "./AssistModelsTab";
import { errorLine, hint, sectionTitle } from "./orgAdminStyles";
import "./admin.css";

export const usd = (v: number) => "$" + fixed(v, Math.abs(v) >= 1 ? 2 : 4);

// The panel scrolls; what a save said stays in view above it.
const said = { margin: "0 0 6px", position: "sticky", top: 0, zIndex: 1, background: "var(--surface)" } as const;
const box = { padding: 12, border: "1px solid var(--line)", borderRadius: 8, margin: "8px 0" } as const;

interface Said {
  text: string;
  failed: boolean;
}

export default function AssistAdmin({ slug, onMessage }: { slug?: string; onMessage?: (text: string) => void }) {
  // The workspace the panel was opened for, not whichever one happens to be open in the app.
  const assistFetch = useMemo(() => assistFetchFor(slug), [slug]);
  const [view, setView] = useState<AdminView | null>(null);
  const [loadError, setLoadError] = useState("");
  const [tab, setTab] = useState<"models" | "keys" | "usage" | "audit">("models");
  const [shown, setShown] = useState<Said | null>(null);
  const confirm = ConfirmDialog();
  const say = (text: string, failed = false) => (onMessage ? onMessage(failed ? "✗ " + text : text) : setShown({ text, failed }));

  useEffect(() => {
    let live = true;
    setView(null);
    setLoadError("");
    assistFetch<AdminView>("GET", "admin").then(
      (v) => live && setView(v),
      (err: unknown) => live && setLoadError(errorText(err)),
    );
    return () => {
      live = false;
    };
  }, [assistFetch]);

  const save = async (change: Record<string, unknown>, done = t("已保存，全组织立即生效", "Saved. Applies to the whole organization now")): Promise<boolean> => {
    try {
      setView(await assistFetch<AdminView>("POST", "admin", change));
      say(done);
      return true;
    } catch (err) {
      say(t("保存失败：{error}", "Couldn’t save: {error}", { error: errorText(err) }), true);
      return false;
    }
  };

  const saveBase = async (provider: string, url: string) => {
    const body = { provider_base: { [provider]: url } };
    try {
      setView(await assistFetch<AdminView>("POST", "admin", body));
      say(url ? t("接口地址已保存", "Endpoint saved") : t("已恢复默认地址", "Default endpoint restored"));
    } catch (err) {
      if (!(err instanceof AssistError && err.code === "DOVRASK_ASSIST_CONFIRM_BASE")) {
        say(t("保存失败：{error}", "Couldn’t save: {error}", { error: errorText(err) }), true);
        return;
      }
      const yes = await confirm.ask({ title: t("确定保存？", "Save anyway?"), body: <span style={{ whiteSpace: "pre-wrap" }}>{err.message + "\n\n" + t("确定保存？", "Save anyway?")}</span>, ok: t("保存", "Save") });
      if (yes) await save({ ...body, confirm_base: true }, t("接口地址已保存（已记入审计）", "Endpoint saved (recorded in audit log)"));
    }
  };

  /** The refusal's text, shown at the key itself; null once the server took it. */
  const setKey = async (provider: string, key: string | null): Promise<string | null> => {
    try {
      setView(await assistFetch<AdminView>("POST", "admin/key", { provider, key }));
      say(key === null ? t("已移除密钥", "Key removed") : t("密钥已加密保存", "Key saved (encrypted)"));
      return null;
    } catch (err) {
      const text = t("失败：{error}", "Failed: {error}", { error: errorText(err) });
      say(text, true);
      return text;
    }
  };

  if (!view) return <div data-assist-admin style={loadError ? errorLine : hint}>{loadError || t("加载中…", "Loading…")}</div>;
  const s = view.settings;
  return (
    <div data-assist-admin>
      {!onMessage && shown && (
        <div role={shown.failed ? "alert" : "status"} data-assist-message={shown.failed ? "failed" : "ok"} style={{ ...(shown.failed ? errorLine : hint), ...said }}>
          {shown.failed && "✗ "}
          {shown.text}
        </div>
      )}
      <div style={{ ...box, ...line, borderColor: s.enabled ? "var(--line)" : "var(--danger)" }}>
        <div style={{ flex: 1 }}>
          <div style={{ fontWeight: 600, color: s.enabled ? undefined : "var(--danger)" }}>{t("开启产品内置 AI", "Enable built-in AI")}</div>
          <div style={hint}>{t("翻译、摘要、未读分拣、会议纪要。关闭后全组织立即停用，不再向任何模型发送数据（员工自己接入的 Claude 等由「AI 授权」管理）", "Translation, summaries, unread triage, meeting notes. Turning it off stops it for the whole organization immediately and no data is sent to any model (AIs employees connect themselves, like Claude, are managed under AI authorization)")}</div>
        </div>
        <Switch on={s.enabled} label={t("开启产品内置 AI", "Enable built-in AI")} onChange={(on) => void save({ enabled: on }, on ? t("已开启内置 AI", "Built-in AI enabled") : t("已关闭内置 AI", "Built-in AI disabled"))} />
      </div>
      <div role="tablist" style={{ display: "flex", gap: 4, margin: "8px 0" }}>
        {([["models", t("模型与隐私", "Models and privacy")], ["keys", t("模型密钥", "Model keys")], ["usage", t("用量", "Usage")], ["audit", t("审计", "Audit")]] as const).map(([id, text]) => (
          <Button key={id} size="sm" role="tab" aria-selected={tab === id} kind={tab === id ? "primary" : "ghost"} onClick={() => setTab(id)}>{text}</Button>
        ))}
      </div>
      {tab === "models" && <ModelsTab view={view} save={save} />}
      {tab === "keys" && <KeysTab view={view} setKey={setKey} saveBase={saveBase} assistFetch={assistFetch} />}
      {tab === "usage" && <UsageTab assistFetch={assistFetch} />}
      {tab === "audit" && <AuditTab assistFetch={assistFetch} />}
      {confirm.element}
    </div>
  );
}

type SetKey = (provider: string, key: string | null) => Promise<string | null>;

function KeysTab({ view, setKey, saveBase, assistFetch }: { view: AdminView; setKey: SetKey; saveBase: (provider: string, url: string) => Promise<void>; assistFetch: AssistFetch }) {
  return (
    <div data-assist-keys>
      <div style={hint}>{t("自带密钥（BYOK）优先于平台密钥；走自带密钥的调用不扣 AI 点数。密钥在服务端用 AES-256-GCM 加密存储，任何界面和接口都只返回后四位。", "Your own keys (BYOK) take priority over platform keys, and calls with them don’t use AI points. Keys are stored encrypted with AES-256-GCM on the server; screens and APIs only ever show the last four characters.")}</div>
      {view.providers.filter((p) => p.kind !== "mock").map((p) => (
        <KeyCard key={p.id} provider={p} custom={view.settings.provider_base[p.id] ?? ""} setKey={setKey} saveBase={saveBase} assistFetch={assistFetch} />
      ))}
    </div>
  );
}

function KeyCard({ provider: p, custom, setKey, saveBase, assistFetch }: { provider: AssistProvider; custom: string; setKey: SetKey; saveBase: (provider: string, url: string) => Promise<void>; assistFetch: AssistFetch }) {
  const [typed, setTyped] = useState("");
  const [refused, setRefused] = useState("");
  const [sending, setSending] = useState(false);
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<{ ok: boolean; text: ReactNode } | null>(null);
  const [openBase, setOpenBase] = useState(false);
  const [base, setBase] = useState(custom);
  useEffect(() => setBase(custom), [custom]);
  const state = p.byok ? `${t("自带密钥", "Own key")} ••••${p.byok.last4}` : p.platform_key ? t("平台密钥", "Platform key") : t("未配置", "Not configured");

  const submit = async () => {
    setSending(true);
    setRefused("");
    const failure = await setKey(p.id, typed);
    setSending(false);
    // A refused key stays in its field to be corrected; an accepted one leaves the page's state.
    if (failure === null) setTyped("");
    else setRefused(failure);
  };

  const test = async () => {
    setTesting(true);
    setResult(null);
    try {
      const r = await assistFetch<{ ok: boolean; ms?: number; sample?: string; error?: string }>("POST", "admin/test", { model: `${p.id}:${p.models[0]?.id ?? ""}` });
      setResult(r.ok ? { ok: true, text: "✓ " + t("连通（{ms}ms）：{sample}", "Connected ({ms}ms): {sample}", { ms: r.ms ?? 0, sample: r.sample ?? "" }) } : { ok: false, text: "✗ " + (r.error ?? "") });
    } catch (err) {
      setResult({ ok: false, text: "✗ " + errorText(err) });
    } finally {
      setTesting(false);
    }
  };

  return (
    <div data-assist-key={p.id} style={box}>
      <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
        <span style={{ fontWeight: 600 }}>{p.label}</span>
        <Tag>{regionLabel(p.region)}</Tag>
        {!p.allowed && <Tag tone="red">{t("区域限制不可用", "Unavailable due to region limit")}</Tag>}
        <span style={{ flex: 1 }} />
        <span data-key-state style={hint}>{state}</span>
      </div>
      <div style={{ ...line, flexWrap: "wrap" }}>
        <input type="password" autoComplete="off" aria-label={t("{vendor} 的 API Key", "{vendor} API key", { vendor: p.vendor })}
          placeholder={p.byok ? t("填新密钥以替换", "Enter a new key to replace") : t("粘贴 {vendor} 的 API Key", "Paste your {vendor} API key", { vendor: p.vendor })}
          aria-invalid={refused ? true : undefined}
          value={typed} onChange={(e) => (setTyped(e.target.value), setRefused(""))} style={{ ...fieldStyle, flex: "1 1 200px", borderColor: refused ? "var(--danger)" : undefined }} />
        <Button size="sm" kind="primary" busy={sending} disabled={!typed} onClick={() => void submit()}>{t("保存", "Save")}</Button>
        {p.byok && <Button size="sm" onClick={() => void setKey(p.id, null).then((failure) => setRefused(failure ?? ""))}>{t("移除", "Remove")}</Button>}
        {(p.byok || p.platform_key) && <Button size="sm" disabled={testing || !p.allowed} onClick={() => void test()}>{testing ? t("测试中…", "Testing…") : t("测试连通", "Test connection")}</Button>}
      </div>
      {refused && <div role="alert" data-key-refused style={{ ...errorLine, fontSize: 12 }}>✗ {refused}</div>}
      {result && <div data-key-test style={{ fontSize: 12, color: result.ok ? "#059669" : "var(--danger)" }}>{result.text}</div>}
      <button type="button" aria-expanded={openBase} onClick={() => setOpenBase((o) => !o)} className="key-card-toggle">
        {openBase ? "▾" : "▸"} {t("接口地址", "Endpoint")}{custom && t("（已自定义）", " (custom)")}
      </button>
      {openBase && (
        <input aria-label={t("接口地址", "Endpoint")} placeholder={p.base} value={base} onChange={(e) => setBase(e.target.value)}
          onBlur={() => base.trim() !== custom && void saveBase(p.id, base.trim())} style={{ ...fieldStyle, width: "100%", marginTop: 6, boxSizing: "border-box" }} />
      )}
      {p.note && <div style={hint}>{p.note}</div>}
    </div>
  );
}

interface UsageReply {
  total: { calls: number; points: number; cost: number; in_tok: number; out_tok: number };
  by_day: Array<{ day: string; points: number }>;
  by_feature: Array<{ feature: string; calls: number; points: number; cost: number }>;
  by_user: Array<{ user: string; calls: number; points: number; cost: number }>;
  by_model: Array<{ provider: string; model: string; byok: boolean; calls: number; in_tok: number; out_tok: number; cost: number }>;
}

const FEATURE_SHORT: Record<string, () => string> = {
  translate: () => t("翻译", "Translate"),
  summarize: () => t("摘要", "Summary"),
  triage: () => t("分拣", "Triage"),
  minutes: () => t("纪要", "Notes"),
};
const featureName = (f: string) => FEATURE_SHORT[f]?.() ?? f;
const cell = { padding: "4px 8px", textAlign: "left", fontSize: 12, borderBottom: "1px solid var(--line)" } as const;

function Table({ title, head, rows }: { title: string; head: string[]; rows: ReactNode[][] }) {
  return (
    <>
      <div style={sectionTitle}>{title}</div>
      <table style={{ width: "100%", borderCollapse: "collapse" }}>
        <thead><tr>{head.map((h) => <th key={h} style={{ ...cell, color: "var(--ink-3)", fontWeight: 500 }}>{h}</th>)}</tr></thead>
        <tbody>{rows.map((r, i) => <tr key={i}>{r.map((c, j) => <td key={j} style={cell}>{c}</td>)}</tr>)}</tbody>
      </table>
    </>
  );
}

function UsageTab({ assistFetch }: { assistFetch: AssistFetch }) {
  const [days, setDays] = useState(30);
  const { data: usage, error, reload } = useLatest(() => assistFetch<UsageReply>("GET", `admin/usage?days=${days}`), [assistFetch, days]);
  const top = Math.max(0, ...(usage?.by_day ?? []).map((d) => d.points));
  return (
    <div data-assist-usage>
      <div style={{ display: "flex", gap: 4 }}>
        {[7, 30, 90].map((n) => <Button key={n} size="sm" kind={days === n ? "primary" : "ghost"} onClick={() => setDays(n)}>{t("近 {n} 天", "Last {n} days", { n })}</Button>)}
      </div>
      {error ? <LoadFailed error={error} onRetry={() => void reload()} /> : !usage ? <div style={hint}>{t("加载中…", "Loading…")}</div> : (
        <>
          <div style={{ display: "flex", gap: 12, margin: "12px 0" }}>
            {([[t("调用", "Calls"), num(usage.total.calls)], [t("AI 点数", "AI points"), num(usage.total.points)], [t("模型成本", "Model cost"), usd(usage.total.cost)], ["Token", num(usage.total.in_tok + usage.total.out_tok)]] as const).map(([k, v]) => (
              <div key={k} style={{ ...box, flex: 1, margin: 0 }}><div style={hint}>{k}</div><div style={{ fontSize: 18, fontWeight: 600 }}>{v}</div></div>
            ))}
          </div>
          {usage.by_day.length > 1 && (
            <>
              <div style={sectionTitle}>{t("每日点数", "Daily points")}</div>
              <div data-usage-bars style={{ display: "flex", alignItems: "flex-end", gap: 2, height: 80 }}>
                {usage.by_day.map((d) => (
                  <div key={d.day} title={t("{day}：{n} 点", "{day}: {n} points", { day: d.day, n: num(d.points) })}
                    className="usage-tab-bar" style={{ height: `${Math.max(4, top ? (d.points / top) * 100 : 0)}%`, opacity: d.points ? 1 : 0.3 }} />
                ))}
              </div>
            </>
          )}
          <Table title={t("按功能", "By feature")} head={[t("功能", "Feature"), t("调用", "Calls"), t("点数", "Points"), t("成本", "Cost")]}
            rows={usage.by_feature.map((r) => [featureName(r.feature), num(r.calls), num(r.points), usd(r.cost)])} />
          <Table title={t("按人", "By person")} head={[t("成员", "Member"), t("调用", "Calls"), t("点数", "Points"), t("成本", "Cost")]}
            rows={usage.by_user.map((r) => [displayName(r.user), num(r.calls), num(r.points), usd(r.cost)])} />
          <Table title={t("按模型", "By model")} head={[t("模型", "Model"), t("调用", "Calls"), t("Token（入/出）", "Tokens (in/out)"), t("成本", "Cost")]}
            rows={usage.by_model.map((r) => [`${r.provider}:${r.model}${r.byok ? t("（自带密钥）", " (own key)") : ""}`, num(r.calls), `${num(r.in_tok)} / ${num(r.out_tok)}`, usd(r.cost)])} />
        </>
      )}
    </div>
  );
}

interface AuditItem {
  id: number;
  ts: number;
  user: string;
  feature: string;
  status: string;
  provider: string;
  model: string;
  region: string;
  rooms: string[];
  items: number;
  chars: number;
  pseudonymized: boolean;
  ms: number;
  error: string;
}

const AUDIT_STATES: Record<string, () => string> = {
  ok: () => t("成功", "Succeeded"),
  error: () => t("失败", "Failed"),
  refused: () => t("被拒", "Refused"),
  settings: () => t("改设置", "Changed settings"),
  key_set: () => t("设密钥", "Set key"),
  key_removed: () => t("删密钥", "Removed key"),
  base_set: () => t("改接口地址", "Changed endpoint"),
};

function auditTime(ts: number): string {
  const d = new Date(ts);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

function LoadFailed({ error, onRetry }: { error: unknown; onRetry: () => void }) {
  return (
    <div role="alert" data-assist-load-error style={{ ...errorLine, display: "flex", alignItems: "center", gap: 8 }}>
      <span style={{ flex: 1 }}>{t("加载失败：{error}", "Couldn’t load: {error}", { error: errorText(error) })}</span>
      <Button size="sm" onClick={onRetry}>{t("重试", "Retry")}</Button>
    </div>
  );
}

function AuditTab({ assistFetch }: { assistFetch: AssistFetch }) {
  const { data, error, reload } = useLatest(() => assistFetch<{ items?: AuditItem[] }>("GET", "admin/audit?limit=200"), [assistFetch]);
  const items = data ? (data.items ?? []) : null;
  return (
    <div data-assist-audit>
      <div style={hint}>{t("每次调用都记录：谁、什么功能、发往哪家哪个模型、涉及几个会话、发出多少字、是否化名。完整日志另存 gateway/data/assist-audit.log（JSONL）。", "Every call is logged: who, which feature, which vendor and model, how many chats, how many characters, and whether names were pseudonymized. Full log: gateway/data/assist-audit.log (JSONL).")}</div>
      {error ? <LoadFailed error={error} onRetry={() => void reload()} /> : !items && <div style={hint}>{t("加载中…", "Loading…")}</div>}
      {!error && items?.length === 0 && <div style={hint}>{t("还没有调用记录", "No calls yet")}</div>}
      {!error && items?.map((i) => (
        <div key={i.id} data-audit-item={i.status} style={{ padding: "6px 0", borderBottom: "1px solid var(--line)", fontSize: 12 }}>
          <div style={{ display: "flex", flexWrap: "wrap", gap: 8 }}>
            <span style={{ color: "var(--ink-3)" }}>{auditTime(i.ts)}</span>
            <span>{displayName(i.user)}</span>
            <span>{featureName(i.feature)}</span>
            <span style={{ color: i.status === "ok" ? "#059669" : i.status === "error" || i.status === "refused" ? "var(--danger)" : undefined }}>{AUDIT_STATES[i.status]?.() ?? i.status}</span>
            {i.provider && <span>{i.provider}{i.model && ":" + i.model}{i.region && `（${regionLabel(i.region)}）`}</span>}
          </div>
          {i.chars > 0 && (
            <div style={hint}>
              {t("{rooms} 个会话 · {items} 条 · 发出 {chars} 字", "{rooms} chats · {items} items · {chars} characters sent", { rooms: i.rooms.length, items: i.items, chars: num(i.chars) })}
              {i.pseudonymized && " · " + t("已化名", "Pseudonymized")}
              {` · ${i.ms}ms`}
            </div>
          )}
          {i.error && <div style={{ ...hint, color: "var(--danger)" }}>{i.error}</div>}
        </div>
      ))}
    </div>
  );
}

/** The panel as its own dialog, for the personal settings; its messages come as toasts. */
export function AssistAdminDialog({ onClose }: { onClose: () => void }) {
  const toast = useSettingsToast(2200);
  useMobileBack(onClose);
  return (
    <Modal title={t("组织 AI 服务", "Organization AI service")} onClose={onClose} width={640}>
      <div style={{ ...hint, marginBottom: 8 }}>{t("产品内置 AI 的模型、密钥、数据去向与用量（仅管理员）", "Built-in AI models, keys, data destinations and usage (admins only)")}</div>
      <AssistAdmin onMessage={toast.show} />
      {toast.element}
    </Modal>
  );
}
