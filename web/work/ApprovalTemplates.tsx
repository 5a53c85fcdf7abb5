// Template administration for workplace admins: every template with enable and disable, and the
// editor for a template's look, fields, flow with conditions and default copies. The service
// stores templates and refuses anyone who is not an admin.
import { useState, type CSSProperties, type ReactNode } from "react";
import { t } from "../shell/i18n";
import { Button, ErrorState, LoadingBlock, Tag, errorText, fieldStyle, toast } from "../shell/ui";
import { PeoplePicker } from "../shell/PeoplePicker";
import { AppIcon } from "../shell/workplaceTags";
import type { ApprovalField, ApprovalTemplate, FieldType, FlowNode } from "./approvalValues";
import { CONDITION_OPS, FIELD_TYPES, TEMPLATE_COLORS, TEMPLATE_ICONS, blankTemplate, defaultCondition, moveItem, newField, newNode, numericFields, splitOptions, typeLabel, withType, type TemplateDraft } from "./templateEdit";
import { approvalApi, emitWorkChanged, useWorkQuery } from "./WorkApi";
import "./work.css";

export function ApprovalTemplates({ onBack }: { onBack: () => void }) {
  const list = useWorkQuery(() => approvalApi.templates(true) as Promise<ApprovalTemplate[]>, []);
  const [editing, setEditing] = useState<TemplateDraft | null>(null);
  const [busy, setBusy] = useState("");

  const save = async (draft: TemplateDraft, key: string): Promise<boolean> => {
    setBusy(key);
    try {
      await approvalApi.saveTemplate(draft, draft.id);
      emitWorkChanged();
      return true;
    } catch (err) {
      toast(errorText(err), "err");
      return false;
    } finally {
      setBusy("");
    }
  };

  if (editing)
    return (
      <Editor
        initial={editing}
        busy={busy === "editor"}
        onCancel={() => setEditing(null)}
        onSave={(draft) => {
          // save shows its own failure.
          void save(draft, "editor").then((ok) => {
            if (!ok) return;
            toast(t("已保存", "Saved"));
            setEditing(null);
            list.reload();
          });
        }}
      />
    );

  return (
    <div style={{ padding: 24, maxWidth: 860, display: "flex", flexDirection: "column", gap: 16 }} data-template-admin>
      <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
        <Button kind="plain" size="sm" onClick={onBack}>{t("‹ 返回审批", "‹ Back to approvals")}</Button>
        <h2 style={{ margin: 0, fontSize: 18, flex: 1 }}>{t("管理审批模板", "Manage templates")}</h2>
        <Button kind="primary" onClick={() => setEditing(blankTemplate())}>{t("＋ 新建模板", "＋ New template")}</Button>
      </div>
      {!list.data ? (
        list.loading ? <LoadingBlock /> : <ErrorState error={list.error as { status?: number; message?: string }} onRetry={list.reload} />
      ) : (
        list.data.map((tpl) => (
          <div key={tpl.id} data-template={tpl.id} className="approval-templates-template">
            <AppIcon icon={tpl.icon} color={tpl.color} size={36} />
            <div style={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column", gap: 2 }}>
              <span style={{ display: "flex", gap: 6, alignItems: "center" }}>
                <strong>{tpl.name}</strong>
                {tpl.builtin && <Tag>{t("内置", "Built-in")}</Tag>}
                {tpl.enabled === false && <Tag tone="red">{t("已停用", "Disabled")}</Tag>}
              </span>
              <span style={{ fontSize: 12, color: "var(--ink-3)" }}>
                {t("{n} 个字段", "{n} fields", { n: tpl.fields.length })} · {tpl.flow.map((n) => n.name).join(" → ")}
              </span>
            </div>
            <Button size="sm" busy={busy === tpl.id} onClick={() => void save({ ...tpl, enabled: tpl.enabled === false }, tpl.id).then((ok) => ok && list.reload())}>
              {tpl.enabled === false ? t("启用", "Enable") : t("停用", "Disable")}
            </Button>
            <Button size="sm" onClick={() => setEditing(tpl)}>{t("编辑", "Edit")}</Button>
          </div>
        ))
      )}
    </div>
  );
}

const box: CSSProperties = { border: "1px solid var(--line)", borderRadius: 10, padding: 12, display: "flex", flexDirection: "column", gap: 8, background: "var(--surface)" };

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section style={{ display: "flex", flexDirection: "column", gap: 10 }}>
      <h3 style={{ margin: 0, fontSize: 15 }}>{title}</h3>
      {children}
    </section>
  );
}

