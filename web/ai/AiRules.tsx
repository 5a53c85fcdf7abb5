// Three sections of the AI assistant page that edit the user's policy: the permission rules, the
// key contacts and data protection. Each change is saved at once through the page's saver.
import { useEffect, useRef, useState } from "react";
import { searchPeople, userName, type PersonEntry } from "../core/people";
import { myId } from "../core/sessions";
import { t } from "../shell/i18n";
import { SettingsRow, SettingsSection, SettingsSwitch } from "../shell/settingsKit";
import { Avatar, Button, fieldStyle, PersonChip } from "../shell/ui";
import { aiFlowState, aiServerPolicy, clearAiFlow } from "./AiGatewayApi";
import { AI_LEVEL_LABELS, AI_SENSITIVE_CATEGORIES, aiRuleGroups, type AiLevel, type AiPolicy, type AiPolicyPatch } from "./aiPolicy";
import { AI_LOCKED_RULES, defaultRuleLevels, groupCounts, offerable, orgLimit, parseThreshold } from "./aiRulesData";
import "./ai.css";

export type PolicySaver = (patch: AiPolicyPatch, toast?: string) => void;

interface SectionProps {
  policy: AiPolicy;
  save: PolicySaver;
  id?: string;
}

const muted = { fontSize: 12, color: "var(--ink-3)" } as const;

function LevelChoice({ label, value, levels, onChange }: { label: string; value: AiLevel; levels: AiLevel[]; onChange: (l: AiLevel) => void }) {
  return (
    <div role="radiogroup" aria-label={label} style={{ display: "inline-flex", border: "1px solid var(--line)", borderRadius: 8, overflow: "hidden", flex: "none" }}>
      {levels.map((l) => (
        <button
          key={l}
          type="button"
          role="radio"
          aria-checked={value === l}
          onClick={() => value !== l && onChange(l)}
          className="ai-rules-radio" style={{ background: value === l ? (l === "deny" ? "var(--danger)" : l === "ask" ? "#f59e0b" : "var(--brand)") : "var(--surface)", color: value === l ? "#fff" : "var(--ink-2)" }}
        >
          {AI_LEVEL_LABELS[l]}
        </button>
      ))}
    </div>
  );
}

function ThresholdField({ value, onSave }: { value: number; onSave: (n: number) => void }) {
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);
  const commit = () => {
    const n = parseThreshold(text);
    setText(String(n));
    if (n !== value) onSave(n);
  };
  return (
    <SettingsRow title={t("大群人数阈值", "Large group threshold")}>
      <input
        type="number"
        min={2}
        max={10000}
        aria-label={t("大群人数阈值", "Large group threshold")}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => e.key === "Enter" && commit()}
        style={{ ...fieldStyle, width: 90 }}
      />
      <span style={muted}>{t("人｜单位", "people")}</span>
    </SettingsRow>
  );
}

