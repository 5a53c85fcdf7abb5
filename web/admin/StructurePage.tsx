// The console's structure tab: the department tree (a chooser on phones), the selected
// department's header, and its members; every change refreshes the directory everyone sees.
import { useCallback, useEffect, useState } from "react";
import { deptPath, invalidateDirectory, manageApi, useDirectory, type AdminIdentity, type Dept, type DirectoryModel } from "../chat/people/DirectoryClient";
import { t } from "../shell/i18n";
import { Button, Spinner, errorText, toast, useIsMobile } from "../shell/ui";
import { ConsoleConfirm } from "./ConsoleKit";
import { DeptEditor } from "./DeptEditor";
import { DeptTree } from "./DeptTree";
import { MemberSheet } from "./MemberSheet";
import { MemberTable } from "./MemberTable";
import { deleteBlocker, manageable, mayEdit, type Selection } from "./structureModel";
import "./admin.css";

function DeptHeader({ org, dept, role, onOpen, onAll, onCreate, onEdit }: { org: DirectoryModel; dept: Dept; role: AdminIdentity; onOpen: (id: string) => void; onAll: () => void; onCreate: () => void; onEdit: () => void }) {
  const path = deptPath(org, dept.id);
  const direct = typeof dept.direct === "number" ? dept.direct : undefined;
  const heads = (dept.leaders ?? []).map((u) => org.byUser.get(u)?.n || u.slice(1).split(":")[0]);
  const canDept = mayEdit(role, manageable(org, role), dept.id);
  return (
    <div data-dept-header style={{ display: "flex", flexDirection: "column", gap: 6 }}>
      <div role="navigation" aria-label={t("面包屑", "Breadcrumb")} style={{ fontSize: 12, color: "var(--ink-3)", display: "flex", gap: 4, flexWrap: "wrap" }}>
        {role.role === "super" && (
          <>
            <button type="button" onClick={onAll} style={crumb}>
              {t("全部", "All")}
            </button>
            <span>/</span>
          </>
        )}
        {path.map((d, i) =>
          i < path.length - 1 ? (
            <span key={d.id} style={{ display: "flex", gap: 4 }}>
              <button type="button" onClick={() => onOpen(d.id)} style={crumb}>
                {d.name}
              </button>
              <span>/</span>
            </span>
          ) : (
            <span key={d.id}>{d.name}</span>
          ),
        )}
      </div>
      <div style={{ display: "flex", alignItems: "center", gap: 10, flexWrap: "wrap" }}>
        <h2 style={{ margin: 0, fontSize: 18 }}>{dept.name}</h2>
        <span style={{ fontSize: 13, color: "var(--ink-3)" }}>
          {t("{n} 人", "{n} members", { n: dept.total ?? 0 })}
          {direct !== undefined && direct !== (dept.total ?? 0) && t("（本部门 {n}）", " ({n} directly)", { n: direct })}
        </span>
        <span style={{ fontSize: 13, color: "var(--ink-2)" }}>{t("负责人：", "Head: ") + (heads.length ? heads.join(t("、", ", ")) : t("未设置", "Not set"))}</span>
        {canDept && (
          <span style={{ marginLeft: "auto", display: "flex", gap: 6 }}>
            <Button size="sm" onClick={onCreate}>
              {t("＋ 子部门", "＋ Sub-department")}
            </Button>
            <Button size="sm" onClick={onEdit}>
              {t("编辑部门", "Edit department")}
            </Button>
          </span>
        )}
      </div>
      {(org.children.get(dept.id) ?? []).length > 0 && (
        <div style={{ display: "flex", gap: 6, flexWrap: "wrap" }}>
          {(org.children.get(dept.id) ?? []).map((c) => (
            <button key={c.id} type="button" onClick={() => onOpen(c.id)} className="dept-header-chip">
              {c.name} {c.total ?? 0}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

const crumb = { border: "none", background: "none", padding: 0, font: "inherit", color: "var(--accent, #3370ff)", cursor: "pointer" };

export default function StructurePage({ role }: { role: AdminIdentity }) {
  const org = useDirectory();
  const mobile = useIsMobile();
  const [sel, setSelRaw] = useState<Selection>({ kind: role.role === "super" ? "all" : "unassigned" });
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [rev, setRev] = useState(0);
  const [editor, setEditor] = useState<{ mode: "create"; parent: string | null } | { mode: "edit"; dept: Dept } | null>(null);
  const [deleting, setDeleting] = useState<Dept | null>(null);
  const [busy, setBusy] = useState(false);
  const [sheet, setSheet] = useState<string | null>(null);
  const [chooser, setChooser] = useState(false);
  const [started, setStarted] = useState(false);

  const onChanged = useCallback(() => {
    invalidateDirectory();
    setRev((n) => n + 1);
  }, []);

  const openPath = useCallback(
    (model: DirectoryModel, id: string) => {
      setExpanded((now) => new Set([...now, ...deptPath(model, id).map((d) => d.id)]));
    },
    [],
  );

  const setSel = (s: Selection) => {
    setSelRaw(s);
    if (s.kind === "dept" && org) openPath(org, s.id);
    setChooser(false);
  };

  // A sub-admin starts at their first scope department, once the directory knows it.
  useEffect(() => {
    if (!org || started || role.role === "super") return;
    const first = role.scope.find((s) => org.byId.has(s.id));
    if (!first) return;
    setStarted(true);
    setSelRaw({ kind: "dept", id: first.id });
    openPath(org, first.id);
  }, [org, role, started, openPath]);

  if (!org)
    return (
      <div style={{ display: "grid", placeItems: "center", padding: 48 }}>
        <Spinner size={20} />
      </div>
    );

  const dept = sel.kind === "dept" ? org.byId.get(sel.id) : undefined;
  const remove = async (d: Dept) => {
    setBusy(true);
    try {
      await manageApi.deleteDept(d.id);
      toast(t("已删除", "Deleted"));
      setDeleting(null);
      setSelRaw(d.parent_id ? { kind: "dept", id: d.parent_id } : { kind: role.role === "super" ? "all" : "unassigned" });
      onChanged();
    } catch (e) {
      toast(errorText(e), "err");
    } finally {
      setBusy(false);
    }
  };

  const tree = (
    <DeptTree
      org={org}
      role={role}
      sel={sel}
      setSel={setSel}
      expanded={expanded}
      setExpanded={setExpanded}
      onCreate={(parent) => setEditor({ mode: "create", parent })}
      onEdit={(d) => setEditor({ mode: "edit", dept: d })}
      onDelete={setDeleting}
      onChanged={onChanged}
    />
  );
  const selText = dept ? dept.name : sel.kind === "all" ? t("全部成员", "All members") : sel.kind === "unassigned" ? t("未分配部门", "No department") : t("已停用", "Deactivated");
  const subs = deleting ? (org.children.get(deleting.id) ?? []).length : 0;
  // Deactivated members count too: the department still holds them.
  const members = deleting ? org.people.filter((p) => p.d?.includes(deleting.id)).length : 0;
  const blocked = deleting ? deleteBlocker(subs, members) : null;

  return (
    <div style={{ display: "flex", flexDirection: mobile ? "column" : "row", height: "100%", minHeight: 0 }}>
      {mobile ? (
        <div style={{ padding: "8px 12px", borderBottom: "1px solid var(--line)" }}>
          <Button size="sm" onClick={() => setChooser(true)}>
            {selText} ▾
          </Button>
          {chooser && (
            <div data-console-layer style={{ position: "fixed", inset: 0, zIndex: 75, background: "var(--surface)", padding: 12, overflowY: "auto" }}>
              <Button size="sm" kind="plain" onClick={() => setChooser(false)}>
                {t("关闭", "Close")}
              </Button>
              {tree}
            </div>
          )}
        </div>
      ) : (
        <div className="structure-page-tree">{tree}</div>
      )}
      <div style={{ flex: 1, minWidth: 0, padding: 16, display: "flex", flexDirection: "column", gap: 14, overflowY: "auto" }}>
        {dept ? (
          <DeptHeader org={org} dept={dept} role={role} onOpen={(id) => setSel({ kind: "dept", id })} onAll={() => setSel({ kind: "all" })} onCreate={() => setEditor({ mode: "create", parent: dept.id })} onEdit={() => setEditor({ mode: "edit", dept })} />
        ) : (
          <h2 style={{ margin: 0, fontSize: 18 }}>{selText}</h2>
        )}
        <MemberTable key={JSON.stringify(sel)} org={org} role={role} sel={sel} rev={rev} onChanged={onChanged} onEdit={setSheet} />
      </div>
      {editor && (
        <DeptEditor
          org={org}
          role={role}
          mode={editor.mode}
          parent={editor.mode === "create" ? editor.parent : undefined}
          dept={editor.mode === "edit" ? editor.dept : undefined}
          onClose={() => setEditor(null)}
          onDone={(id) => {
            setEditor(null);
            onChanged();
            if (id) {
              setSelRaw({ kind: "dept", id });
              openPath(org, id);
            }
          }}
        />
      )}
      {deleting && (
        <ConsoleConfirm
          title={t("删除部门「{name}」？", "Delete the department “{name}”?", { name: deleting.name })}
          body={blocked ?? t("删除后不能恢复（可以重新新建）。操作会记录到审计日志。", "This can’t be undone (you can create it again). It’s recorded in the audit log.")}
          ok={blocked ? t("知道了", "Got it") : t("删除", "Delete")}
          danger={!blocked}
          busy={busy}
          onOk={() => (blocked ? setDeleting(null) : void remove(deleting))}
          onCancel={() => setDeleting(null)}
        />
      )}
      {sheet && <MemberSheet key={sheet} org={org} role={role} userId={sheet} onClose={() => setSheet(null)} onChanged={onChanged} onOpenUser={setSheet} />}
    </div>
  );
}
