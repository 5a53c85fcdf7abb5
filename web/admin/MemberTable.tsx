// The member side of the structure tab: search and filters, the list (a table on wide screens),
// selection with the batch bar, and dragging rows onto the department tree.
import { lazy, Suspense, useEffect, useRef, useState } from "react";
import { manageApi, type AdminIdentity, type DirectoryModel } from "../chat/people/DirectoryClient";
import { useWorkspaces } from "../shell/useWorkspaces";
import { t } from "../shell/i18n";
import { PeoplePicker } from "../shell/PeoplePicker";
import { Avatar, Button, Modal, Tag, errorText, fieldStyle, toast, useIsMobile } from "../shell/ui";
import { FormField } from "./ConsoleKit";
import { DeptPicker } from "./DeptPicker";
import { USERS_TYPE, type Selection } from "./structureModel";
import "./admin.css";

const OrgAdmin = lazy(() => import("./OrgAdmin"));

export interface MemberRow {
  user_id: string;
  name: string;
  title: string;
  depts: Array<{ id: string; path: string }>;
  manager: string | null;
  manager_name: string;
  employee_no: string;
  hire_date: string;
  location: string;
  phone: string;
  email: string;
  status: "active" | "disabled";
}

export type BatchOp = "move" | "add_dept" | "set_manager" | "set_title";

export const PAGE = 200;
export const MORE = 300;

/** The table's query for a selection and its filters. */
export function memberQuery(sel: Selection, f: { q: string; limit: number; status: string; noManager: boolean; subDepts: boolean }) {
  const out: Record<string, string | number | boolean> = { q: f.q, limit: f.limit, status: sel.kind === "disabled" ? "disabled" : f.status, no_manager: f.noManager };
  if (sel.kind === "dept") {
    out.dept = sel.id;
    if (!f.subDepts) out.direct = 1;
  }
  if (sel.kind === "unassigned") out.unassigned = 1;
  return out;
}

/** What a row drags: the selection when the row is in it, else the row alone. */
export const dragPayload = (row: string, selected: ReadonlySet<string>) => (selected.has(row) ? [...selected] : [row]);

const BATCH_LABELS: Record<BatchOp, () => string> = {
  move: () => t("调整部门", "Change department"),
  add_dept: () => t("加入部门", "Add to department"),
  set_manager: () => t("设置直属上级", "Set manager"),
  set_title: () => t("设置职位", "Set title"),
};

export function BatchDialog({ org, kind, n, onClose, onOk }: { org: DirectoryModel; kind: BatchOp; n: number; onClose: () => void; onOk: (extra: Record<string, unknown>) => Promise<void> }) {
  const [dept, setDept] = useState<Array<string | null>>([]);
  const [manager, setManager] = useState<string[]>([]);
  const [title, setTitle] = useState("");
  const [busy, setBusy] = useState(false);
  const isDept = kind === "move" || kind === "add_dept";
  const ok = async () => {
    setBusy(true);
    try {
      await onOk(isDept ? { dept_id: dept[0] } : kind === "set_manager" ? { manager: manager[0] ?? null } : { title: title.trim() || null });
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal
      width={460}
      title={t("{label}（{n} 人）", "{label} ({n} people)", { label: BATCH_LABELS[kind](), n })}
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>{t("取消", "Cancel")}</Button>
          <Button kind="primary" busy={busy} disabled={isDept && !dept[0]} onClick={() => void ok()}>
            {t("确定", "OK")}
          </Button>
        </>
      }
    >
      {isDept && (
        <div style={{ display: "flex", flexDirection: "column", gap: 4, fontSize: 13 }}>
          <span style={{ fontWeight: 500 }}>{kind === "move" ? t("调到（替换原来的部门）", "Move to (replaces current departments)") : t("加入（保留原来的部门）", "Add to (keeps current departments)")}</span>
          <DeptPicker org={org} value={dept} onChange={(v) => setDept(v.slice(-1))} autoFocus />
        </div>
      )}
      {kind === "set_manager" && (
        <FormField label={t("设置直属上级", "Set manager")} hint={t("不选 = 清空直属上级（审批会找部门负责人）", "None = clear the manager (approvals go to the department head)")}>
          <PeoplePicker single value={manager} onChange={setManager} placeholder={t("搜索同事", "Search colleagues")} />
        </FormField>
      )}
      {kind === "set_title" && (
        <FormField label={t("职位", "Title")} hint={t("留空 = 清空职位", "Leave empty to clear the title")}>
          <input value={title} maxLength={40} onChange={(e) => setTitle(e.target.value)} placeholder={t("例如：产品经理", "e.g. Product manager")} style={fieldStyle} />
        </FormField>
      )}
    </Modal>
  );
}

