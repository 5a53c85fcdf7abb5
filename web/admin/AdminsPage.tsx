// Who administers the organisation: super admins, sub-admins with their departments and permissions.
// The list is saved whole, with the version it was read at, so a save over someone else's change
// is refused instead of undoing it.
import { useEffect, useRef, useState } from "react";
import { DirectoryError, manageApi, useDirectory, type AdminIdentity, type DirectoryModel } from "../chat/people/DirectoryClient";
import { t, tx } from "../shell/i18n";
import { PeoplePicker } from "../shell/PeoplePicker";
import { Avatar, Button, Modal, Spinner, Tag, errorText, toast } from "../shell/ui";
import { FormField } from "./ConsoleKit";
import { DeptPicker } from "./DeptPicker";
import "./admin.css";

export const ADMIN_ROLES = ["sub", "super"] as const;
type AdminRole = (typeof ADMIN_ROLES)[number];

export interface AdminRow {
  user_id: string;
  name: string;
  role: AdminRole;
  scope: Array<{ id: string; path: string }>;
  perms: string[];
  builtin: boolean;
}

export interface SavedAdmin {
  user_id: string;
  role: AdminRole;
  scope: string[];
  perms: string[];
}

interface AdminsReply {
  admins: AdminRow[];
  perms_all: Record<string, string>;
  perms_scope: Record<string, "org" | "scope" | "mixed">;
  perms_note: Record<string, string>;
  version: string;
}

interface Editor extends SavedAdmin {
  adding: boolean;
}

/** The list to save: the non-built-in admins in the reply's order, the edited one (if any) last. */
export function savedAdmins(rows: AdminRow[], without?: string, edited?: SavedAdmin): SavedAdmin[] {
  const list = rows.filter((r) => !r.builtin && r.user_id !== without).map((r) => ({ user_id: r.user_id, role: r.role, scope: r.scope.map((s) => s.id), perms: r.perms }));
  return edited ? [...list, edited] : list;
}

const joiner = () => t("、", ", ");

function RoleCard({ on, title, sub, onPick }: { on: boolean; title: string; sub: string; onPick: () => void }) {
  return (
    <button
      type="button"
      role="radio"
      aria-checked={on}
      onClick={onPick}
      className="admins-page-radio" style={{ border: `1px solid ${on ? "var(--accent, #3370ff)" : "var(--line)"}`, background: on ? "var(--accent-soft, rgba(51,112,255,.08))" : "none" }}
    >
      <div style={{ fontSize: 14, fontWeight: 600 }}>{title}</div>
      <div style={{ fontSize: 12, color: "var(--ink-3)", marginTop: 2 }}>{sub}</div>
    </button>
  );
}

