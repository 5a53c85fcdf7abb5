// The structure tab's department tree: search, counts, the actions menu, and drag and drop of
// departments (reorder or move) and of members from the table (move into a department).
import { useVirtualizer } from "@tanstack/react-virtual";
import { useEffect, useMemo, useRef, useState, type DragEvent } from "react";
import { manageApi, type AdminIdentity, type Dept, type DirectoryModel } from "../chat/people/DirectoryClient";
import { t } from "../shell/i18n";
import { errorText, fieldStyle, plainButton, toast, useEscape } from "../shell/ui";
import { DEPT_TYPE, USERS_TYPE, dropPos, manageable, mayEdit, menuPlace, planDrop, rowIndent, treeRows, type DropPos, type Selection } from "./structureModel";
import "./admin.css";

export interface DeptTreeProps {
  org: DirectoryModel;
  role: AdminIdentity;
  sel: Selection;
  setSel: (s: Selection) => void;
  expanded: ReadonlySet<string>;
  setExpanded: (next: Set<string>) => void;
  onCreate: (parent: string | null) => void;
  onEdit: (dept: Dept) => void;
  onDelete: (dept: Dept) => void;
  onChanged: () => void;
}

interface Counts {
  all: number;
  unassigned: number;
  disabled: number;
}

function DeptMenu({ at, onClose, items }: { at: { x: number; y: number }; onClose: () => void; items: Array<{ label: string; danger?: boolean; run: () => void }> }) {
  const box = useRef<HTMLDivElement>(null);
  useEscape(onClose, true);
  useEffect(() => {
    const onPress = (e: PointerEvent) => !box.current?.contains(e.target as Node) && onClose();
    document.addEventListener("pointerdown", onPress);
    return () => document.removeEventListener("pointerdown", onPress);
  }, [onClose]);
  const place = menuPlace(at.x, at.y, window.innerWidth, window.innerHeight);
  return (
    <div ref={box} role="menu" className="pop-menu pop-menu-float dept-tree-menu" style={place}>
      {items.map((it) => (
        <button
          key={it.label}
          type="button"
          role="menuitem"
          className="pop-menu-item pop-menu-item-compact hover-row dept-tree-menuitem"
          onClick={() => {
            onClose();
            it.run();
          }}
          style={{ color: it.danger ? "var(--danger)" : "var(--ink)" }}
        >
          {it.label}
        </button>
      ))}
    </div>
  );
}

