// The contacts page as rows: which rows each mode shows (all, tree, search, partners), and the
// windowed list over rows of fixed heights per kind.
import { bestScore, compareNames, fieldKey, matchScore, nameGroupLetter, nameQuery, SearchIndex, type NameKey, type NameQuery } from "../../shell/names";
import { t } from "../../shell/i18n";
import { deptPath, type Dept, type DirectoryModel } from "./DirectoryClient";
import type { ExternalContacts, PartnerOrg } from "./partners";
import { localPart } from "../../core/userIds";

export const ROW_HEIGHTS = { head: 28, org: 44, dept: 48, person: 60, card: 148 } as const;
export const OVERSCAN = 8;
export const SKELETON_ROWS = 8;
export const MAX_DEPT_HITS = 5;

export type ContactsMode = "all" | "tree" | "search" | "ext";

export interface ContactPerson {
  userId: string;
  name: string;
  org?: string;
}

export type Row =
  | { kind: "head"; key: string; text: string; letter?: string }
  | { kind: "org"; key: string; org: PartnerOrg; count: number }
  | { kind: "dept"; key: string; name: string; sub: string; count: string; target: string | null }
  | { kind: "person"; key: string; userId: string; name: string; sub: string; me: boolean; leader: boolean; external: boolean }
  | { kind: "card"; key: string; admin: boolean };

export interface ContactsInput {
  model: DirectoryModel | null;
  people: ContactPerson[];
  me: { id: string; name: string };
  partners: ExternalContacts | null;
}

const byName = (a: { name: string }, b: { name: string }) => compareNames(a.name, b.name);

// Collating is the costly part of sorting thousands of names: each list is ranked once, and the
// rows of every mode and every key compare ranks.
const rankings = new WeakMap<readonly ContactPerson[], Map<string, number>>();

function nameRanks(people: readonly ContactPerson[]): Map<string, number> {
  let ranks = rankings.get(people);
  if (!ranks) {
    const names = [...new Set(people.map((p) => p.name))].sort(compareNames);
    ranks = new Map(names.map((name, i) => [name, i]));
    rankings.set(people, ranks);
  }
  return ranks;
}

function nameOrder(people: readonly ContactPerson[]): (a: { name: string }, b: { name: string }) => number {
  const known = nameRanks(people);
  return (a, b) => {
    const x = known.get(a.name);
    const y = known.get(b.name);
    return x !== undefined && y !== undefined ? x - y : compareNames(a.name, b.name);
  };
}

/** The directory's people first, then whoever else the people list knows (partner people among them). */
export function mergePeople(model: DirectoryModel | null, listed: readonly ContactPerson[]): ContactPerson[] {
  const out: ContactPerson[] = (model?.people ?? []).map((p) => ({ userId: p.u, name: p.n || localPart(p.u) }));
  const seen = new Set(out.map((p) => p.userId));
  for (const p of listed) if (!seen.has(p.userId)) out.push(p);
  return out;
}

/** The people of this organisation: no partner people, no disabled accounts, the user always there. */
export function ownPeople(input: ContactsInput): ContactPerson[] {
  const disabled = input.model?.disabled;
  const own = input.people.filter((p) => !p.org && !disabled?.has(p.userId));
  if (input.me.id && !own.some((p) => p.userId === input.me.id)) own.unshift({ userId: input.me.id, name: input.me.name });
  return own;
}

export function subtitle(model: DirectoryModel | null, userId: string): string {
  const p = model?.byUser.get(userId);
  if (!p) return "";
  const dept = p.d?.[0] ? model!.byId.get(p.d[0])?.name : undefined;
  return [p.t, dept].filter(Boolean).join(" · ");
}

function personRow(input: ContactsInput, p: ContactPerson, opts: { sub?: string; leader?: boolean; prefix?: string } = {}): Row {
  return {
    kind: "person",
    key: `${opts.prefix ?? "p"}:${p.userId}`,
    userId: p.userId,
    name: p.name,
    sub: opts.sub ?? subtitle(input.model, p.userId),
    me: p.userId === input.me.id,
    leader: opts.leader ?? false,
    external: Boolean(p.org),
  };
}

const membersText = (n: number) => t("{n} 人", "{n} members", { n });
const ancestors = (model: DirectoryModel, dept: Dept) =>
  deptPath(model, dept.id)
    .slice(0, -1)
    .map((d) => d.name)
    .join(" / ");

function myDept(input: ContactsInput): Dept | undefined {
  const id = input.model?.byUser.get(input.me.id)?.d?.[0];
  return id ? input.model!.byId.get(id) : undefined;
}

export interface AllRows {
  rows: Row[];
  letters: string[];
}

