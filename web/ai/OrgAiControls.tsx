// The organisation's AI controls, for its administrators: each change sends only that field.
import { useEffect, useState } from "react";
import { t } from "../shell/i18n";
import { SettingsRow, SettingsSection, SettingsSwitch } from "../shell/settingsKit";
import { fieldStyle } from "../shell/ui";
import { getAiOrgControls, saveAiOrgControls, type AiOrgControls } from "./AiGatewayApi";
import { AI_LEVEL_LABELS, aiRuleGroups } from "./aiPolicy";
import { limitToSend, splitDomains } from "./aiRulesData";
import { clientKindLabel, scopeLabel } from "./aiSettingsData";
import "./ai.css";

// text-pairs
export const AI_LIMITS: Array<{ key: string; label: [string, string]; unit: [string, string] }> = [
  { key: "send_per_min", label: ["每个 AI 每分钟最多写操作", "Max write actions per AI per minute"], unit: ["次", "times"] },
  { key: "send_per_day", label: ["每个 AI 每天最多写操作", "Max write actions per AI per day"], unit: ["次", "times"] },
  { key: "read_msgs_per_day", label: ["每个 AI 每天最多读取", "Max reads per AI per day"], unit: ["条｜单位", "items"] },
  { key: "bulk_read_msgs", label: ["「大量读取」判定：窗口内读取超过", "“Bulk read” threshold: reads in the window exceed"], unit: ["条｜单位", "items"] },
  { key: "bulk_read_rooms", label: ["或读取会话数超过", "or chats read exceed"], unit: ["个｜会话", "chats"] },
  { key: "window_min", label: ["判定窗口（期间外发即自动暂停）", "Window (sending anything in it auto-pauses the AI)"], unit: ["分钟", "minutes"] },
];

interface Settings {
  ai_enabled?: boolean;
  allowed_clients?: string[];
  max_scopes?: string[];
  min_levels?: Record<string, "ask" | "deny">;
  limits?: Record<string, number>;
  trusted_domains?: string[];
}

const muted = { fontSize: 12, color: "var(--ink-3)" } as const;
const withoutParens = (label: string) => label.replace(/（[^）]*）/g, "").trim();
const toggled = (list: string[], key: string) => (list.includes(key) ? list.filter((x) => x !== key) : [...list, key]);

function LimitField({ value, unit, label, onSave }: { value: number | undefined; unit: string; label: string; onSave: (n: number) => void }) {
  const [text, setText] = useState(value === undefined ? "" : String(value));
  useEffect(() => setText(value === undefined ? "" : String(value)), [value]);
  return (
    <SettingsRow title={label}>
      <input
        type="number"
        min={1}
        aria-label={label}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={() => {
          const n = limitToSend(text, value);
          if (n !== null) onSave(n);
        }}
        style={{ ...fieldStyle, width: 100 }}
      />
      <span style={muted}>{unit}</span>
    </SettingsRow>
  );
}

