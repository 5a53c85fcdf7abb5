// The built-in AI service of a workspace: models per feature, where chat content may go, masking,
// quota, speech to text and the vendors' keys and endpoints. Every save shows what the server returns.
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { AssistError, assistFetchFor, type AssistFetch } from "../ai/AssistApi";
import { ConfirmDialog, Switch } from "../shell/dialogs";
import { locale, t } from "../shell/i18n";
import { useSettingsToast } from "../shell/settingsKit";
import { fixed } from "../shell/uiFormat";
import { useLatest } from "../shell/useLatest";
import { Button, displayName, errorText, fieldStyle, Modal, Tag, useMobileBack } from "../shell/ui";
import { errorLine, hint, sectionTitle } from "./orgAdminStyles";
import "./admin.css";

type Feature = "translate" | "summarize" | "triage" | "minutes";

export interface AssistSettings {
  enabled: boolean;
  default_model: string;
  features: Record<Feature, { model: string; enabled: boolean }>;
  residency: { mode: "any" | "cn" | "global" | "custom"; providers: string[] };
  redact: boolean;
  pseudonymize: boolean;
  monthly_points_cap: number;
  over_cap: "downgrade" | "block";
  downgrade_model: string;
  stt_engine: string;
  provider_base: Record<string, string>;
}

export interface AssistProvider {
  id: string;
  label: string;
  kind: string;
  region: "cn" | "global" | "local";
  allowed: boolean;
  byok: { last4: string } | null;
  platform_key: boolean;
  vendor: string;
  base: string;
  note: string;
  models: Array<{ id: string; label: string; in: number; out: number }>;
}

interface AdminView {
  settings: AssistSettings;
  providers: AssistProvider[];
  features: Partial<Record<Feature, { label: string; error?: string; effective: { label: string; mock: boolean; has_key: boolean; downgraded: boolean } }>>;
  month_points: number;
  usd_per_point: number;
  // The recogniser installed here; null without one.
  stt: { engine: string; engines: Record<string, { label: string }>; local?: { stt: string; langs: string[] } | null };
}

const FEATURE_TEXT: Record<Feature, () => string> = {
  translate: () => t("消息翻译、自动翻译", "Message translation and auto-translate"),
  summarize: () => t("聊天页「总结」", "Chat Summarize"),
  triage: () => t("会话列表「AI 分拣」，后台持续计算", "AI triage in the chat list (runs continuously)"),
  minutes: () => t("会议结束卡片「AI 纪要」", "AI notes on meeting-ended cards"),
};

export function regionLabel(region: string): string {
  if (region === "cn") return t("国内", "Mainland China");
  if (region === "global") return t("海外", "Overseas");
  if (region === "local") return t("本地", "Local");
  return region;
}

export const usd = (v: number) => "$" + fixed(v, Math.abs(v) >= 1 ? 2 : 4);

function ModelSelect({ providers, value, empty, label, onChange, disabled }: { providers: AssistProvider[]; value: string; empty?: string; label: string; onChange: (v: string) => void; disabled?: boolean }) {
  const known = providers.some((p) => p.models.some((m) => `${p.id}:${m.id}` === value));
  return (
    <select aria-label={label} value={value} disabled={disabled} onChange={(e) => onChange(e.target.value)} style={{ ...fieldStyle, width: "auto", maxWidth: "100%" }}>
      {empty !== undefined && <option value="">{empty}</option>}
      {value && !known && <option value={value}>{value}</option>}
      {providers.map((p) => {
        const note = !p.allowed ? " · " + t("区域限制不可用", "Unavailable due to region limit") : p.kind !== "mock" && !p.byok && !p.platform_key ? " · " + t("未配置密钥", "No key configured") : "";
        return (
          <optgroup key={p.id} label={`${p.label}（${regionLabel(p.region)}${note}）`}>
            {p.models.map((m) => (
              <option key={m.id} value={`${p.id}:${m.id}`} disabled={!p.allowed}>
                {m.label}{p.kind !== "mock" && `  $${m.in}/$${m.out}`}
              </option>
            ))}
          </optgroup>
        );
      })}
    </select>
  );
}

// The panel scrolls; what a save said stays in view above it.
const said = { margin: "0 0 6px", position: "sticky", top: 0, zIndex: 1, background: "var(--surface)" } as const;
const box = { padding: 12, border: "1px solid var(--line)", borderRadius: 8, margin: "8px 0" } as const;
const line = { display: "flex", alignItems: "center", gap: 12, padding: "6px 0" } as const;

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

