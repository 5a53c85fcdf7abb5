// The new request form: the template's fields (pre-filled from a one-sentence request for that
// template only), the flow preview, CC and submit. The service checks the form, not the client.
import { useMemo, useState } from "react";
import { t } from "../shell/i18n";
import { AiBadge, Button, EmptyState, LoadingBlock, errorText, fieldStyle, toast } from "../shell/ui";
import { PeoplePicker } from "../shell/PeoplePicker";
import { AttachmentList, UploadButton, type Attachment } from "../shell/Attachments";
import { myId } from "../core/sessions";
import { AUTOFILL_KEY, type AutofillHandOver } from "./OneSentence";
import { currencySymbol, flowStepText, type ApprovalField, type ApprovalTemplate } from "./approvalValues";
import { approvalApi, emitWorkChanged, useWorkQuery } from "./WorkApi";

function readHandOver(templateId: string): AutofillHandOver | undefined {
  try {
    const stored = JSON.parse(sessionStorage.getItem(AUTOFILL_KEY) ?? "null") as AutofillHandOver | null;
    return stored && stored.template_id === templateId ? stored : undefined;
  } catch {
    return undefined;
  }
}

export function NewRequest({ templateId, onBack, onSubmitted }: { templateId: string; onBack: () => void; onSubmitted: (id: string) => void }) {
  const templates = useWorkQuery(() => approvalApi.templates() as Promise<ApprovalTemplate[]>, []);
  if (!templates.data) return templates.loading ? <LoadingBlock /> : <EmptyState icon="⚠️" title={errorText(templates.error)} action={<Button onClick={templates.reload}>{t("重试", "Retry")}</Button>} />;
  const template = templates.data.find((x) => x.id === templateId);
  if (!template) return <EmptyState title={t("模板不存在或已停用", "Template not found or disabled")} action={<Button onClick={onBack}>{t("返回", "Back")}</Button>} />;
  return <RequestForm key={template.id} template={template} onBack={onBack} onSubmitted={onSubmitted} />;
}

export function initialForm(template: ApprovalTemplate, handOver: AutofillHandOver | undefined): Record<string, unknown> {
  const form: Record<string, unknown> = { ...(handOver?.form ?? {}) };
  if (template.fields.some((f) => f.key === "currency") && !form.currency) form.currency = "SGD";
  return form;
}

function RequestForm({ template, onBack, onSubmitted }: { template: ApprovalTemplate; onBack: () => void; onSubmitted: (id: string) => void }) {
  const handOver = useMemo(() => readHandOver(template.id), [template.id]);
  const [form, setForm] = useState(() => initialForm(template, handOver));
  const [aiKeys, setAiKeys] = useState(() => new Set(Object.keys(handOver?.form ?? {})));
  const [cc, setCc] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const change = (key: string, value: unknown) => {
    setForm((f) => ({ ...f, [key]: value }));
    setAiKeys((keys) => (keys.has(key) ? new Set([...keys].filter((k) => k !== key)) : keys));
  };
  const submit = async () => {
    setBusy(true);
    try {
      const { instance } = await approvalApi.submit({ template_id: template.id, form, cc, ai_filled: aiKeys.size > 0 });
      sessionStorage.removeItem(AUTOFILL_KEY);
      toast(t("已提交，审批人会在 IM 里收到卡片", "Submitted. Approvers get a card in chat"));
      emitWorkChanged();
      onSubmitted(instance.id);
    } catch (err) {
      toast(errorText(err), "err");
    } finally {
      setBusy(false);
    }
  };
  return (
    <div style={{ maxWidth: 720, padding: 24, display: "flex", flexDirection: "column", gap: 16 }} data-request-form={template.id}>
      <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
        <Button kind="plain" size="sm" onClick={onBack}>{t("‹ 返回", "‹ Back")}</Button>
        <h2 style={{ margin: 0, fontSize: 18 }}>{template.name}</h2>
      </div>
      {handOver && (
        <div role="note" style={{ padding: "10px 14px", borderRadius: 8, background: "color-mix(in srgb, #6d5efc 10%, transparent)", fontSize: 13 }}>
          <AiBadge />{" "}
          {t("根据「{text}」填好了 {n} 项，带 ✦ 的是 AI 填的，请核对。", "Filled {n} fields from “{text}”. Fields marked ✦ were filled by AI; please check them.", { text: handOver.text, n: aiKeys.size })}
          {handOver.notes.length > 0 && <div style={{ marginTop: 4, color: "var(--ink-2)" }}>{handOver.notes.join("；")}</div>}
        </div>
      )}
      {template.fields.map((field) => (
        <div key={field.key} role="group" aria-label={field.label} style={{ display: "flex", flexDirection: "column", gap: 6 }} data-field={field.key}>
          <span style={{ fontSize: 13, fontWeight: 500 }}>
            {field.label}
            {field.required && <span style={{ color: "var(--danger)" }}> *</span>}
            {aiKeys.has(field.key) && <span style={{ color: "#6d5efc", marginLeft: 6 }} data-ai-mark>✦</span>}
          </span>
          <FieldInput field={field} value={form[field.key]} currency={form.currency} onChange={(v) => change(field.key, v)} />
        </div>
      ))}
      <section>
        <h3 style={{ fontSize: 14, margin: "0 0 8px" }}>{t("审批流程", "Approval flow")}</h3>
        <ol style={{ margin: 0, paddingLeft: 20, fontSize: 13, display: "flex", flexDirection: "column", gap: 4 }}>
          {template.flow.map((node) => (
            <li key={node.id}>
              <strong>{node.name}</strong> <span style={{ color: "var(--ink-2)" }}>{flowStepText(node, template.fields)}</span>
            </li>
          ))}
        </ol>
      </section>
      <section>
        <h3 style={{ fontSize: 14, margin: "0 0 8px" }}>{t("抄送人（可选）", "CC (optional)")}</h3>
        <PeoplePicker value={cc} onChange={setCc} exclude={[myId()]} placeholder={t("审批结果同步给谁", "Who to notify of the result")} />
      </section>
      <div style={{ display: "flex", gap: 8 }}>
        <Button kind="primary" busy={busy} onClick={() => void submit()}>{t("提交", "Submit")}</Button>
        <Button onClick={onBack}>{t("取消", "Cancel")}</Button>
      </div>
    </div>
  );
}