function AdminEditor({ data, model, start, busy, onSave, onClose }: { data: AdminsReply; model: DirectoryModel; start: Editor; busy: boolean; onSave: (e: Editor) => void; onClose: () => void }) {
  const [e, setE] = useState(start);
  const set = (patch: Partial<Editor>) => setE((x) => ({ ...x, ...patch }));
  const sub = e.role === "sub";
  const wide = sub && e.perms.some((p) => data.perms_scope[p] === "org" || data.perms_scope[p] === "mixed");
  const ready = e.user_id !== "" && (!sub || (e.scope.length > 0 && e.perms.length > 0));
  return (
    <Modal
      width={520}
      title={e.adding ? t("添加管理员", "Add admin") : t("编辑管理员", "Edit admin")}
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>{t("取消", "Cancel")}</Button>
          <Button kind="primary" busy={busy} disabled={!ready} onClick={() => onSave(e)}>
            {t("保存", "Save")}
          </Button>
        </>
      }
    >
      <div style={{ display: "flex", flexDirection: "column", gap: 14 }}>
        {e.adding && (
          <FormField label={t("成员", "Member")}>
            <PeoplePicker single value={e.user_id ? [e.user_id] : []} onChange={(ids) => set({ user_id: ids[0] ?? "" })} exclude={data.admins.map((a) => a.user_id)} placeholder={t("搜索同事", "Search colleagues")} />
          </FormField>
        )}
        <div style={{ display: "flex", flexDirection: "column", gap: 4, fontSize: 13 }}>
          <span style={{ fontWeight: 500 }}>{t("角色", "Role")}</span>
          <div role="radiogroup" aria-label={t("角色", "Role")} style={{ display: "flex", gap: 8 }}>
            <RoleCard on={sub} title={t("子管理员", "Sub-admin")} sub={t("只管指定部门，权限可选", "Only specific departments; choose permissions")} onPick={() => set({ role: "sub" })} />
            <RoleCard on={!sub} title={t("超级管理员", "Super admin")} sub={t("全组织、全部权限", "Whole organization, all permissions")} onPick={() => set({ role: "super" })} />
          </div>
        </div>
        {sub && (
          <>
            <div style={{ display: "flex", flexDirection: "column", gap: 4, fontSize: 13 }}>
              <span style={{ fontWeight: 500 }}>{t("管理范围", "Scope")}</span>
              <DeptPicker org={model} multi value={e.scope} onChange={(ids) => set({ scope: ids.filter((id): id is string => id !== null) })} placeholder={t("选择部门", "Choose departments")} />
              <span style={{ fontSize: 12, color: "var(--ink-3)" }}>
                {t("包含所选部门的全部下级部门；未分配部门的新同事也可以由他拉进自己的部门", "Includes all sub-departments of the selected ones; new colleagues without a department can also be added to their departments by them")}
              </span>
            </div>
            <div role="group" aria-label={t("权限", "Permissions")} style={{ display: "flex", flexDirection: "column", gap: 6, fontSize: 13 }}>
              <span style={{ fontWeight: 500 }}>{t("权限", "Permissions")}</span>
              {Object.entries(data.perms_all).map(([key, label]) => (
                <label key={key} data-perm={key} style={{ display: "flex", gap: 6, alignItems: "flex-start" }}>
                  <input type="checkbox" checked={e.perms.includes(key)} onChange={(ev) => set({ perms: ev.target.checked ? [...e.perms, key] : e.perms.filter((p) => p !== key) })} />
                  <span>
                    <span>{label || key}</span>
                    {data.perms_scope[key] === "org" && (
                      <span style={{ marginLeft: 6 }}>
                        <Tag tone="amber">{t("全组织设置", "Organization-wide settings")}</Tag>
                      </span>
                    )}
                    {data.perms_scope[key] === "scope" && <span style={{ marginLeft: 6, fontSize: 12, color: "var(--ink-3)" }}>{t("只对管理范围内", "Only within scope")}</span>}
                    {data.perms_note[key] && <div style={{ fontSize: 12, color: "var(--ink-3)" }}>{data.perms_note[key]}</div>}
                  </span>
                </label>
              ))}
              {wide && (
                <div role="note" style={{ fontSize: 12, color: "#b45309" }}>
                  {t("勾了「全组织设置」：他改的是整个组织的设置，不受上面管理范围的限制。", "“Organization-wide settings” is checked: their changes affect the whole organization’s settings, regardless of the scope above.")}
                </div>
              )}
            </div>
          </>
        )}
      </div>
    </Modal>
  );
}

function Row({ row, labels, onEdit, onRemove, busy }: { row: AdminRow; labels: Record<string, string>; onEdit: () => void; onRemove: () => void; busy: boolean }) {
  return (
    <div data-admin={row.user_id} style={{ display: "flex", gap: 10, alignItems: "center", padding: "10px 0", borderTop: "1px solid var(--line)" }}>
      <Avatar id={row.user_id} name={row.name} size={32} />
      <div style={{ flex: 1, minWidth: 0, fontSize: 13 }}>
        <div style={{ display: "flex", gap: 6, alignItems: "center", fontSize: 14 }}>
          <b>{row.name}</b>
          {row.builtin && <Tag tone="violet">{t("创建者 / 内置", "Owner / built-in")}</Tag>}
        </div>
        {row.role === "sub" ? (
          <>
            <div style={{ color: "var(--ink-2)", marginTop: 2 }}>{t("管理范围：", "Scope: ") + (row.scope.map((s) => s.path).join(joiner()) || "—")}</div>
            <div style={{ color: "var(--ink-3)", marginTop: 2 }}>{t("权限：", "Permissions: ") + row.perms.map((p) => labels[p] || p).join(joiner())}</div>
          </>
        ) : (
          <div style={{ color: "var(--ink-2)", marginTop: 2 }}>
            {t("全组织 · 全部权限", "Whole organization · All permissions") + (row.builtin ? t("（服务器管理员 / 工作台内置管理员，不能在这里撤销）", " (server admin / built-in workplace admin; can’t be revoked here)") : "")}
          </div>
        )}
      </div>
      {!row.builtin && (
        <div style={{ display: "flex", gap: 6, flexShrink: 0 }}>
          <Button size="sm" onClick={onEdit}>
            {t("编辑", "Edit")}
          </Button>
          <Button size="sm" kind="danger" disabled={busy} onClick={onRemove}>
            {t("移除", "Remove")}
          </Button>
        </div>
      )}
    </div>
  );
}

