// The AI service's models tab: the default and per-feature models, where chat content may go,
// masking, the monthly quota and the speech-to-text engine.
import { useEffect, useState } from "react";
import { Switch } from "../shell/dialogs";
import { locale, t } from "../shell/i18n";
import { fieldStyle } from "../shell/ui";
import { line, num, regionLabel, type AdminView, type AssistProvider, type AssistSettings, type Feature } from "./assistKit";
import { hint, sectionTitle } from "./orgAdminStyles";

const FEATURE_TEXT: Record<Feature, () => string> = {
  translate: () => t("消息翻译、自动翻译", "Message translation and auto-translate"),
  summarize: () => t("聊天页「总结」", "Chat Summarize"),
  triage: () => t("会话列表「AI 分拣」，后台持续计算", "AI triage in the chat list (runs continuously)"),
  minutes: () => t("会议结束卡片「AI 纪要」", "AI notes on meeting-ended cards"),
};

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
                {m.label}{p.kind !== "mock" && `  $${num(m.in)}/$${num(m.out)}`}
              </option>
            ))}
          </optgroup>
        );
      })}
    </select>
  );
}

export function ModelsTab({ view, save }: { view: AdminView; save: (change: Record<string, unknown>) => Promise<boolean> }) {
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