export function OrgAiControls({ onToast, id, onVisible }: { onToast: (text: string) => void; id?: string; onVisible: (shown: boolean) => void }) {
  const [data, setData] = useState<AiOrgControls | null>(null);
  const [domains, setDomains] = useState("");
  useEffect(() => {
    let live = true;
    getAiOrgControls().then(
      (r) => {
        if (!live) return;
        setData(r);
        setDomains(((r.settings as Settings).trusted_domains ?? []).join(", "));
        onVisible(r.is_org_admin === true);
      },
      () => live && onVisible(false),
    );
    return () => {
      live = false;
    };
  // eslint-disable-next-line react-hooks/exhaustive-deps -- asked once on mount; onVisible only reports upward
  }, []);
  if (!data?.is_org_admin) return null;
  const s = data.settings as Settings;
  const send = (change: Settings, ok = t("已保存，全组织立即生效", "Saved. Applies to the whole organization now")) =>
    saveAiOrgControls(change as Record<string, unknown>).then(
      (r) => {
        setData((d) => (d ? { ...d, settings: r.settings ?? d.settings } : d));
        onToast(ok);
      },
      (e: unknown) => onToast(t("保存失败：{error}", "Couldn’t save: {error}", { error: e instanceof Error ? e.message : String(e) })),
    );
  const kinds = (data.client_kinds ?? {}) as Record<string, string>;
  const allowed = s.allowed_clients ?? [];
  const maxScopes = s.max_scopes ?? [];
  const minLevels = s.min_levels ?? {};
  const limits = s.limits ?? {};
  return (
    <SettingsSection
      id={id}
      title={
        <>
          {t("组织 AI 管控", "Organization AI controls")}
          <span style={{ fontWeight: 400, color: "var(--ink-3)" }}>{t("（仅管理员可见）", " (admins only)")}</span>
        </>
      }
      desc={t("对全组织生效，网关 2 秒内执行。员工的个人规则只能比这里更严。", "Applies to the whole organization; the gateway enforces it within 2 seconds. Employees’ own rules can only be stricter.")}
    >
      <SettingsRow danger={s.ai_enabled === false} title={t("允许员工接入 AI", "Allow employees to connect AI")} desc={t("关闭后全组织所有 AI（含已授权的）读写一律拒绝，立即生效", "When off, every AI in the organization (including authorized ones) is refused all reads and writes immediately")}>
        <SettingsSwitch on={s.ai_enabled !== false} label={t("允许员工接入 AI", "Allow employees to connect AI")} onChange={(on) => void send({ ai_enabled: on }, on ? t("已开启", "Enabled") : t("已关闭全组织 AI", "AI disabled for the whole organization"))} />
      </SettingsRow>
      <SettingsRow title={t("允许的 AI 客户端", "Allowed AI clients")} desc={t("都不勾 = 不限。按授权回调地址识别，客户端自报的名称不算数。", "None checked = no limit. Identified by the authorization callback URL; names reported by clients don’t count.")} />
      <div style={{ display: "flex", flexWrap: "wrap", gap: 6, padding: "0 16px 12px" }}>
        {Object.entries(kinds).map(([kind, label]) => (
          <button key={kind} type="button" aria-pressed={allowed.includes(kind)} onClick={() => void send({ allowed_clients: toggled(allowed, kind) })} className="org-ai-kind">
            {withoutParens(clientKindLabel(kind, label))}
          </button>
        ))}
      </div>
      <SettingsRow title={t("员工最多能授权的权限", "Most permissions employees can grant")} desc={t("收回后，已授权的 AI 也立即失去这项能力", "Once removed, AIs already authorized lose this ability immediately")} />
      <div style={{ display: "flex", flexWrap: "wrap", gap: "4px 14px", padding: "0 16px 12px", fontSize: 13 }}>
        {Object.entries(data.scopes ?? {}).map(([scope, v]) => (
          <label key={scope} style={{ display: "inline-flex", gap: 4, alignItems: "center" }}>
            <input type="checkbox" checked={maxScopes.includes(scope)} onChange={() => void send({ max_scopes: toggled(maxScopes, scope) })} />
            {scopeLabel(scope, v.label)}
          </label>
        ))}
      </div>
      <details style={{ borderTop: "1px solid var(--line)", padding: "10px 16px" }}>
        <summary style={{ cursor: "pointer", fontSize: 14 }}>
          {t("规则下限（员工只能设得更严）", "Rule minimums (employees can only be stricter)")}{" "}
          <span style={muted}>{Object.keys(minLevels).length ? t("已设 {n} 条", "{n} set", { n: Object.keys(minLevels).length }) : t("不限制", "No limit")}</span>
        </summary>
        {aiRuleGroups()
          .flatMap((g) => g.rules)
          .map((r) => (
            <div key={r.key} style={{ display: "flex", alignItems: "center", gap: 8, padding: "4px 0", fontSize: 13 }}>
              <span style={{ flex: 1 }}>{r.label}</span>
              <select
                aria-label={r.label}
                value={minLevels[r.key] ?? ""}
                onChange={(e) => {
                  const next = { ...minLevels };
                  if (e.target.value) next[r.key] = e.target.value as "ask" | "deny";
                  else delete next[r.key];
                  void send({ min_levels: next });
                }}
                style={{ ...fieldStyle, width: "auto" }}
              >
                <option value="">{t("不限制", "No limit")}</option>
                <option value="ask">{t("至少{level}", "At least {level}", { level: AI_LEVEL_LABELS.ask })}</option>
                <option value="deny">{t("至少{level}", "At least {level}", { level: AI_LEVEL_LABELS.deny })}</option>
              </select>
            </div>
          ))}
        <div style={muted}>{t("系统硬下限：外部联系人、外部链接、大群 一律至少「先问我」。", "Hard system minimum: external contacts, external links and large groups are always at least “Ask me first”.")}</div>
      </details>
      <SettingsRow title={t("额度与异常", "Quotas and anomalies")} />
      {AI_LIMITS.map((l) => (
        <LimitField key={l.key} label={t(...l.label) /* text-pairs */} unit={t(...l.unit)} value={limits[l.key]} onSave={(n) => void send({ limits: { ...limits, [l.key]: n } })} />
      ))}
      <SettingsRow title={t("可信域名", "Trusted domains")} desc={t("这些域名的链接不算「外部链接」（公司官网、内部文档站），逗号分隔", "Links to these domains don’t count as “external links” (company site, internal docs), comma-separated")}>
        <input
          aria-label={t("可信域名", "Trusted domains")}
          placeholder="example.com, docs.example.com"
          value={domains}
          onChange={(e) => setDomains(e.target.value)}
          onBlur={() => void send({ trusted_domains: splitDomains(domains) })}
          style={{ ...fieldStyle, width: 240 }}
        />
      </SettingsRow>
    </SettingsSection>
  );
}
