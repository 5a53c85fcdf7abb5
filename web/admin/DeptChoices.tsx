// A plain list of the directory's departments to tick, for the policy and admin editors.
import { deptPath, type DirectoryModel } from "../chat/DirectoryClient";
import { t } from "../shell/i18n";

export function DeptChoices({ model, value, onChange }: { model: DirectoryModel; value: string[]; onChange: (ids: string[]) => void }) {
  const pathText = (id: string) =>
    deptPath(model, id)
      .map((d) => d.name)
      .join("/");
  const options = model.depts.map((d) => ({ id: d.id, path: pathText(d.id) }));
  options.sort((a, b) => a.path.localeCompare(b.path));
  return (
    <div role="group" aria-label={t("选择部门", "Choose departments")} style={{ maxHeight: 160, overflowY: "auto", border: "1px solid var(--line)", borderRadius: 8, padding: "4px 8px" }}>
      {options.length === 0 && <div style={{ fontSize: 13, color: "var(--ink-3)", padding: 4 }}>{t("选择部门", "Choose departments")}</div>}
      {options.map((o) => (
        <label key={o.id} style={{ display: "flex", alignItems: "center", gap: 6, fontSize: 13, padding: "3px 0" }}>
          <input type="checkbox" checked={value.includes(o.id)} onChange={(e) => onChange(e.target.checked ? [...value, o.id] : value.filter((v) => v !== o.id))} />
          {o.path}
        </label>
      ))}
    </div>
  );
}