function Editor({ initial, busy, onCancel, onSave }: { initial: TemplateDraft; busy: boolean; onCancel: () => void; onSave: (draft: TemplateDraft) => void }) {
  const [draft, setDraft] = useState<TemplateDraft>(initial);
  const patch = (p: Partial<TemplateDraft>) => setDraft((d) => ({ ...d, ...p }));
  const setField = (i: number, f: ApprovalField) => patch({ fields: draft.fields.map((x, j) => (j === i ? f : x)) });
  const setNode = (i: number, n: FlowNode) => patch({ flow: draft.flow.map((x, j) => (j === i ? n : x)) });
  const numeric = numericFields(draft.fields);
  const text = (label: string, key: "name" | "category" | "description" | "title_tpl") => (
    <input aria-label={label} placeholder={label} value={draft[key] ?? ""} onChange={(e) => patch({ [key]: e.target.value })} style={fieldStyle} />
  );

  return (
    <div style={{ padding: 24, maxWidth: 860, display: "flex", flexDirection: "column", gap: 20 }} data-template-editor>
      <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
        <Button kind="plain" size="sm" onClick={onCancel}>{t("‹ 返回模板列表", "‹ Back to templates")}</Button>
        <AppIcon icon={draft.icon} color={draft.color} size={32} />
        <strong style={{ fontSize: 18 }}>{draft.name || t("新建模板", "New template")}</strong>
      </div>

      <div style={{ display: "grid", gridTemplateColumns: "1fr 1fr", gap: 10 }}>
        {text(t("模板名称，如「出差申请」", "Template name, e.g. “Business trip”"), "name")}
        {text(t("分组", "Group"), "category")}
        {text(t("一句话说明", "One-line description"), "description")}
        {text(t("标题格式（可选）：{applicant}的出差申请 {amount}", "Title format (optional): Business trip request from {applicant} {amount}"), "title_tpl")}
      </div>
      <div style={{ display: "flex", gap: 16, flexWrap: "wrap", alignItems: "center" }}>
        <span role="radiogroup" aria-label={t("颜色", "Colour")} style={{ display: "flex", gap: 6 }}>
          {TEMPLATE_COLORS.map((c) => (
            <button key={c} type="button" role="radio" aria-checked={draft.color === c} aria-label={c} onClick={() => patch({ color: c })} className="approval-templates-radio" style={{ background: c, border: draft.color === c ? "2px solid var(--ink)" : "2px solid transparent" }} />
          ))}
        </span>
        <span role="radiogroup" aria-label={t("图标", "Icon")} style={{ display: "flex", gap: 6 }}>
          {TEMPLATE_ICONS.map((icon) => (
            <button key={icon} type="button" role="radio" aria-checked={draft.icon === icon} aria-label={icon} onClick={() => patch({ icon })} className="approval-templates-radio-2" style={{ border: draft.icon === icon ? "2px solid var(--brand)" : "2px solid transparent" }}>
              <AppIcon icon={icon} color="#94a3b8" size={26} />
            </button>
          ))}
        </span>
      </div>

      <Section title={t("表单字段", "Form fields")}>
        {draft.fields.map((f, i) => (
          <div key={f.key} style={box} data-edit-field={f.key}>
            <div style={{ display: "flex", gap: 8, alignItems: "center", flexWrap: "wrap" }}>
              <input aria-label={t("字段名称", "Field name")} placeholder={t("字段名称", "Field name")} value={f.label} onChange={(e) => setField(i, { ...f, label: e.target.value })} className="work-field-grow" style={fieldStyle} />
              <select aria-label={t("字段类型", "Field type")} value={f.type} onChange={(e) => setField(i, withType(f, e.target.value as FieldType))} style={fieldStyle}>
                {FIELD_TYPES.map((x) => <option key={x.type} value={x.type}>{t(x.zh, x.en) /* text-pairs */}</option>)}
              </select>
              <label style={{ fontSize: 13, display: "flex", gap: 4, alignItems: "center" }}>
                <input type="checkbox" checked={Boolean(f.required)} onChange={(e) => setField(i, { ...f, required: e.target.checked })} />
                {t("必填", "Required")}
              </label>
              <span style={{ fontSize: 12, color: "var(--ink-3)" }}>{t("标识 {key}", "Key {key}", { key: f.key })}</span>
              <Button size="sm" kind="plain" aria-label="↑" onClick={() => patch({ fields: moveItem(draft.fields, i, -1) })}>↑</Button>
              <Button size="sm" kind="plain" aria-label="↓" onClick={() => patch({ fields: moveItem(draft.fields, i, 1) })}>↓</Button>
              <Button size="sm" kind="plain" onClick={() => patch({ fields: draft.fields.filter((_, j) => j !== i) })}>{t("删除", "Delete")}</Button>
            </div>
            {(f.type === "select" || f.type === "multiselect") && <OptionsInput options={f.options ?? []} onChange={(options) => setField(i, { ...f, options })} />}
          </div>
        ))}
        <div style={{ display: "flex", gap: 6, flexWrap: "wrap" }}>
          {FIELD_TYPES.map((x) => (
            <Button key={x.type} size="sm" onClick={() => patch({ fields: [...draft.fields, newField(x.type, draft.fields)] })}>{"＋ " + typeLabel(x.type)}</Button>
          ))}
        </div>
      </Section>

      <Section title={t("审批流程", "Approval flow")}>
        {draft.flow.map((n, i) => (
          <div key={n.id} style={box} data-edit-node={i + 1}>
            <div style={{ display: "flex", gap: 8, alignItems: "center", flexWrap: "wrap" }}>
              <strong style={{ width: 20 }}>{i + 1}</strong>
              <input aria-label={t("节点名称", "Step name")} value={n.name} onChange={(e) => setNode(i, { ...n, name: e.target.value })} className="work-field-grow-narrow" style={fieldStyle} />
              <select aria-label={t("审批人类型", "Approver type")} value={n.type} onChange={(e) => setNode(i, { ...n, type: e.target.value as FlowNode["type"] })} style={fieldStyle}>
                <option value="manager">{t("发起人的直属主管", "Requester’s direct manager")}</option>
                <option value="user">{t("指定成员", "Specific people")}</option>
                <option value="admin">{t("工作台管理员", "Workplace admins")}</option>
              </select>
              <select aria-label={t("签署方式", "Signing")} value={n.mode} onChange={(e) => setNode(i, { ...n, mode: e.target.value as FlowNode["mode"] })} style={fieldStyle}>
                <option value="or">{t("或签（一人同意即可）", "Any one approves")}</option>
                <option value="and">{t("会签（所有人都要同意）", "Everyone must approve")}</option>
              </select>
              <Button size="sm" kind="plain" onClick={() => patch({ flow: draft.flow.filter((_, j) => j !== i) })}>{t("删除", "Delete")}</Button>
            </div>
            {n.type === "user" && <PeoplePicker value={n.users ?? []} onChange={(users) => setNode(i, { ...n, users })} placeholder={t("选择审批人", "Choose approvers")} />}
            <label style={{ fontSize: 13, display: "flex", gap: 6, alignItems: "center", color: numeric.length ? "var(--ink)" : "var(--ink-3)" }}>
              <input type="checkbox" disabled={!numeric.length} checked={Boolean(n.when)} onChange={(e) => setNode(i, { ...n, when: e.target.checked ? defaultCondition(draft.fields) : undefined })} />
              {t("满足条件才需要这个节点", "Only required when a condition is met")}
            </label>
            {n.when && (
              <div style={{ display: "flex", gap: 6, alignItems: "center" }}>
                <select aria-label={t("条件字段", "Condition field")} value={n.when.field} onChange={(e) => setNode(i, { ...n, when: { ...n.when!, field: e.target.value } })} style={fieldStyle}>
                  {numeric.map((f) => <option key={f.key} value={f.key}>{f.label}</option>)}
                </select>
                <select aria-label={t("条件", "Operator")} value={n.when.op} onChange={(e) => setNode(i, { ...n, when: { ...n.when!, op: e.target.value as (typeof CONDITION_OPS)[number] } })} style={fieldStyle}>
                  {CONDITION_OPS.map((op) => <option key={op} value={op}>{op}</option>)}
                </select>
                <input aria-label={t("条件值", "Condition value")} type="number" value={n.when.value} onChange={(e) => setNode(i, { ...n, when: { ...n.when!, value: Number(e.target.value) } })} style={{ ...fieldStyle, width: 120 }} />
              </div>
            )}
          </div>
        ))}
        <Button size="sm" style={{ alignSelf: "flex-start" }} onClick={() => patch({ flow: [...draft.flow, newNode()] })}>{t("＋ 添加审批节点", "＋ Add approval step")}</Button>
      </Section>

      <Section title={t("默认抄送", "Default CC")}>
        <PeoplePicker value={draft.cc ?? []} onChange={(cc) => patch({ cc })} placeholder={t("提交后自动抄送给（可选）", "Automatically CC after submitting (optional)")} />
      </Section>

      <div style={{ display: "flex", gap: 8 }}>
        <Button kind="primary" busy={busy} onClick={() => onSave(draft)}>{t("保存模板", "Save template")}</Button>
        <Button onClick={onCancel}>{t("取消", "Cancel")}</Button>
      </div>
    </div>
  );
}

// Typed as one text; the text stays as typed while the list follows it.
function OptionsInput({ options, onChange }: { options: string[]; onChange: (options: string[]) => void }) {
  const [text, setText] = useState(options.join("，"));
  const label = t("选项，用逗号分隔", "Options, separated by commas");
  return (
    <input
      aria-label={label}
      placeholder={label}
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        onChange(splitOptions(e.target.value));
      }}
      style={fieldStyle}
    />
  );
}
