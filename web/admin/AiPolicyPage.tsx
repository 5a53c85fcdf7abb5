// The organisation's AI policy: allowed clients, who may use AI, caps on each rule, external
// actions, data protection and the emergency stop. Save sends only what changed; pauses go at once.
import { useState } from "react";
import { aiRuleGroups } from "../ai/aiPolicy";
import { clientKindLabel } from "../ai/aiSettingsData";
import { manageApi, useDirectory, type AdminIdentity } from "../chat/people/DirectoryClient";
import { t, tx } from "../shell/i18n";
import { PeoplePicker } from "../shell/PeoplePicker";
import { Avatar, Button, Tag, errorText, fieldStyle, toast } from "../shell/ui";
import { ConsoleConfirm, consoleTime } from "./ConsoleKit";
import { DeptPicker } from "./DeptPicker";
import { ChoiceCards, MovedNote, PolicyFrame, PolicySection, SaveBar, footnote, usePolicyRecord } from "./PolicyKit";
import { aiPolicyDiff, aiPolicyEdit, withoutTrailingParens, type AiPolicyEdit, type AiPolicySettings } from "./policyModel";
import "./admin.css";

interface AiPolicyReply {
  settings: AiPolicySettings;
  can_edit: boolean;
  client_kinds: Record<string, string>;
  grants: Array<{ kind: string; people: number }>;
  rules: Array<{ key: string; label: string; floor?: "ask" | "deny" }>;
}

const LIST_FIELDS: Array<[keyof AiPolicyEdit & ("approval_fields" | "site_fields" | "drive_folders" | "sites"), () => string, () => string]> = [
  ["approval_fields", () => t("审批模板里的敏感字段（字段名关键词，逗号分隔；按「金额与薪资」处理）", "Sensitive fields in approval templates (field-name keywords, comma-separated; treated like “amounts and salary”)"), () => t("例如 身份证，银行卡，绩效", "e.g. ID card, bank card, performance")],
  ["site_fields", () => t("站点里的敏感字段（字段名关键词；AI 只拿到「已隐藏」）", "Sensitive fields in sites (field-name keywords; AI only gets “hidden”)"), () => t("例如 salary，phone", "e.g. salary, phone")],
  ["drive_folders", () => t("敏感网盘文件夹（文件夹 id，f_ 开头；里面的文件按「机密」处理）", "Sensitive Drive folders (folder ids starting with f_; files inside are treated as confidential)"), () => "f_xxxx"],
  ["sites", () => t("敏感站点（站点 slug 或 id；数据按「机密」处理）", "Sensitive sites (site slug or id; data treated as confidential)"), () => t("例如 hr-roster", "e.g. hr-roster")],
];