function ModelsTab({ view, save }: { view: AdminView; save: (change: Record<string, unknown>) => Promise<boolean> }) {
  const s = view.settings;
  const { providers } = view;
  const [cap, setCap] = useState(s.monthly_points_cap ? String(s.monthly_points_cap) : "");
  useEffect(() => setCap(s.monthly_points_cap ? String(s.monthly_points_cap) : ""), [s.monthly_points_cap]);
  const defaultEngine = view.stt.engines[view.stt.engine]?.label ?? view.stt.engine;
  const residency: Array<[AssistSettings["residency"]["mode"], string]> = [
    ["any", t("不限", "No limit")],
    ["cn", t("只用国内模型", "Mainland models only")],
    ["global", t("只用海外模型", "Overseas models only")],
    ["custom", t("指定厂商", "Specific vendors")],
  ];

  return (
    <div data-assist-models>
      <div style={sectionTitle}>{t("默认模型", "Default model")}</div>
      <div style={hint}>{t("各功能没单独指定时用它。选「模拟模型」不出网，适合试用；配好密钥后切到真实模型。", "Used when a feature doesn’t set its own. “Mock model” stays offline for trials; switch to a real model once keys are set.")}</div>
      <div style={line}><ModelSelect label={t("默认模型", "Default model")} providers={providers} value={s.default_model} onChange={(v) => void save({ default_model: v })} /></div>

      <div style={sectionTitle}>{t("按功能", "By feature")}</div>
      {(Object.keys(view.features) as Feature[]).map((f) => {
        const info = view.features[f]!;
        const eff = info.effective;
        return (
          <div key={f} data-assist-feature={f} style={{ ...line, borderBottom: "1px solid var(--line)", flexWrap: "wrap" }}>
            <div style={{ flex: "1 1 220px", minWidth: 0 }}>
              <div style={{ fontSize: 14 }}>{info.label}</div>
              <div style={hint}>{FEATURE_TEXT[f]?.() ?? ""}</div>
              {info.error
                ? <div style={{ ...hint, color: "var(--danger)" }}>{info.error}</div>
                : <div data-assist-current style={hint}>
                    {t("当前：{label}", "Current: {label}", { label: eff.label })}{eff.mock && t("（模拟）", " (mock)")}
                    {!eff.has_key && " · " + t("没有密钥，调用会失败", "No key; calls will fail")}
                    {eff.downgraded && " · " + t("已超额降级", "Downgraded (over quota)")}
                  </div>}
            </div>
            <ModelSelect label={info.label} providers={providers} value={s.features[f]?.model ?? ""} empty={t("跟随默认模型", "Use default model")} onChange={(v) => void save({ features: { [f]: { model: v } } })} />
            <Switch on={s.features[f]?.enabled ?? false} label={info.label} onChange={(on) => void save({ features: { [f]: { enabled: on } } })} />
          </div>
        );
      })}

      <div style={sectionTitle}>{t("数据去向", "Data destination")}</div>
      <div style={hint}>{t("限制聊天内容只发往哪些模型厂商。例如中国大陆客户选「只用国内模型」；数据主权敏感的客户可只允许自托管 / 指定厂商。", "Limit which model vendors chat content can go to. For example, mainland China customers can choose “Mainland models only”; data-sovereignty-sensitive customers can allow only self-hosted or specific vendors.")}</div>
      <div role="radiogroup" style={{ display: "flex", flexWrap: "wrap", gap: 12, margin: "6px 0" }}>
        {residency.map(([mode, text]) => (
          <label key={mode} style={{ display: "flex", alignItems: "center", gap: 4, fontSize: 14 }}>
            <input type="radio" name="assist-residency" checked={s.residency.mode === mode} onChange={() => void save({ residency: { mode, providers: s.residency.providers } })} />
            {text}
          </label>
        ))}
      </div>
      {s.residency.mode === "custom" && providers.filter((p) => p.kind !== "mock").map((p) => {
        const on = s.residency.providers.includes(p.id);
        return (
          <div key={p.id} style={line}>
            <span style={{ flex: 1, fontSize: 13 }}>{p.label}（{regionLabel(p.region)}）</span>
            <Switch on={on} label={p.label} onChange={(next) => void save({ residency: { mode: "custom", providers: next ? [...s.residency.providers, p.id] : s.residency.providers.filter((x) => x !== p.id) } })} />
          </div>
        );
      })}

      <Toggle label={t("链接、邮箱、电话号码打码", "Mask links, emails and phone numbers")} desc={t("发给模型前替换成占位符（链接只留域名），结果里再还原", "Replaced with placeholders before sending (links keep only the domain) and restored in results")} on={s.redact} onChange={(on) => void save({ redact: on })} />
      <Toggle label={t("人名化名", "Pseudonymize names")} desc={t("发给模型前把同事姓名换成「成员A / 成员B」，结果里换回真名", "Colleagues’ names become “Member A / Member B” before sending and are restored in results")} on={s.pseudonymize} onChange={(on) => void save({ pseudonymize: on })} />

      <div style={sectionTitle}>{t("额度", "Quota")}</div>
      <div style={{ fontSize: 13 }}>
        {t("本月已用 {n} 点（1 点 ≈ ${usd} 模型成本；自带密钥的调用不扣点）。", "Used {n} points this month (1 point ≈ ${usd} of model cost; calls with your own key don’t use points).", { n: num(view.month_points), usd: view.usd_per_point.toLocaleString(locale, { maximumFractionDigits: 6 }) })}
      </div>
      <div style={{ ...line, flexWrap: "wrap", fontSize: 13 }}>
        <span>{t("每月上限", "Monthly limit")}</span>
        <input type="number" min={0} aria-label={t("每月上限", "Monthly limit")} placeholder={t("不限", "No limit")} value={cap} onChange={(e) => setCap(e.target.value)}
          onBlur={() => {
            const n = cap.trim() === "" ? 0 : Math.max(0, Math.floor(Number(cap)) || 0);
            if (n !== s.monthly_points_cap) void save({ monthly_points_cap: n });
          }}
          style={{ ...fieldStyle, width: 120 }} />
        <span>{t("点，用完后", "points; when used up")}</span>
        <select aria-label={t("点，用完后", "points; when used up")} value={s.over_cap} onChange={(e) => void save({ over_cap: e.target.value })} style={{ ...fieldStyle, width: "auto" }}>
          <option value="downgrade">{t("降级到", "downgrade to")}</option>
          <option value="block">{t("停用", "Disable")}</option>
        </select>
        {s.over_cap === "downgrade" && <ModelSelect label={t("降级到", "downgrade to")} providers={providers} value={s.downgrade_model} empty={t("（未设置则停用）", "(disabled if not set)")} onChange={(v) => void save({ downgrade_model: v })} />}
      </div>

      <div style={sectionTitle}>{t("语音转文字（语音消息「转文字」、AI 读语音消息）", "Speech to text (voice message Transcribe, AI reading voice messages)")}</div>
      <div style={{ ...hint, color: "#b45309" }}>{t("选真实引擎前先在「模型密钥」里填对应厂商的密钥（Whisper 用 OpenAI、Paraformer 用通义），否则调用会失败；同样受上面的数据去向限制。", "Before choosing a real engine, add the vendor’s key under Model keys (Whisper uses OpenAI, Paraformer uses Tongyi), or calls will fail. The data destination limit above also applies.")}</div>
      <div style={line}>
        <select aria-label={t("语音转文字引擎", "Speech-to-text engine")} value={s.stt_engine} onChange={(e) => void save({ stt_engine: e.target.value })} style={{ ...fieldStyle, width: "auto" }}>
          <option value="">{t("跟随部署默认（{label}）", "Deployment default ({label})", { label: defaultEngine })}</option>
          {Object.entries(view.stt.engines).map(([id, e]) => <option key={id} value={id}>{e.label}</option>)}
        </select>
        {view.stt.local && <LocalSttNote {...view.stt.local} />}
      </div>
      <div style={hint}>{t("会议转写引擎：{label}（由部署配置 ASSIST_STT 决定，可选 Whisper / Deepgram / 阿里 Paraformer）", "Meeting transcription engine: {label} (set by the deployment’s ASSIST_STT: Whisper / Deepgram / Alibaba Paraformer)", { label: defaultEngine })}</div>
    </div>
  );
}

function LocalSttNote({ stt, langs }: { stt: string; langs: string[] }) {
  return (
    <span data-local-stt style={hint}>
      {langs.includes("zh")
        ? t("本地识别（{engine}）能识别普通话和英语", "Local recognition ({engine}) reads Mandarin and English", { engine: stt })
        : t("本地识别（{engine}）只能识别英语", "Local recognition ({engine}) reads English only", { engine: stt })}
    </span>
  );
}

function Toggle({ label, desc, on, onChange }: { label: string; desc: string; on: boolean; onChange: (on: boolean) => void }) {
  return (
    <div style={line}>
      <div style={{ flex: 1 }}>
        <div style={{ fontSize: 14 }}>{label}</div>
        <div style={hint}>{desc}</div>
      </div>
      <Switch on={on} label={label} onChange={onChange} />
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
const num = (n: number) => n.toLocaleString(locale);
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