export function allRows(input: ContactsInput): AllRows {
  const { model } = input;
  const own = ownPeople(input);
  const order = nameOrder(input.people);
  const rows: Row[] = [];
  if (model && model.depts.length) {
    const top = model.children.get("")?.length ?? 0;
    rows.push({ kind: "dept", key: "org-chart", name: t("组织架构", "Org chart"), sub: t("{n} 个一级部门", "{n} top-level departments", { n: top }), count: String(own.length), target: "" });
    const mine = myDept(input);
    if (mine) rows.push({ kind: "dept", key: "my-dept", name: `${t("我的部门", "My department")} · ${mine.name}`, sub: "", count: String(mine.total ?? 0), target: mine.id });
  }
  if (own.length === 1 && own[0]!.userId === input.me.id) rows.push({ kind: "card", key: "alone", admin: model?.role === "owner" || model?.role === "admin" });
  rows.push({ kind: "head", key: "all", text: `${t("全部成员", "All members")} · ${own.length}` });
  const groups = new Map<string, ContactPerson[]>();
  for (const p of own) {
    const letter = nameGroupLetter(p.name || localPart(p.userId));
    const group = groups.get(letter);
    if (group) group.push(p);
    else groups.set(letter, [p]);
  }
  const letters = [...groups.keys()].sort((a, b) => (a === "#" ? 1 : b === "#" ? -1 : a < b ? -1 : a > b ? 1 : 0));
  for (const letter of letters) {
    rows.push({ kind: "head", key: `letter:${letter}`, text: letter, letter });
    for (const p of groups.get(letter)!.sort(order)) rows.push(personRow(input, p));
  }
  return { rows, letters: letters.length > 3 ? letters : [] };
}

export function treeRows(input: ContactsInput, deptId: string | null): Row[] {
  const model = input.model;
  if (!model) return [];
  const rows: Row[] = [];
  // The user's own department is a shortcut from the top; inside a department it would hide that
  // the department is empty.
  const mine = deptId ? undefined : myDept(input);
  if (mine) {
    rows.push({ kind: "head", key: "my-label", text: t("我的部门", "My department") });
    rows.push({ kind: "dept", key: `mine:${mine.id}`, name: mine.name, sub: ancestors(model, mine), count: membersText(mine.total ?? 0), target: mine.id });
    rows.push({ kind: "head", key: "chart-label", text: t("组织架构", "Org chart") });
  }
  const children = model.children.get(deptId ?? "") ?? [];
  for (const d of children) rows.push({ kind: "dept", key: `d:${d.id}`, name: d.name, sub: "", count: membersText(d.total ?? 0), target: d.id });
  const own = ownPeople(input);
  const order = nameOrder(input.people);
  let members: ContactPerson[];
  const leaders = new Set(deptId ? (model.byId.get(deptId)?.leaders ?? []) : []);
  if (deptId) {
    members = own.filter((p) => model.byUser.get(p.userId)?.d?.includes(deptId));
    members.sort((a, b) => Number(leaders.has(b.userId)) - Number(leaders.has(a.userId)) || order(a, b));
  } else {
    members = own.filter((p) => !(model.byUser.get(p.userId)?.d?.length)).sort(order);
  }
  if (members.length && (children.length || !deptId)) {
    const label = deptId ? t("本部门成员", "Members of this department") : t("未分配部门", "No department");
    rows.push({ kind: "head", key: "members", text: `${label} · ${members.length}` });
  }
  for (const p of members) rows.push(personRow(input, p, { sub: model.byUser.get(p.userId)?.t ?? "", leader: leaders.has(p.userId) }));
  return rows;
}

interface SearchEntry {
  keys: Array<NameKey | null>;
  title: string;
  depts: readonly string[];
  rank: number;
  disabled: boolean;
  /** The person's row, kept so that rows still in sight after a key are not drawn again. */
  row?: { me: string; row: Row };
}

// Made once per people list and directory, so each key only compares prepared strings.
const searchIndexes = new WeakMap<readonly ContactPerson[], { model: DirectoryModel | null; index: SearchIndex<ContactPerson, SearchEntry> }>();