export interface MemberTableProps {
  org: DirectoryModel;
  role: AdminIdentity;
  sel: Selection;
  rev: number;
  onChanged: () => void;
  onEdit: (userId: string) => void;
}

export function MemberTable({ org, role, sel, rev, onChanged, onEdit }: MemberTableProps) {
  const mobile = useIsMobile();
  const { entries } = useWorkspaces();
  const current = entries.find((e) => e.current);
  const [q, setQ] = useState("");
  const [limit, setLimit] = useState(PAGE);
  const [status, setStatus] = useState("active");
  const [noManager, setNoManager] = useState(false);
  const [subDepts, setSubDepts] = useState(true);
  const [rows, setRows] = useState<MemberRow[] | null>(null);
  const [total, setTotal] = useState(0);
  const [error, setError] = useState("");
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [batch, setBatch] = useState<BatchOp | null>(null);
  const [inviting, setInviting] = useState(false);
  const [bump, setBump] = useState(0);
  const canMember = role.perms.includes("member");
  const query = JSON.stringify(memberQuery(sel, { q, limit, status, noManager, subDepts }));
  const ticket = useRef(0);

  useEffect(() => {
    const onOrg = () => setBump((n) => n + 1);
    window.addEventListener("org:changed", onOrg);
    return () => window.removeEventListener("org:changed", onOrg);
  }, []);

  useEffect(() => {
    const mine = ++ticket.current;
    const run = () =>
      manageApi.members(JSON.parse(query) as Record<string, string | number | boolean>).then(
        (r) => {
          if (mine !== ticket.current) return;
          const got = (r.members as MemberRow[] | undefined) ?? [];
          setRows(got);
          // People who left the list (moved by a drop, say) leave the selection too.
          const ids = new Set(got.map((m) => m.user_id));
          setSelected((now) => (now.size && [...now].some((id) => !ids.has(id)) ? new Set([...now].filter((id) => ids.has(id))) : now));
          setTotal(Number(r.total ?? 0));
          setError("");
        },
        (e: unknown) => mine === ticket.current && setError(errorText(e)),
      );
    // Typing waits a moment so each keystroke does not ask the server; a newer load cancels this one.
    if (!q.trim()) {
      void run();
      return;
    }
    const timer = setTimeout(() => void run(), 200);
    return () => clearTimeout(timer);
  }, [query, q, rev, bump]);

  const done = () => {
    setSelected(new Set());
    setBatch(null);
    onChanged();
  };

  const runBatch = async (op: string, extra: Record<string, unknown>) => {
    const users = [...selected];
    try {
      const r = await manageApi.batch({ users, op, ...extra });
      if (op === "remove_dept") toast(t("已把 {n} 人移出本部门", "Removed {n} people from this department", { n: Number(r.changed ?? 0) }));
      else toast(t("已处理 {n} 人，{c} 人有变化", "Processed {n} people, {c} changed", { n: Number(r.total ?? users.length), c: Number(r.changed ?? 0) }));
      done();
    } catch (e) {
      toast(errorText(e), "err");
    }
  };

  const shown = rows ?? [];
  const allOn = shown.length > 0 && shown.every((r) => selected.has(r.user_id));
  const toggle = (id: string) => {
    const next = new Set(selected);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    setSelected(next);
  };
  const heads = sel.kind === "dept" ? new Set(org.byId.get(sel.id)?.leaders ?? []) : new Set<string>();

  const empty = q.trim()
    ? t("没有找到「{q}」", "Nothing found for “{q}”", { q: q.trim() })
    : sel.kind === "unassigned"
      ? t("所有人都分配了部门 👍", "Everyone has a department 👍")
      : sel.kind === "disabled"
        ? t("没有停用的成员", "No deactivated members")
        : t("这个部门还没有成员。可以在「全部成员」里选人后「调整部门」，或把成员拖到左侧部门上。", "No members in this department yet. Select people under All members and use Change department, or drag members onto a department on the left.");

  const deptText = (r: MemberRow) => (r.depts.length ? r.depts.map((d) => d.path.split("/").at(-1)).join(t("、", ", ")) : t("未分配", "Unassigned"));

  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 10, minWidth: 0 }}>
      <div style={{ display: "flex", flexWrap: "wrap", gap: 8, alignItems: "center" }}>
        <input value={q} onChange={(e) => setQ(e.target.value)} aria-label={t("搜索成员", "Search members")} placeholder={t("搜索姓名、拼音、职位、部门", "Search name, title, department")} className="member-table-field" style={fieldStyle} />
        {sel.kind !== "disabled" && (
          <select aria-label={t("状态", "Status")} value={status} onChange={(e) => setStatus(e.target.value)} style={fieldStyle}>
            <option value="active">{t("在职", "Active")}</option>
            <option value="disabled">{t("已停用", "Deactivated")}</option>
            <option value="">{t("全部状态", "All statuses")}</option>
          </select>
        )}
        {sel.kind === "dept" && (
          <label style={{ fontSize: 13, display: "flex", gap: 4, alignItems: "center" }}>
            <input type="checkbox" checked={subDepts} onChange={(e) => setSubDepts(e.target.checked)} />
            {t("含子部门", "Include sub-departments")}
          </label>
        )}
        <label style={{ fontSize: 13, display: "flex", gap: 4, alignItems: "center" }}>
          <input type="checkbox" checked={noManager} onChange={(e) => setNoManager(e.target.checked)} />
          {t("未设直属上级", "No manager set")}
        </label>
        <span data-member-total style={{ fontSize: 13, color: "var(--ink-3)" }}>
          {t("{n} 人", "{n} members", { n: total })}
        </span>
        {canMember && current?.org && (
          <Button size="sm" onClick={() => setInviting(true)}>
            {t("邀请成员", "Invite members")}
          </Button>
        )}
      </div>
      {canMember && selected.size > 0 && (
        <div role="toolbar" aria-label={t("批量操作", "Batch actions")} className="member-table-toolbar">
          <span>{t("已选 {n} 人", "{n} selected", { n: selected.size })}</span>
          <Button size="sm" onClick={() => setBatch("move")}>
            {t("调整部门", "Change department")}
          </Button>
          <Button size="sm" onClick={() => setBatch("add_dept")}>
            {t("加入部门", "Add to department")}
          </Button>
          {sel.kind === "dept" && (
            <Button size="sm" onClick={() => void runBatch("remove_dept", { dept_id: sel.id })}>
              {t("移出本部门", "Remove from this department")}
            </Button>
          )}
          <Button size="sm" onClick={() => setBatch("set_manager")}>
            {t("设直属上级", "Set manager")}
          </Button>
          <Button size="sm" onClick={() => setBatch("set_title")}>
            {t("设职位", "Set title")}
          </Button>
          <Button size="sm" kind="plain" onClick={() => setSelected(new Set())}>
            {t("取消选择", "Clear selection")}
          </Button>
        </div>
      )}
      {error ? (
        <div style={{ color: "var(--danger)", fontSize: 13 }}>{error}</div>
      ) : rows && shown.length === 0 ? (
        <div style={{ padding: "32px 8px", textAlign: "center", fontSize: 13, color: "var(--ink-3)" }}>{empty}</div>
      ) : mobile ? (
        <div role="list" aria-label={t("成员列表", "Member list")}>
          {shown.map((r) => (
            <button key={r.user_id} type="button" role="listitem" onClick={() => onEdit(r.user_id)} className="member-table-listitem" style={{ opacity: r.status === "disabled" ? 0.55 : 1 }}>
              <Avatar id={r.user_id} name={r.name} size={32} />
              <span style={{ flex: 1, minWidth: 0 }}>
                <span style={{ display: "flex", gap: 6, alignItems: "center" }}>
                  {r.name}
                  {r.status === "disabled" && <Tag tone="red">{t("已停用", "Deactivated")}</Tag>}
                </span>
                <span style={{ fontSize: 12, color: "var(--ink-3)" }}>{[r.title, r.depts[0]?.path ?? t("未分配部门", "No department")].filter(Boolean).join(" · ")}</span>
              </span>
            </button>
          ))}
        </div>
      ) : (
        <table aria-label={t("成员列表", "Member list")} style={{ width: "100%", borderCollapse: "collapse", fontSize: 13 }}>
          <thead>
            <tr style={{ textAlign: "left", color: "var(--ink-3)" }}>
              {canMember && (
                <th style={{ width: 28 }}>
                  <input type="checkbox" aria-label={t("全选", "Select all")} checked={allOn} onChange={() => setSelected(allOn ? new Set() : new Set(shown.map((r) => r.user_id)))} />
                </th>
              )}
              <th>{t("姓名", "Name")}</th>
              <th>{t("职位", "Title")}</th>
              <th>{t("部门", "Departments")}</th>
              <th>{t("直属上级", "Manager")}</th>
              <th>{t("工号", "Employee ID")}</th>
              <th>{t("状态", "Status")}</th>
            </tr>
          </thead>
          <tbody>
            {shown.map((r) => (
              <tr
                key={r.user_id}
                data-member={r.user_id}
                draggable={canMember}
                onDragStart={(e) => {
                  e.dataTransfer.setData(USERS_TYPE, JSON.stringify(dragPayload(r.user_id, selected)));
                  e.dataTransfer.effectAllowed = "move";
                }}
                onClick={() => onEdit(r.user_id)}
                className="hover-row"
                style={{ cursor: "pointer", borderTop: "1px solid var(--line)", opacity: r.status === "disabled" ? 0.55 : 1 }}
              >
                {canMember && (
                  <td onClick={(e) => e.stopPropagation()}>
                    <input type="checkbox" aria-label={t("选择{name}", "Select {name}", { name: r.name })} checked={selected.has(r.user_id)} onChange={() => toggle(r.user_id)} />
                  </td>
                )}
                <td style={{ padding: "6px 4px" }}>
                  <span style={{ display: "flex", gap: 8, alignItems: "center" }}>
                    <Avatar id={r.user_id} name={r.name} size={24} />
                    {r.name}
                    {heads.has(r.user_id) && <Tag tone="blue">{t("负责人", "Head")}</Tag>}
                  </span>
                </td>
                <td>{r.title || "—"}</td>
                <td title={r.depts.map((d) => d.path).join(t("；", "; "))}>{deptText(r)}</td>
                <td>{r.manager_name || "—"}</td>
                <td>{r.employee_no || "—"}</td>
                <td>{r.status === "disabled" ? <Tag tone="red">{t("已停用", "Deactivated")}</Tag> : <Tag tone="green">{t("在职", "Active")}</Tag>}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {rows && total > shown.length && (
        <div>
          <Button size="sm" onClick={() => setLimit((n) => n + MORE)}>
            {t("再加载 {n} 人", "Load {n} more", { n: Math.min(MORE, total - shown.length) })}
          </Button>
        </div>
      )}
      {batch && <BatchDialog org={org} kind={batch} n={selected.size} onClose={() => setBatch(null)} onOk={(extra) => runBatch(batch, extra)} />}
      {inviting && current?.org && (
        <Suspense fallback={null}>
          <OrgAdmin slug={current.slug} role={current.org.role ?? "member"} initialTab="invites" onClose={() => setInviting(false)} />
        </Suspense>
      )}
    </div>
  );
}