export function PermissionRules({ policy, save, id }: SectionProps) {
  const groups = aiRuleGroups();
  const [open, setOpen] = useState<Set<number>>(new Set());
  const [server, setServer] = useState<{ org_min?: Record<string, AiLevel>; org_block?: { error?: string } }>({});
  const policyText = JSON.stringify(policy);
  useEffect(() => {
    let live = true;
    aiServerPolicy().then(
      (r) => live && setServer((r.policy ?? {}) as typeof server),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [policyText]);
  const allOpen = open.size === groups.length;
  const level = (key: string, def: AiLevel) => policy.levels[key] ?? def;
  const toggle = (i: number) => setOpen((s) => (s.has(i) ? new Set([...s].filter((x) => x !== i)) : new Set([...s, i])));
  return (
    <SettingsSection
      id={id}
      title={t("授权规则", "Permission rules")}
      desc={t(
        "AI 以你的身份做每件事前，网关按这里的级别判定：自动做、先问你（生成委托卡等你确认）、或禁止。多条规则同时命中时取最严的；AI 不能修改这些设置，也不能批准自己的草稿。",
        "Before the AI does anything as you, the gateway checks the level here: do it automatically, ask you first (create a request card for you to confirm), or block it. When several rules match, the strictest wins; the AI can’t change these settings or approve its own drafts.",
      )}
      extra={
        <Button size="sm" kind="plain" onClick={() => setOpen(allOpen ? new Set() : new Set(groups.map((_, i) => i)))}>
          {allOpen ? t("全部收起", "Collapse all") : t("全部展开", "Expand all")}
        </Button>
      }
    >
      {server.org_block?.error && (
        <div role="alert" style={{ padding: "10px 16px", color: "var(--danger)", fontSize: 13 }}>
          {server.org_block.error}
          {t("：AI 现在读写一律被拒绝，下面的规则恢复后才生效。", ": all AI reads and writes are refused right now; the rules below apply once restored.")}
        </div>
      )}
      {groups.map((g, i) => {
        const c = groupCounts(g.rules, policy.levels);
        const counts = (["ask", "deny", "auto"] as const).filter((l) => c[l] > 0).map((l) => t("{n} 条{level}", "{n} {level}", { n: c[l], level: AI_LEVEL_LABELS[l] }));
        return (
          <div key={g.label} data-rule-group={g.label}>
            <button type="button" aria-expanded={open.has(i)} onClick={() => toggle(i)} className="hover-row ai-rules-button">
              <span style={{ flex: 1, fontSize: 14, fontWeight: 500 }}>{g.label}</span>
              <span style={muted}>
                {[...counts, ...(c.changed ? [t("已改 {n} 条", "{n} changed", { n: c.changed })] : []), t("{n} 条", "{n} items", { n: g.rules.length })].join(" · ")}
              </span>
              <span style={muted}>{open.has(i) ? "▾" : "▸"}</span>
            </button>
            {open.has(i) &&
              g.rules.map((r) => {
                const value = level(r.key, r.def);
                const limit = orgLimit(value, server.org_min?.[r.key]);
                const hint = r.key === "large_group" ? t("超过 {n} 人的群", "Groups over {n} people", { n: policy.group_threshold }) : r.hint;
                return (
                  <div key={r.key} data-rule={r.key}>
                    <SettingsRow
                      title={r.label}
                      desc={
                        <>
                          {hint}
                          {limit && <span className="permission-rules-limit">{t("组织限制：按「{level}」执行", "Organization limit: treated as “{level}”", { level: AI_LEVEL_LABELS[limit] })}</span>}
                        </>
                      }
                    >
                      <LevelChoice label={r.label} value={value} levels={["auto", "ask", "deny"]} onChange={(l) => save({ levels: { [r.key]: l } })} />
                    </SettingsRow>
                    {r.key === "large_group" && <ThresholdField value={policy.group_threshold} onSave={(n) => save({ group_threshold: n })} />}
                  </div>
                );
              })}
          </div>
        );
      })}
      <div style={{ display: "flex", alignItems: "center", gap: 12, padding: "10px 16px", borderTop: "1px solid var(--line)" }}>
        <span style={{ ...muted, flex: 1 }}>{t("外部联系人、外部链接、大群、审批决定等有系统下限，选「自动」也会按「先问我」执行。", "External contacts, external links, large groups and approval decisions have system minimums; “Auto” still behaves like “Ask me first”.")}</span>
        <Button size="sm" onClick={() => save({ levels: defaultRuleLevels(), group_threshold: 20 }, t("已恢复默认", "Defaults restored"))}>
          {t("恢复默认", "Restore defaults")}
        </Button>
      </div>
    </SettingsSection>
  );
}

/** The "Add" search of key contacts and of the auto-reply list. */
function PeopleAdder({ listed, onAdd }: { listed: string[]; onAdd: (person: PersonEntry) => void }) {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState("");
  const [results, setResults] = useState<PersonEntry[]>([]);
  const textRef = useRef(text);
  textRef.current = text;
  useEffect(() => {
    if (!text.trim()) {
      setResults([]);
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      searchPeople(text).then(
        (r) => live && setResults(offerable(r, myId(), listed)),
        () => live && setResults([]),
      );
    }, 150);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the list is compared by its content, not by identity
  }, [text, listed.join("\n")]);
  const close = () => {
    setOpen(false);
    setText("");
    setResults([]);
  };
  const pick = (p: PersonEntry) => {
    onAdd(p);
    setText("");
    setResults([]);
  };
  if (!open)
    return (
      <Button size="sm" onClick={() => setOpen(true)}>
        {t("添加", "Add")}
      </Button>
    );
  return (
    <div style={{ position: "relative" }}>
      <input
        autoFocus
        aria-label={t("搜索同事姓名", "Search colleagues")}
        placeholder={t("搜索同事姓名", "Search colleagues")}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") close();
          else if (e.key === "Enter" && !e.nativeEvent.isComposing && results[0]) pick(results[0]);
        }}
        onBlur={() => setTimeout(() => !textRef.current && close(), 150)}
        style={{ ...fieldStyle, width: 200 }}
      />
      {results.length > 0 && (
        <div role="listbox" className="ai-rules-listbox">
          {results.map((p) => (
            <button key={p.userId} type="button" role="option" aria-selected={false} onMouseDown={(e) => e.preventDefault()} onClick={() => pick(p)} className="hover-row ai-rules-option people-adder-option">
              <Avatar id={p.userId} name={p.name} size={24} />
              <span style={{ minWidth: 0 }}>
                <span style={{ display: "block", fontSize: 13 }}>{p.name}</span>
                <span style={{ display: "block", ...muted }}>{p.userId}</span>
              </span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

export function KeyContacts({ policy, save, id }: SectionProps) {
  const vip = policy.vip;
  return (
    <SettingsSection
      id={id}
      title={t("重要联系人", "Key contacts")}
      desc={t("老板、客户等。发给他们、或发到有他们在的群，按「发给重要联系人」的级别（当前：{level}）处理。", "Managers, clients, etc. Messages to them, or to groups they’re in, follow the “Send to key contacts” level (currently: {level}).", {
        level: AI_LEVEL_LABELS[policy.levels.vip ?? "ask"],
      })}
      extra={<PeopleAdder listed={vip} onAdd={(p) => save({ vip: [...vip, p.userId] })} />}
    >
      <div data-vip-list="" style={{ display: "flex", flexWrap: "wrap", gap: 6, padding: "10px 16px" }}>
        {vip.length === 0 ? (
          <span style={muted}>{t("还没有。点右上角「添加」。", "None yet. Click Add at the top right.")}</span>
        ) : (
          vip.map((u) => <PersonChip key={u} id={u} name={userName(u)} onRemove={() => save({ vip: vip.filter((x) => x !== u) })} />)
        )}
      </div>
    </SettingsSection>
  );
}

interface FlowState {
  window_min?: number;
  devices?: Array<{ reads?: unknown[]; behalf?: { label?: string } | null }>;
}

export function DataProtection({ policy, save, id }: SectionProps) {
  const [state, setState] = useState<FlowState | null>(null);
  const read = () =>
    aiFlowState().then(
      (s) => setState(s as FlowState),
      () => setState(null),
    );
  useEffect(() => void read(), []);
  const autoReply = Array.isArray(policy.flow.auto_reply) ? (policy.flow.auto_reply as string[]) : [];
  const raw = policy.flow.raw ?? {};
  const windowMin = state?.window_min ?? 30;
  const devices = state?.devices ?? [];
  const reads = devices.reduce((n, d) => n + (d.reads?.length ?? 0), 0);
  const behalf = devices.filter((d) => d.behalf).map((d) => d.behalf?.label ?? "");
  const other: AiLevel = policy.levels.other_triggered === "deny" ? "deny" : "ask";
  return (
    <SettingsSection
      id={id}
      title={t("信息保护：AI 回答不越级", "Data protection: AI answers don’t over-reach")}
      desc={t(
        "AI 替你回复或转告别人时，只能用对方本来就能看到的信息。网关记下每个 AI 最近 {n} 分钟读过什么，发出前逐个收件人核对；改写、总结过的内容也按「读过什么」判定。下面带锁的几条是系统下限，只能调得更严。",
        "When the AI replies to or informs others for you, it can only use what they could already see. The gateway records what each AI read in the last {n} minutes and checks each recipient before sending; rewritten or summarized content is judged by what was read. Locked items below are system minimums and can only be made stricter.",
        { n: windowMin },
      )}
    >
      {AI_LOCKED_RULES.map((r) => (
        <SettingsRow key={r.key} title={t(...r.label) /* text-pairs */} desc={t(...r.hint)}>
          <span title={t("系统下限，不能调成自动", "System minimum; can’t be set to automatic")} style={{ fontSize: 12, color: "var(--ink-2)", whiteSpace: "nowrap" }}>
            {"🔒 " + AI_LEVEL_LABELS[policy.levels[r.key] === "deny" ? "deny" : "ask"]}
          </span>
        </SettingsRow>
      ))}
      <SettingsRow
        title={t("他人触发的回复", "Replies triggered by others")}
        desc={t(
          "AI 读到某人的消息后给这个人回复（等回复、查新消息、看未读之后）。默认先问你；对信得过的人可以放开为自动——越级和敏感检查照样生效。",
          "When the AI replies to someone after reading their message (waiting for replies, checking new or unread messages). By default it asks you; for people you trust you can make it automatic — over-reach and sensitivity checks still apply.",
        )}
      >
        <LevelChoice label={t("他人触发的回复", "Replies triggered by others")} value={other} levels={["ask", "deny"]} onChange={(l) => save({ levels: { other_triggered: l } })} />
      </SettingsRow>
      <div style={{ display: "flex", alignItems: "center", gap: 8, flexWrap: "wrap", padding: "8px 16px 12px" }}>
        <span style={muted}>{t("对这些人自动：", "Automatic for these people:")}</span>
        {autoReply.length === 0 && <span style={muted}>{t("还没有（都先问你）", "None yet (asks you for everyone)")}</span>}
        {autoReply.map((x) => (
          <PersonChip key={x} id={x} name={x.startsWith("@") ? userName(x) : t("一个会话", "A chat")} onRemove={() => save({ flow: { auto_reply: autoReply.filter((y) => y !== x) } })} />
        ))}
        <PeopleAdder listed={autoReply} onAdd={(p) => save({ flow: { auto_reply: [...autoReply, p.userId] } })} />
      </div>
      <SettingsRow
        title={t("敏感数据给 AI 的是摘要", "Sensitive data reaches the AI as a summary")}
        desc={t(
          "下面这些默认只给 AI 摘要（例如「金额已隐藏，请本人在客户端查看」）。开了的类别，只在你本人使用 AI、且不在代答时给原文；AI 替你回复别人时一律摘要，不可调。",
          "These are given to the AI only as summaries by default (e.g. “Amount hidden; view it in the app yourself”). For categories you turn on, the original goes to the AI only when you use it yourself and it isn’t replying on your behalf; when replying to others it always gets a summary, which can’t be changed.",
        )}
      />
      {AI_SENSITIVE_CATEGORIES.map((c) => {
        const on = raw[c.key] === true;
        return (
          <SettingsRow key={c.key} title={c.label + (on ? t(" · 给我的 AI 原文", " · original to my AI") : t(" · 摘要", " · summary"))}>
            <SettingsSwitch on={on} label={t("{label}：给我的 AI 原文", "{label}: original to my AI", { label: c.label })} onChange={(v) => save({ flow: { raw: { [c.key]: v } } })} />
          </SettingsRow>
        );
      })}
      <div style={{ display: "flex", alignItems: "center", gap: 12, padding: "10px 16px", borderTop: "1px solid var(--line)" }}>
        <span style={{ ...muted, flex: 1 }}>
          {!state
            ? t("读取记录暂时取不到", "Read records are unavailable right now")
            : t("AI 最近 {m} 分钟读过 {n} 项内容", "The AI read {n} items in the last {m} minutes", { m: windowMin, n: reads }) +
              (behalf.length ? t("；{n} 个 AI 正在代答（代 {names}）", "; {n} AIs are replying on behalf of {names}", { n: behalf.length, names: behalf.join(t("、", ", ")) }) : "") +
              t("。窗口过后自动忘掉；你确认没问题也可以现在清空。", ". It’s forgotten after the window; you can also clear it now if everything looks fine.")}
        </span>
        {state && (
          <Button size="sm" onClick={() => void clearAiFlow().then(read, read)}>
            {t("清空", "Clear")}
          </Button>
        )}
      </div>
    </SettingsSection>
  );
}
