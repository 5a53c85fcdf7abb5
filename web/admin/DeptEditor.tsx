// Creating or editing one department: name, parent and heads.
import { useMemo, useState } from "react";
import { deptSubtree, manageApi, type AdminIdentity, type Dept, type DirectoryModel } from "../chat/people/DirectoryClient";
import { t } from "../shell/i18n";
import { PeoplePicker } from "../shell/PeoplePicker";
import { Button, Modal, errorText, fieldStyle, toast } from "../shell/ui";
import { FormField } from "./ConsoleKit";
import { DeptPicker } from "./DeptPicker";
import "./admin.css";

export interface DeptEditorProps {
  org: DirectoryModel;
  role: AdminIdentity;
  mode: "create" | "edit";
  parent?: string | null;
  dept?: Dept;
  onClose: () => void;
  onDone: (id: string) => void;
}

export function DeptEditor({ org, role, mode, parent = null, dept, onClose, onDone }: DeptEditorProps) {
  const start = mode === "edit" ? dept?.parent_id || null : parent;
  const [name, setName] = useState(dept?.name ?? "");
  const [parentId, setParentId] = useState<Array<string | null>>(start === null && role.role !== "super" ? [] : [start]);
  const [leaders, setLeaders] = useState<string[]>(dept?.leaders ?? []);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const exclude = useMemo(() => (mode === "edit" && dept ? [...deptSubtree(org, dept.id)] : []), [mode, dept, org]);
  const trimmed = name.trim();

  const submit = async () => {
    if (!trimmed || busy) return;
    setBusy(true);
    setError("");
    const chosen = parentId[0] ?? null;
    try {
      if (mode === "create") {
        const r = await manageApi.createDept({ name: trimmed, parent_id: chosen, leaders });
        toast(t("已新建部门", "Department created"));
        onDone(String((r.dept as { id?: string } | undefined)?.id ?? ""));
      } else if (dept) {
        const body: Record<string, unknown> = { leaders };
        if (trimmed !== dept.name) body.name = trimmed;
        if (chosen !== (dept.parent_id || null)) body.parent_id = chosen;
        await manageApi.updateDept(dept.id, body);
        toast(t("已保存", "Saved"));
        onDone(dept.id);
      }
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };

  return (
    <Modal
      width={480}
      title={mode === "create" ? t("新建部门", "New department") : t("编辑部门「{name}」", "Edit department “{name}”", { name: dept?.name ?? "" })}
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>{t("取消", "Cancel")}</Button>
          <Button kind="primary" busy={busy} disabled={!trimmed} onClick={() => void submit()}>
            {mode === "create" ? t("新建", "Create") : t("保存", "Save")}
          </Button>
        </>
      }
    >
      <div style={{ display: "flex", flexDirection: "column", gap: 14 }}>
        {error && (
          <div role="alert" style={{ color: "var(--danger)", fontSize: 13 }}>
            {error}
          </div>
        )}
        <FormField label={t("部门名称", "Department name")}>
          <input
            autoFocus
            value={name}
            maxLength={50}
            placeholder={t("例如：增长中心", "e.g. Growth")}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && void submit()}
            style={fieldStyle}
          />
        </FormField>
        <div style={{ display: "flex", flexDirection: "column", gap: 4, fontSize: 13 }}>
          <span style={{ fontWeight: 500 }}>{t("上级部门", "Parent department")}</span>
          <DeptPicker org={org} value={parentId} onChange={(v) => setParentId(v.slice(-1))} exclude={exclude} allowRoot={role.role === "super"} />
        </div>
        <div style={{ display: "flex", flexDirection: "column", gap: 4, fontSize: 13 }}>
          <span style={{ fontWeight: 500 }}>{t("部门负责人", "Department heads")}</span>
          <PeoplePicker value={leaders} onChange={setLeaders} placeholder={t("搜索同事", "Search colleagues")} />
          <span className="hint-text">{t("可多人。审批「直属主管」找不到人时，会找部门负责人。", "Can be several. When the Direct manager step finds no one, approvals go to the department head.")}</span>
        </div>
      </div>
    </Modal>
  );
}