function FieldInput({ field, value, currency, onChange }: { field: ApprovalField; value: unknown; currency: unknown; onChange: (v: unknown) => void }) {
  const placeholder = field.placeholder || t("请输入{label}", "Enter {label}", { label: field.label });
  const named = { "aria-label": field.label };
  const numeric = (raw: string) => onChange(raw === "" ? "" : Number(raw));
  const chip = (label: string, on: boolean, press: () => void) => (
    <Button key={label} size="sm" kind={on ? "primary" : "ghost"} aria-pressed={on} onClick={press}>{label}</Button>
  );
  switch (field.type) {
    case "textarea":
      return <textarea {...named} rows={3} value={String(value ?? "")} placeholder={placeholder} onChange={(e) => onChange(e.target.value)} style={{ ...fieldStyle, height: "auto", padding: 8 }} />;
    case "number":
      return <input {...named} type="number" step="any" placeholder="0" value={value === undefined ? "" : String(value)} onChange={(e) => numeric(e.target.value)} style={fieldStyle} />;
    case "money":
      return (
        <span style={{ display: "flex", alignItems: "center", gap: 6 }}>
          <span data-currency>{currencySymbol(currency)}</span>
          <input {...named} type="number" step="0.01" min={0} placeholder="0.00" value={value === undefined ? "" : String(value)} onChange={(e) => numeric(e.target.value)} style={{ ...fieldStyle, flex: 1 }} />
        </span>
      );
    case "date":
      return <input {...named} type="date" value={String(value ?? "")} onChange={(e) => onChange(e.target.value)} style={fieldStyle} />;
    case "select":
      return <span style={{ display: "flex", flexWrap: "wrap", gap: 6 }}>{(field.options ?? []).map((o) => chip(o, value === o, () => onChange(o)))}</span>;
    case "multiselect": {
      const chosen = Array.isArray(value) ? (value as string[]) : [];
      return (
        <span style={{ display: "flex", flexWrap: "wrap", gap: 6 }}>
          {(field.options ?? []).map((o) => chip(chosen.includes(o) ? "✓ " + o : o, chosen.includes(o), () => onChange(chosen.includes(o) ? chosen.filter((c) => c !== o) : [...chosen, o])))}
        </span>
      );
    }
    case "attachment": {
      const items = Array.isArray(value) ? (value as Attachment[]) : [];
      return (
        <span style={{ display: "flex", flexDirection: "column", gap: 6, alignItems: "flex-start" }}>
          <AttachmentList items={items} onRemove={(_, i) => onChange(items.filter((__, j) => j !== i))} />
          <UploadButton onDone={(added) => onChange([...items, ...added])} />
        </span>
      );
    }
    default:
      return <input {...named} value={String(value ?? "")} placeholder={placeholder} onChange={(e) => onChange(e.target.value)} style={fieldStyle} />;
  }
}