/** Makes the people's search index now, so the first key of a search finds it ready. */
export function prepareSearch(input: ContactsInput): SearchIndex<ContactPerson, SearchEntry> {
  const { model, people } = input;
  const known = searchIndexes.get(people);
  if (known && known.model === model && known.index.current) return known.index;
  const ranks = nameRanks(people);
  const deptNames = new Map(model?.depts.map((d) => [d.id, d.name.toLowerCase()]));
  const score = (q: NameQuery, e: SearchEntry): number => {
    if (e.disabled) return 0;
    const best = bestScore(q, e.keys);
    if (best) return best;
    if (e.title.includes(q.text)) return 35;
    return e.depts.some((id) => deptNames.get(id)?.includes(q.text)) ? 30 : 0;
  };
  const index = new SearchIndex<ContactPerson, SearchEntry>(
    people,
    (p) => {
      const entry = model?.byUser.get(p.userId);
      return {
        keys: [fieldKey(p.name), fieldKey(localPart(p.userId))],
        title: entry?.t ? entry.t.toLowerCase() : "",
        depts: entry?.d ?? [],
        rank: ranks.get(p.name)!,
        disabled: Boolean(model?.disabled.has(p.userId)),
      };
    },
    score,
  );
  searchIndexes.set(people, { model, index });
  return index;
}

export function searchRows(input: ContactsInput, query: string): Row[] {
  const q = query.trim();
  const model = input.model;
  const rows: Row[] = [];
  if (model?.available) {
    const depts = model.depts
      .map((d) => ({ d, score: matchScore(q, d.name) }))
      .filter((x) => x.score >= 50)
      .sort((a, b) => b.score - a.score)
      .slice(0, MAX_DEPT_HITS);
    if (depts.length) {
      rows.push({ kind: "head", key: "depts", text: t("部门", "Department") });
      for (const { d } of depts) rows.push({ kind: "dept", key: `sd:${d.id}`, name: d.name, sub: ancestors(model, d), count: membersText(d.total ?? 0), target: d.id });
    }
  }
  const index = prepareSearch(input);
  const nq = nameQuery(q);
  // A blank query matches everyone alike.
  const hits = nq ? index.search(nq) : index.entries.filter((x) => !x.entry.disabled).map((x) => ({ ...x, score: 1 }));
  hits.sort((a, b) => b.score - a.score || a.entry.rank - b.entry.rank);
  if (rows.length && hits.length) rows.push({ kind: "head", key: "people", text: t("人", "People") });
  for (const { item, entry } of hits) {
    if (entry.row?.me !== input.me.id) entry.row = { me: input.me.id, row: personRow(input, item) };
    rows.push(entry.row.row);
  }
  return rows;
}

export function partnerRows(input: ContactsInput): Row[] {
  const rows: Row[] = [];
  for (const { org, people } of input.partners?.orgs ?? []) {
    rows.push({ kind: "org", key: `o:${org.slug}`, org, count: people.length });
    const groups = new Map<string, typeof people>();
    for (const p of people) {
      const dept = p.dept ?? "";
      const group = groups.get(dept);
      if (group) group.push(p);
      else groups.set(dept, [p]);
    }
    const names = [...groups.keys()].sort((a, b) => (!a ? 1 : !b ? -1 : compareNames(a, b)));
    for (const dept of names) {
      if (names.length > 1 || dept) rows.push({ kind: "head", key: `o:${org.slug}:${dept}`, text: dept ? dept.split("/").join(" / ") : t("未标注部门", "No department listed") });
      const list = groups.get(dept)!.map((p) => ({ userId: p.mxid, name: p.name || localPart(p.mxid), org: org.name, title: p.title ?? "" })).sort(byName);
      for (const p of list) rows.push(personRow(input, p, { sub: p.title, prefix: `o:${org.slug}` }));
    }
  }
  return rows;
}

export function sharedCount(partners: ExternalContacts | null): number {
  return (partners?.orgs ?? []).reduce((n, o) => n + o.people.length, 0);
}

// ---- the windowed list -------------------------------------------------------------

export type RowHeights = Record<Row["kind"], number>;

/** Row tops as prefix sums; the last entry is the list's full height. */
export function rowOffsets(rows: readonly Row[], heights: RowHeights = ROW_HEIGHTS): number[] {
  const out = new Array<number>(rows.length + 1);
  out[0] = 0;
  for (let i = 0; i < rows.length; i++) out[i + 1] = out[i]! + heights[rows[i]!.kind];
  return out;
}

/** The first row whose bottom is below `y`. */
function rowAt(offsets: readonly number[], y: number): number {
  let lo = 0;
  let hi = offsets.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1]! <= y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export function visibleRows(offsets: readonly number[], scrollTop: number, height: number): { from: number; to: number } {
  const count = offsets.length - 1;
  if (count <= 0) return { from: 0, to: 0 };
  const first = rowAt(offsets, Math.max(0, scrollTop));
  const last = rowAt(offsets, Math.max(0, scrollTop + height - 1));
  return { from: Math.max(0, first - OVERSCAN), to: Math.min(count, last + 1 + OVERSCAN) };
}