export function DeptTree({ org, role, sel, setSel, expanded, setExpanded, onCreate, onEdit, onDelete, onChanged }: DeptTreeProps) {
  const [query, setQuery] = useState("");
  const [counts, setCounts] = useState<Counts | null>(null);
  const [menu, setMenu] = useState<{ dept: Dept; x: number; y: number } | null>(null);
  const [drag, setDrag] = useState<string | null>(null);
  const [over, setOver] = useState<{ id: string; pos: DropPos } | null>(null);
  const within = useMemo(() => manageable(org, role), [org, role]);
  const rows = useMemo(() => treeRows(org, query, expanded), [org, query, expanded]);
  const own = useMemo(() => new Set(role.role === "super" ? [] : role.scope.map((s) => s.id)), [role]);
  const canDept = (id: string | null) => mayEdit(role, within, id);
  // Only the rows in view are drawn: a search can open thousands of departments.
  const scroller = useRef<HTMLDivElement>(null);
  const firstRow = role.role === "super" ? ROW_HEIGHT : 0;
  const virtual = useVirtualizer({ count: rows.length, getScrollElement: () => scroller.current, estimateSize: () => ROW_HEIGHT, overscan: 12, scrollMargin: firstRow });

  useEffect(() => {
    let live = true;
    manageApi.members({ limit: 1 }).then(
      (r) => live && setCounts((r.counts as Counts | undefined) ?? null),
      () => live && setCounts(null),
    );
    return () => {
      live = false;
    };
  }, [org.at]);

  const toggle = (id: string) => {
    const next = new Set(expanded);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    setExpanded(next);
  };

  const onOver = (e: DragEvent, d: Dept) => {
    const types = e.dataTransfer.types;
    let pos: DropPos | null = null;
    if (types.includes(USERS_TYPE)) pos = "inside";
    else if (drag && drag !== d.id && canDept(d.id)) {
      const r = e.currentTarget.getBoundingClientRect();
      pos = dropPos((e.clientY - r.top) / Math.max(1, r.height));
    }
    if (!pos) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "move";
    if (over?.id !== d.id || over.pos !== pos) setOver({ id: d.id, pos });
  };

  const onDrop = async (e: DragEvent, d: Dept) => {
    e.preventDefault();
    const pos = over?.id === d.id ? over.pos : "inside";
    setOver(null);
    const users = e.dataTransfer.getData(USERS_TYPE);
    const moved = e.dataTransfer.getData(DEPT_TYPE) || drag;
    setDrag(null);
    try {
      if (users) {
        const ids = JSON.parse(users) as string[];
        const r = await manageApi.batch({ users: ids, op: "move", dept_id: d.id });
        toast(t("已把 {n} 人调到「{name}」", "Moved {n} people to “{name}”", { n: Number(r.total ?? ids.length), name: d.name }));
        onChanged();
        return;
      }
      if (!moved) return;
      const plan = planDrop(org, moved, d.id, pos);
      if (plan.kind === "none") return;
      if (plan.kind === "refuse") {
        toast(plan.text, "err");
        return;
      }
      if (plan.kind === "reorder") await manageApi.reorder(plan.body);
      else await manageApi.updateDept(plan.id, plan.body);
      if (plan.kind === "update" && pos === "inside") setExpanded(new Set([...expanded, d.id]));
      onChanged();
    } catch (err) {
      toast(errorText(err), "err");
    }
  };

  const fixed = (key: Selection["kind"], label: string, n: number | undefined) => (
    <button type="button" data-tree-entry={key} aria-current={sel.kind === key ? "true" : undefined} onClick={() => setSel({ kind: key } as Selection)} style={entryStyle(sel.kind === key, 6)}>
      <span style={{ flex: 1 }}>{label}</span>
      {n !== undefined && <span style={{ fontSize: 12, color: "var(--ink-3)" }}>{n}</span>}
    </button>
  );

  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 6, minHeight: 0 }}>
      <div style={{ display: "flex", gap: 6 }}>
        <input value={query} onChange={(e) => setQuery(e.target.value)} placeholder={t("搜索部门", "Search departments")} aria-label={t("搜索部门", "Search departments")} className="dept-tree-field" style={fieldStyle} />
        {canDept(null) && (
          <button type="button" title={t("新建一级部门", "New top-level department")} onClick={() => onCreate(null)} className="dept-tree-button" style={fieldStyle}>
            {t("＋ 部门", "＋ Department")}
          </button>
        )}
      </div>
      <div ref={scroller} role="tree" aria-label={t("组织架构", "Org structure")} style={{ overflowY: "auto", minHeight: 0 }}>
        {role.role === "super" && fixed("all", t("全部成员", "All members"), counts?.all)}
        <div style={{ height: virtual.getTotalSize(), position: "relative" }}>
        {virtual.getVirtualItems().map((item) => {
          const { dept: d, depth, hasKids, open } = rows[item.index]!;
          const on = sel.kind === "dept" && sel.id === d.id;
          const editable = canDept(d.id);
          const draggable = editable && !own.has(d.id);
          const mark = over?.id === d.id ? over.pos : null;
          return (
            <div
              key={d.id}
              role="treeitem"
              aria-selected={on}
              aria-expanded={hasKids ? open : undefined}
              data-dept={d.id}
              draggable={draggable}
              onDragStart={(e) => {
                e.dataTransfer.setData(DEPT_TYPE, d.id);
                e.dataTransfer.effectAllowed = "move";
                setDrag(d.id);
              }}
              onDragEnd={() => {
                setDrag(null);
                setOver(null);
              }}
              onDragOver={(e) => onOver(e, d)}
              onDragLeave={() => over?.id === d.id && setOver(null)}
              onDrop={(e) => void onDrop(e, d)}
              onClick={() => setSel({ kind: "dept", id: d.id })}
              style={{
                ...entryStyle(on, rowIndent(depth)),
                position: "absolute",
                top: 0,
                left: 0,
                height: ROW_HEIGHT,
                transform: `translateY(${item.start - firstRow}px)`,
                borderTop: mark === "before" ? "2px solid var(--brand, #3370ff)" : "2px solid transparent",
                borderBottom: mark === "after" ? "2px solid var(--brand, #3370ff)" : "2px solid transparent",
                outline: mark === "inside" ? "2px solid var(--brand, #3370ff)" : "none",
                outlineOffset: -2,
              }}
            >
              <span style={{ width: 14, flexShrink: 0 }}>
                {hasKids && (
                  <button
                    type="button"
                    aria-label={open ? t("收起", "Collapse") : t("展开", "Expand")}
                    onClick={(e) => {
                      e.stopPropagation();
                      toggle(d.id);
                    }}
                    style={{ ...plainButton, fontSize: 10 }}
                  >
                    {open ? "▾" : "▸"}
                  </button>
                )}
              </span>
              <span style={{ flex: 1, minWidth: 0, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{d.name}</span>
              <span style={{ fontSize: 12, color: "var(--ink-3)" }}>{d.total ?? 0}</span>
              {editable && (
                <button
                  type="button"
                  aria-label={t("{name} 的操作", "Actions for {name}", { name: d.name })}
                  onClick={(e) => {
                    e.stopPropagation();
                    setMenu({ dept: d, x: e.clientX, y: e.clientY });
                  }}
                  style={{ ...plainButton, padding: "0 4px" }}
                >
                  ⋯
                </button>
              )}
            </div>
          );
        })}
        </div>
        {fixed("unassigned", t("未分配部门", "No department"), counts?.unassigned)}
        {role.perms.includes("status") && fixed("disabled", t("已停用", "Deactivated"), counts?.disabled)}
        {org.depts.length === 0 && (
          <div style={{ padding: 12, fontSize: 13, color: "var(--ink-3)" }}>
            <div>{t("还没有部门。", "No departments yet.")}</div>
            <div style={{ marginTop: 4 }}>
              {canDept(null)
                ? t("点右上「＋ 部门」新建，或到「批量导入」用表格一次建好。", "Click ＋ Department at the top right, or create them all at once from a spreadsheet under Bulk import.")
                : t("请超级管理员先建部门。", "Ask a super admin to create departments first.")}
            </div>
          </div>
        )}
        {role.perms.includes("dept") && (org.children.get("")?.length ?? 0) > 1 && (
          <div style={{ padding: "8px 6px", fontSize: 12, color: "var(--ink-3)" }}>
            {t("拖动部门可调整顺序；拖到另一个部门中间可移入其下。也可以把右侧选中的成员拖到部门上。", "Drag departments to reorder; drop onto another department to move it under it. You can also drag selected members on the right onto a department.")}
          </div>
        )}
      </div>
      {menu && (
        <DeptMenu
          at={menu}
          onClose={() => setMenu(null)}
          items={[
            { label: t("添加子部门", "Add sub-department"), run: () => onCreate(menu.dept.id) },
            { label: t("编辑部门", "Edit department"), run: () => onEdit(menu.dept) },
            { label: t("删除部门", "Delete department"), danger: true, run: () => onDelete(menu.dept) },
          ]}
        />
      )}
    </div>
  );
}

const ROW_HEIGHT = 32;

function entryStyle(on: boolean, indent: number) {
  return {
    height: ROW_HEIGHT,
    display: "flex",
    alignItems: "center",
    gap: 6,
    width: "100%",
    boxSizing: "border-box" as const,
    padding: `0 8px 0 ${indent}px`,
    border: "none",
    borderRadius: 6,
    cursor: "pointer",
    font: "inherit",
    fontSize: 14,
    textAlign: "left" as const,
    background: on ? "var(--accent-soft, rgba(51,112,255,.1))" : "none",
    color: on ? "var(--accent, #3370ff)" : "var(--ink)",
  };
}
