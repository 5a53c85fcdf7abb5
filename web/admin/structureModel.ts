// The structure tab's rules without the page: what the tree shows for a search, what a drop sends,
// who may edit which department, and where the pop-ups go inside the window.
import { deptPath, deptSubtree, type AdminIdentity, type Dept, type DirectoryModel } from "../chat/people/DirectoryClient";
import { t } from "../shell/i18n";
import { matchScore } from "../shell/names";

export const USERS_TYPE = "text/x-dovrask-users";
export const DEPT_TYPE = "text/x-dovrask-dept";

export type Selection = { kind: "all" } | { kind: "dept"; id: string } | { kind: "unassigned" } | { kind: "disabled" };
export type DropPos = "before" | "after" | "inside";

/** The departments a sub-admin manages (their scope with everything below); null: everything. */
export function manageable(model: DirectoryModel, role: AdminIdentity): Set<string> | null {
  if (role.role === "super") return null;
  const out = new Set<string>();
  for (const s of role.scope) for (const id of deptSubtree(model, s.id)) out.add(id);
  return out;
}

/** null stands for the organisation root, which only a super admin edits. */
export function mayEdit(role: AdminIdentity, within: Set<string> | null, id: string | null): boolean {
  if (!role.perms.includes("dept")) return false;
  if (role.role === "super") return true;
  return id !== null && !!within?.has(id);
}

export interface TreeRow {
  dept: Dept;
  depth: number;
  hasKids: boolean;
  open: boolean;
}

/**
 * The rows of the tree in order. With a query, every department whose name holds it and all
 * departments above those are shown, opened; without one, only the expanded ones open.
 */
export function treeRows(model: DirectoryModel, query: string, expanded: ReadonlySet<string>): TreeRow[] {
  const q = query.trim().toLowerCase();
  let shown: Set<string> | null = null;
  if (q) {
    shown = new Set();
    for (const d of model.depts) {
      if (!d.name.toLowerCase().includes(q)) continue;
      // Walk up until a department already shown: its ancestors are in already.
      for (let at: Dept | undefined = d; at && !shown.has(at.id); at = at.parent_id ? model.byId.get(at.parent_id) : undefined) shown.add(at.id);
    }
  }
  const rows: TreeRow[] = [];
  const seen = new Set<string>();
  const walk = (parent: string, depth: number) => {
    for (const d of model.children.get(parent) ?? []) {
      if ((shown && !shown.has(d.id)) || seen.has(d.id)) continue;
      seen.add(d.id);
      const kids = model.children.get(d.id) ?? [];
      const open = shown ? true : expanded.has(d.id);
      rows.push({ dept: d, depth, hasKids: kids.length > 0, open });
      if (open) walk(d.id, depth + 1);
    }
  };
  walk("", 0);
  return rows;
}

export const rowIndent = (depth: number) => 6 + 16 * depth;

/** Where a department dropped at `fraction` of a row's height goes. */
export function dropPos(fraction: number): DropPos {
  return fraction < 0.28 ? "before" : fraction > 0.72 ? "after" : "inside";
}

export type DropPlan = { kind: "refuse"; text: string } | { kind: "update"; id: string; body: { parent_id: string | null; index?: number } } | { kind: "reorder"; body: { parent_id: string | null; ids: string[] } } | { kind: "none" };

/** What dropping department `drag` on row `target` at `pos` sends. */
export function planDrop(model: DirectoryModel, drag: string, target: string, pos: DropPos): DropPlan {
  if (drag === target) return { kind: "none" };
  const refuse: DropPlan = { kind: "refuse", text: t("不能移到自己的下级部门里", "Can’t move into its own sub-department") };
  const under = deptSubtree(model, drag);
  if (pos === "inside") return under.has(target) ? refuse : { kind: "update", id: drag, body: { parent_id: target } };
  const parent = model.byId.get(target)?.parent_id || null;
  if (parent && under.has(parent)) return refuse;
  const siblings = (model.children.get(parent ?? "") ?? []).map((d) => d.id).filter((id) => id !== drag);
  const index = siblings.indexOf(target) + (pos === "after" ? 1 : 0);
  const now = model.byId.get(drag)?.parent_id || null;
  if (now === parent) {
    siblings.splice(index, 0, drag);
    return { kind: "reorder", body: { parent_id: parent, ids: siblings } };
  }
  return { kind: "update", id: drag, body: { parent_id: parent, index } };
}

/** "部门下还有 …" when a department still holds something, else null. */
export function deleteBlocker(subs: number, members: number): string | null {
  const items = [subs > 0 ? t("{n} 个子部门", "{n} sub-departments", { n: subs }) : "", members > 0 ? t("{n} 名成员", "{n} members", { n: members }) : ""].filter(Boolean);
  if (!items.length) return null;
  return t("部门下还有 {items}。请先把它们移到别的部门再删除（成员可多选后「调整部门」）。", "This department still has {items}. Move them to another department first (select members and use Change department).", { items: items.join(t("、", ", ")) });
}

export const pathText = (model: DirectoryModel, id: string) =>
  deptPath(model, id)
    .map((d) => d.name)
    .join(" / ");

/** A menu opened at the pointer, kept inside the window. */
export const menuPlace = (x: number, y: number, w: number, h: number) => ({ left: Math.max(0, Math.min(x, w - 170)), top: Math.max(0, Math.min(y, h - 160)) });

/** The picker's list: below the field, or above when the bottom lacks room and the top has it. */
export function listPlace(field: { top: number; bottom: number; left: number; width: number }, w: number, h: number): { top?: number; bottom?: number; left: number; width: number } {
  const width = Math.max(field.width, 260);
  const left = Math.max(0, Math.min(field.left, w - width - 8));
  const above = field.bottom + 290 > h && field.top > 300;
  return above ? { bottom: h - field.top + 4, left, width } : { top: field.bottom + 4, left, width };
}

// eslint-disable-next-line qevo/page-locale -- department paths sort in Chinese order in every language
const collator = new Intl.Collator("zh-Hans-CN");

/** The picker's options: at most 80, by score with a query, else by path. */
export function pickerOptions(model: DirectoryModel, query: string, exclude: ReadonlySet<string>): Array<{ id: string; path: string; total: number }> {
  const q = query.trim();
  const lower = q.toLowerCase();
  const all = model.depts.filter((d) => !exclude.has(d.id)).map((d) => ({ id: d.id, path: pathText(model, d.id), total: d.total ?? 0, name: d.name }));
  if (!q) return all.sort((a, b) => collator.compare(a.path, b.path)).slice(0, 80);
  return all
    .map((o) => ({ o, s: Math.max(matchScore(q, o.name), o.path.toLowerCase().includes(lower) ? 1 : 0) }))
    .filter((x) => x.s > 0)
    .sort((a, b) => b.s - a.s)
    .slice(0, 80)
    .map((x) => x.o);
}