function EmergencyStop({ reply, canEdit, onDone }: { reply: AiPolicyReply; canEdit: boolean; onDone: () => void }) {
  const [confirming, setConfirming] = useState(false);
  const [reason, setReason] = useState("");
  const [people, setPeople] = useState<string[]>([]);
  const [personReason, setPersonReason] = useState("");
  const [busy, setBusy] = useState(false);
  const s = reply.settings;
  const send = async (body: Record<string, unknown>, ok: string, after?: () => void) => {
    setBusy(true);
    try {
      await manageApi.putAiPolicy(body);
      toast(ok);
      after?.();
      onDone();
    } catch (e) {
      toast(errorText(e), "err");
    } finally {
      setBusy(false);
    }
  };
  const by = (name?: string) => name || t("管理员", "Admin");
  return (
    <section aria-label={t("紧急停用", "Emergency stop")} data-paused={s.paused_all ? "all" : undefined} className="emergency-stop-paused" style={{ border: `1px solid ${s.paused_all ? "var(--danger)" : "var(--line)"}`, borderRadius: 12 }}>
      <div style={{ fontSize: 15, fontWeight: 600 }}>{t("紧急停用", "Emergency stop")}</div>
      <div style={{ fontSize: 12, color: "var(--ink-3)", marginTop: 4 }}>
        {t("立即暂停某人或全员的全部 AI：读写一律被服务器拒绝，员工客户端显示「组织已暂停 AI」。授权保留，恢复后照常可用。", "Immediately pause all AI for a person or everyone: all reads and writes are refused by the server and employees see “Your organization paused AI”. Authorizations are kept and work again once resumed.")}
      </div>
      <div style={{ marginTop: 12, display: "flex", alignItems: "center", gap: 8, flexWrap: "wrap" }}>
        {s.paused_all ? (
          <>
            <span style={{ color: "var(--danger)", fontSize: 14 }}>
              {[t("全员 AI 已暂停", "AI paused for everyone"), by(s.paused_all.by_name), consoleTime(s.paused_all.at), ...(s.paused_all.reason ? [s.paused_all.reason] : [])].join(" · ")}
            </span>
            <Button disabled={!canEdit} busy={busy} onClick={() => void send({ pause_all: { on: false } }, t("已恢复全员 AI", "AI resumed for everyone"))}>
              {t("恢复全员 AI", "Resume AI for everyone")}
            </Button>
          </>
        ) : (
          <Button kind="danger" disabled={!canEdit} onClick={() => setConfirming(true)}>
            {t("暂停全员 AI", "Pause AI for everyone")}
          </Button>
        )}
      </div>
      {s.paused_users.map((p) => (
        <div key={p.user_id} data-paused-user={p.user_id} style={{ display: "flex", alignItems: "center", gap: 8, marginTop: 8, fontSize: 13 }}>
          <Avatar id={p.user_id} name={p.name} size={24} />
          <span style={{ flex: 1 }}>{[p.name + " " + t("已暂停", "Paused"), by(p.by_name), consoleTime(p.at), ...(p.reason ? [p.reason] : [])].join(" · ")}</span>
          <Button disabled={!canEdit} busy={busy} onClick={() => void send({ pause_users: { [p.user_id]: { on: false } } }, t("已恢复 {name} 的 AI", "Resumed {name}’s AI", { name: p.name }))}>
            {t("恢复｜AI", "Resume")}
          </Button>
        </div>
      ))}
      {canEdit && (
        <div style={{ display: "flex", gap: 8, alignItems: "center", flexWrap: "wrap", marginTop: 12 }}>
          <div style={{ minWidth: 200, flex: 1 }}>
            <PeoplePicker value={people} onChange={setPeople} placeholder={t("暂停某人的 AI…", "Pause someone’s AI…")} />
          </div>
          <input aria-label={t("原因（可选）", "Reason (optional)")} placeholder={t("原因（可选）", "Reason (optional)")} value={personReason} onChange={(e) => setPersonReason(e.target.value)} style={{ ...fieldStyle, width: 180 }} />
          <Button
            kind="danger"
            disabled={!people.length}
            busy={busy}
            onClick={() =>
              void send({ pause_users: Object.fromEntries(people.map((u) => [u, { on: true, reason: personReason.trim() }])) }, t("已暂停，立即生效", "Paused, effective immediately"), () => {
                setPeople([]);
                setPersonReason("");
              })
            }
          >
            {t("暂停", "Pause")}
          </Button>
        </div>
      )}
      {confirming && (
        <ConsoleConfirm
          danger
          busy={busy}
          title={t("暂停全员 AI？", "Pause AI for everyone?")}
          ok={t("立即暂停", "Pause now")}
          body={
            <>
              {t("全组织所有人的 AI（Claude、ChatGPT……）读写立即被拒绝，正在进行的 AI 任务会中断。授权保留，恢复后照常可用。", "Every AI in the organization (Claude, ChatGPT…) is refused reads and writes immediately, and running AI tasks are interrupted. Authorizations are kept and work again once resumed.")}{" "}
              <Tag tone="red">{t("影响全员", "Affects everyone")}</Tag>
            </>
          }
          extra={<input aria-label={t("原因（可选，会显示给员工）", "Reason (optional, shown to employees)")} placeholder={t("原因（可选，会显示给员工）", "Reason (optional, shown to employees)")} value={reason} onChange={(e) => setReason(e.target.value)} style={fieldStyle} />}
          onCancel={() => setConfirming(false)}
          onOk={() => void send({ pause_all: { on: true, reason: reason.trim() } }, t("已暂停全员 AI", "AI paused for everyone"), () => setConfirming(false))}
        />
      )}
    </section>
  );
}