export default function AdminsPage({ role }: { role: AdminIdentity }) {
  const model = useDirectory();
  const [data, setData] = useState<AdminsReply | null>(null);
  const [error, setError] = useState("");
  const [editor, setEditor] = useState<Editor | null>(null);
  const [busy, setBusy] = useState(false);
  const live = useRef(true);
  useEffect(() => () => void (live.current = false), []);

  const load = () =>
    manageApi.admins().then(
      (r) => {
        if (!live.current) return;
        setData({ admins: [], perms_all: {}, perms_scope: {}, perms_note: {}, version: "", ...(r as Partial<AdminsReply>) });
        setError("");
      },
      (e: unknown) => live.current && setError(errorText(e)),
    );
  useEffect(() => {
    if (role.role === "super") void load();
  }, [role.role]);

  if (role.role !== "super") return null;
  if (error) return <div style={{ padding: 24, color: "var(--danger)" }}>{error}</div>;
  if (!data || !model)
    return (
      <div style={{ display: "grid", placeItems: "center", padding: 48 }}>
        <Spinner size={20} />
      </div>
    );

  const save = async (list: SavedAdmin[]) => {
    setBusy(true);
    try {
      await manageApi.putAdmins({ admins: list, version: data.version });
      if (!live.current) return;
      toast(t("已保存", "Saved"));
      setEditor(null);
      await load();
    } catch (e) {
      toast(errorText(e), "err");
      // Someone else saved in between: take their list and version, the editor keeps what was typed.
      if (e instanceof DirectoryError && e.status === 409) await load();
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const supers = data.admins.filter((a) => a.role === "super");
  const subs = data.admins.filter((a) => a.role === "sub");
  const row = (a: AdminRow) => (
    <Row
      key={a.user_id}
      row={a}
      labels={data.perms_all}
      busy={busy}
      onEdit={() => setEditor({ adding: false, user_id: a.user_id, role: a.role, scope: a.scope.map((s) => s.id), perms: a.perms })}
      onRemove={() => void save(savedAdmins(data.admins, a.user_id))}
    />
  );
  const heading = (text: string, n: number) => (
    <h3 style={{ fontSize: 14, fontWeight: 600, margin: "20px 0 4px" }}>
      {text} · {n}
    </h3>
  );
  return (
    <div style={{ padding: 20, maxWidth: 860 }}>
      <p style={{ fontSize: 13, color: "var(--ink-2)", lineHeight: 1.7, margin: 0 }}>
        {tx(
          "{super}管理整个组织的部门、成员、管理员和导入；{sub}只能管理指定部门（含下级部门）里的人，权限可以逐项勾选（例如 HRBP 只负责调人、不能停用账号；安全负责人只管「数据安全」和「AI 审计」）。标「全组织设置」的权限项改的是整个组织，不受部门范围限制；「管理员」只有超级管理员能管。所有操作都记录在审计日志里。",
          "{super} manage the whole organization’s departments, members, admins and imports; {sub} can only manage people in specific departments (including sub-departments), with permissions chosen item by item (e.g. an HRBP can move people but not deactivate accounts; a security lead only handles Data security and AI audit). Permissions marked “Organization-wide settings” change the whole organization regardless of scope; only super admins manage admins. Every action is recorded in the audit log.",
          { super: <b key="super">{t("超级管理员", "Super admins")}</b>, sub: <b key="sub">{t("子管理员", "Sub-admins")}</b> },
        )}
      </p>
      <div style={{ marginTop: 12 }}>
        <Button kind="primary" onClick={() => setEditor({ adding: true, user_id: "", role: "sub", scope: [], perms: ["dept", "member"] })}>
          {t("＋ 添加管理员", "＋ Add admin")}
        </Button>
      </div>
      <section aria-label={t("超级管理员", "Super admins")}>
        {heading(t("超级管理员", "Super admins"), supers.length)}
        {supers.map(row)}
      </section>
      <section aria-label={t("子管理员", "Sub-admins")}>
        {heading(t("子管理员", "Sub-admins"), subs.length)}
        {subs.length ? (
          subs.map(row)
        ) : (
          <div className="admins-page-empty">{t("还没有子管理员。可以给各部门的负责人或 HRBP 授权，只管理自己的部门。", "No sub-admins yet. You can authorize department heads or HRBPs to manage only their own departments.")}</div>
        )}
      </section>
      {editor && (
        <AdminEditor
          data={data}
          model={model}
          start={editor}
          busy={busy}
          onClose={() => setEditor(null)}
          onSave={(e) => void save(savedAdmins(data.admins, e.user_id, { user_id: e.user_id, role: e.role, scope: e.scope, perms: e.perms }))}
        />
      )}
    </div>
  );
}