// Rule names as the interface words them in its language; a rule it does not know keeps the server's.
function inOwnWords(rules: AiPolicyReply["rules"]): AiPolicyReply["rules"] {
  const names = new Map(aiRuleGroups().flatMap((g) => g.rules).map((x) => [x.key, x.label]));
  return rules.map((rule) => ({ ...rule, label: names.get(rule.key) ?? rule.label }));
}

export default function AiPolicyPage({ role }: { role: AdminIdentity }) {
  const rec = usePolicyRecord<AiPolicyReply, AiPolicyEdit>(() => manageApi.aiPolicy() as Promise<unknown> as Promise<AiPolicyReply>, (r) => aiPolicyEdit(r.settings), "ai-policy");
  const model = useDirectory();
  const r = rec.reply;
  const canEdit = r?.can_edit === true;
  const edit = rec.edit;
  const disabled = !canEdit || rec.saving;
  const diff = rec.loaded && edit ? aiPolicyDiff(rec.loaded, edit) : {};
  const dirty = Object.keys(diff).length > 0;
  const nobody = edit?.users_mode === "some" && !edit.users_depts.length && !edit.users_people.length;
  const level = (v?: string) => (v === "deny" ? t("禁止", "Block") : t("先问我", "Ask me first"));
  const joiner = t("、", ", ");
  const kinds = r?.client_kinds ?? {};
  return (
    <PolicyFrame
      role={role}
      canEdit={canEdit}
      error={rec.error}
      ready={!!edit}
      intro={tx(
        "员工可以把自己的 Claude、ChatGPT、DeepSeek 等大模型接进公司账号，以本人身份读消息、发消息、办事。这里是{cap}：员工在「我 → AI 助理」里只能在上限内放开，超出的部分按这里执行。服务器执行，改完 2 秒内生效。",
        "Employees can connect their own Claude, ChatGPT, DeepSeek and other models to their company account to read and send messages and get work done as themselves. These are the {cap}: under Me → AI assistant, employees can only allow things within them, and anything beyond follows these settings. Enforced by the server within 2 seconds of changes.",
        { cap: <b key="cap">{t("组织层上限", "organization-level caps")}</b> },
      )}
      viewOnly={t("你只能查看，修改需要「AI 策略」管理权限（找超级管理员授予）。", "You can only view this; changing it requires AI policy admin rights (ask a super admin).")}
      notice={
        <MovedNote
          moved={rec.moved}
          labels={{
            ai_enabled: t("允许员工接入 AI", "Allow employees to connect AI"),
            allowed_clients: t("允许接入的 AI 客户端", "Allowed AI clients"),
            users_mode: t("谁能用 AI", "Who can use AI"),
            users_depts: t("谁能用 AI", "Who can use AI"),
            users_people: t("谁能用 AI", "Who can use AI"),
            min_levels: t("规则上限", "Rule caps"),
            external: t("外部与跨组织", "External and cross-organization"),
            allow_raw: t("信息保护", "Data protection"),
            approval_fields: t("信息保护", "Data protection"),
            site_fields: t("信息保护", "Data protection"),
            drive_folders: t("信息保护", "Data protection"),
            sites: t("信息保护", "Data protection"),
          }}
        />
      }
      footer={<SaveBar dirty={dirty} saving={rec.saving} blocked={nobody} onRevert={rec.revert} onSave={() => void rec.save(() => manageApi.putAiPolicy(diff), t("已保存，2 秒内全组织生效", "Saved. Applies to the whole organization within 2 seconds"))} />}
    >
      {r && edit && (
        <>
          <EmergencyStop reply={r} canEdit={canEdit} onDone={rec.reload} />
          <PolicySection title={t("允许员工接入 AI", "Allow employees to connect AI")} hint={t("关闭后全组织所有 AI（含已授权的）读写一律拒绝；新的授权也会被拒。", "When off, every AI in the organization (including authorized ones) is refused all reads and writes, and new authorizations are refused too.")}>
            <ChoiceCards
              label={t("允许员工接入 AI", "Allow employees to connect AI")}
              value={edit.ai_enabled ? "on" : "off"}
              disabled={disabled}
              onChange={(v) => rec.setEdit({ ai_enabled: v === "on" })}
              opts={[
                ["on", t("允许", "Allow")],
                ["off", t("关闭｜开关", "Off"), t("员工的 AI 全部不能用", "No employee AI can be used")],
              ]}
            />
          </PolicySection>
          <PolicySection
            title={t("允许接入的 AI 客户端", "Allowed AI clients")}
            hint={t(
              "都不选 = 全部允许。按 AI 的真实来源识别，冒充不了；名单外的新授权直接拒绝，已有的授权立刻失效。国产模型和自建 OpenAPI 目前识别为「其他」。",
              "None selected = all allowed. Identified by the AI’s real source, so it can’t be spoofed; new authorizations outside the list are refused and existing ones stop working immediately. Chinese models and self-built OpenAPI clients currently count as “Other”.",
            )}
          >
            <div style={{ display: "flex", flexWrap: "wrap", gap: 6 }}>
              {Object.entries(kinds).map(([kind, label]) => {
                const on = edit.allowed_clients.includes(kind);
                const n = r.grants.find((g) => g.kind === kind)?.people ?? 0;
                return (
                  <button
                    key={kind}
                    type="button"
                    aria-pressed={on}
                    disabled={disabled}
                    onClick={() => rec.setEdit({ allowed_clients: on ? edit.allowed_clients.filter((k) => k !== kind) : [...edit.allowed_clients, kind] })}
                    className="ai-policy-choice" style={{ border: `1px solid ${on ? "var(--brand)" : "var(--line)"}`, borderRadius: 999, background: on ? "var(--brand-soft, rgba(51,112,255,.08))" : "var(--surface)", color: on ? "var(--brand)" : "var(--ink-2)" }}
                  >
                    {withoutTrailingParens(clientKindLabel(kind, label))}
                    {n > 0 && <span style={{ fontSize: 11, color: "var(--ink-3)", marginLeft: 6 }}>{t("{n} 人在用", "{n} using", { n })}</span>}
                  </button>
                );
              })}
            </div>
            <div style={{ fontSize: 12, color: "var(--ink-3)", marginTop: 8 }}>
              {edit.allowed_clients.length ? t("只允许：", "Only: ") + edit.allowed_clients.map((k) => withoutTrailingParens(clientKindLabel(k, kinds[k]))).join(joiner) : t("当前：全部允许", "Currently: all allowed")}
            </div>
          </PolicySection>
          <PolicySection title={t("谁能用 AI", "Who can use AI")} hint={t("不在范围内的人：授权页直接拒绝，已授权的 AI 也用不了。", "People outside the scope are refused on the authorization page, and AIs they already authorized stop working.")}>
            <ChoiceCards
              label={t("谁能用 AI", "Who can use AI")}
              value={edit.users_mode}
              disabled={disabled}
              onChange={(users_mode) => rec.setEdit({ users_mode })}
              opts={[
                ["all", t("全员", "Everyone")],
                ["some", t("指定部门或人", "Specific departments or people"), t("部门含子部门", "Departments include sub-departments")],
                ["none", t("关闭｜开关", "Off")],
              ]}
            />
            {edit.users_mode === "some" && (
              <div style={{ display: "flex", flexDirection: "column", gap: 8, marginTop: 8 }}>
                {model && <DeptPicker org={model} multi value={edit.users_depts} onChange={(ids) => !disabled && rec.setEdit({ users_depts: ids.filter((id): id is string => id !== null) })} placeholder={t("选择部门", "Choose departments")} />}
                <PeoplePicker value={edit.users_people} onChange={(users_people) => !disabled && rec.setEdit({ users_people })} placeholder={t("添加人", "Add people")} />
                {nobody && <div style={{ fontSize: 12, color: "var(--danger)" }}>{t("至少选一个部门或一个人", "Choose at least one department or person")}</div>}
              </div>
            )}
          </PolicySection>
          <PolicySection
            title={t("规则上限", "Rule caps")}
            hint={t(
              "对每条 AI 授权规则设组织上限。员工个人设置比上限松的部分按上限执行（员工界面上显示「组织限制」）；员工设得更严的照个人的。",
              "Set an organization cap for each AI permission rule. Where an employee’s setting is looser, the cap applies (shown as “Organization limit” to them); stricter personal settings still apply.",
            )}
          >
            {inOwnWords(r.rules).map((rule) => (
              <div key={rule.key} style={{ display: "flex", alignItems: "center", gap: 8, padding: "4px 0", fontSize: 14 }}>
                <span style={{ flex: 1 }}>
                  {rule.label}
                  {rule.floor && <span className="hint-text">{t("（系统下限：{level}）", " (system minimum: {level})", { level: level(rule.floor) })}</span>}
                </span>
                <select
                  aria-label={t("{label} 的上限", "Cap for {label}", { label: rule.label })}
                  disabled={disabled}
                  value={edit.min_levels[rule.key] ?? ""}
                  onChange={(e) => rec.setEdit({ min_levels: { ...edit.min_levels, [rule.key]: e.target.value as "" | "ask" | "deny" } })}
                  style={{ ...fieldStyle, width: "auto" }}
                >
                  <option value="">{t("不设上限", "No cap")}</option>
                  <option value="ask">{t("最多先问我", "At most ask first")}</option>
                  <option value="deny">{t("禁止", "Block")}</option>
                </select>
              </div>
            ))}
          </PolicySection>
          <PolicySection title={t("外部与跨组织", "External and cross-organization")} hint={t("AI 给外部联系人、协作组织的人发消息，或把文件分享到公司外。系统下限是「先问我」。", "AI messaging external contacts or partner organizations, or sharing files outside the company. The system minimum is “Ask me first”.")}>
            <ChoiceCards
              label={t("外部与跨组织", "External and cross-organization")}
              value={edit.external}
              disabled={disabled}
              onChange={(external) => rec.setEdit({ external })}
              opts={[
                ["ask", t("最多先问我", "At most ask first"), t("每次都生成委托卡，员工本人确认后才发出", "Always creates a request card; sent only after the employee confirms")],
                ["deny", t("禁止", "Block"), t("AI 一律不能对外，需要员工本人操作", "AI can never act externally; employees must do it themselves")],
              ]}
            />
          </PolicySection>
          <PolicySection
            title={t("信息保护", "Data protection")}
            hint={t(
              "复盘评分、审批金额、停用原因等敏感数据默认只给 AI 摘要；代答时一律摘要。这里设组织级敏感类别和员工能否开原文。",
              "Sensitive data like review scores, approval amounts and deactivation reasons reach AI as summaries by default, and always as summaries when replying on someone’s behalf. Set organization-level sensitive categories and whether employees can allow originals.",
            )}
          >
            <ChoiceCards
              label={t("信息保护", "Data protection")}
              value={edit.allow_raw ? "yes" : "no"}
              disabled={disabled}
              onChange={(v) => rec.setEdit({ allow_raw: v === "yes" })}
              opts={[
                ["yes", t("允许员工对自己的 AI 开「原文」", "Allow employees to give their own AI originals"), t("员工在「我 → AI 助理 → 信息保护」里按类别开", "Employees turn it on per category under Me → AI assistant → Data protection")],
                ["no", t("不允许", "Don’t allow"), t("所有 AI 一律只拿摘要", "Every AI gets summaries only")],
              ]}
            />
            {LIST_FIELDS.map(([key, label, placeholder]) => (
              <label key={key} style={{ display: "flex", flexDirection: "column", gap: 4, fontSize: 13, marginTop: 10 }}>
                {label()}
                <input aria-label={label()} placeholder={placeholder()} disabled={disabled} value={edit[key]} onChange={(e) => rec.setEdit({ [key]: e.target.value })} style={fieldStyle} />
              </label>
            ))}
          </PolicySection>
          <p style={footnote}>
            {t(
              "也可以对你的 AI 说：「暂停张三的 AI」「只允许 Claude 接入」——AI 会生成委托卡，你批准后生效，记入审计日志。",
              "You can also tell your AI: “Pause Zhang San’s AI” or “Only allow Claude” — it creates a request card that takes effect once you approve and is recorded in the audit log.",
            )}
          </p>
        </>
      )}
    </PolicyFrame>
  );
}
