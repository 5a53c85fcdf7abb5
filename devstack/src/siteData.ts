// A site's data: tables with fields, hidden fields and a recycle bin, their records, views that put
// part of a table on a page, and requests for such views waiting for the table's editors. Dropped
// fields and binned tables keep their data for 30 days.
import { HttpError, str } from "./http";
import { newId, type Actor, type SchemaSnapshot } from "./siteBase";

export const KEEP_MS = 30 * 24 * 3600_000;
const NAME_RE = /^[\p{L}][\p{L}\p{N}_-]{0,39}$/u;
const KEY_RE = /^[\p{L}][\p{L}\p{N}_]{0,39}$/u;
const TYPES = new Set(["text", "longtext", "number", "money", "date", "datetime", "select", "multiselect", "checkbox", "person", "people", "file", "files", "link", "links", "lookup", "rollup"]);
const FNS = ["count", "sum", "avg", "min", "max"] as const;
type Fn = (typeof FNS)[number];
const FN_TEXT: Record<Fn, string> = { count: "条数", sum: "合计", avg: "平均", min: "最小", max: "最大" };

export interface Field {
  label?: string;
  type: string;
  to?: string;
  via?: string;
  field?: string;
  from?: string;
  fn?: string;
}

interface Hidden {
  def: Field;
  dropped_at: number;
  from_retype?: string;
}

interface Row {
  _id: string;
  _created_by: string;
  _created_by_name: string;
  _created_at: number;
  values: Record<string, unknown>;
}

export interface Collection {
  name: string;
  label: string;
  page_path: string;
  fields: Record<string, Field>;
  access_text: string;
  rules?: unknown;
  rows: Row[];
  hidden: Record<string, Hidden>;
  deleted?: { by_name: string; at: number };
}

interface Measure {
  fn: Fn;
  field?: string;
}

interface ViewDef {
  name: string;
  label: string;
  mode: "summary" | "rows";
  collection: string;
  page_path: string;
  group_by: string[];
  measures: Measure[];
  fields: string[];
}

export interface View extends ViewDef {
  created_by: string;
  created_by_name: string;
  updated: number;
}

export interface ViewRequest extends ViewDef {
  id: string;
  status: "pending" | "approved" | "declined" | "withdrawn";
  requested_by: string;
  requested_by_name: string;
  created: number;
  note?: string;
}

/** A schema change or insert, as one audit row. */
export interface Change {
  action: string;
  summary: string;
}

export interface TableInput {
  name: string;
  label: string;
  page_path?: string;
  fields: Record<string, Field>;
  access_text?: string;
  rules?: unknown;
  dropped_at?: number;
}

const labelOf = (c: Collection, key: string) => c.fields[key]?.label || c.hidden[key]?.def.label || key;
const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/** A cell as the record browser shows it: names of people, labels of linked records. */
export function cellText(v: unknown): string {
  if (v === null || v === undefined) return "";
  const one = (x: unknown): string => {
    if (x && typeof x === "object") {
      const o = x as { name?: unknown; label?: unknown };
      return typeof o.name === "string" ? o.name : typeof o.label === "string" ? o.label : JSON.stringify(x);
    }
    return String(x);
  };
  return Array.isArray(v) ? v.map(one).join("、") : one(v);
}

// Spreadsheet programs run a cell that starts with one of these as a formula.
const FORMULA_RE = /^[=+\-@\t\r]/;

/** RFC 4180 text with a BOM (so spreadsheet programs read UTF-8); text cells that would run as formulas get a leading '. */
export function csvText(table: unknown[][]): string {
  const cell = (v: unknown) => {
    let s = typeof v === "number" ? String(v) : cellText(v);
    if (typeof v !== "number" && FORMULA_RE.test(s)) s = "'" + s;
    return /[",\r\n]/.test(s) ? '"' + s.replace(/"/g, '""') + '"' : s;
  };
  return "\uFEFF" + table.map((r) => r.map(cell).join(",")).join("\r\n") + "\r\n";
}

function checkFields(fields: unknown): Record<string, Field> {
  if (!fields || typeof fields !== "object" || Array.isArray(fields)) throw new HttpError(400, "BAD_REQUEST", "fields 格式不对");
  const out: Record<string, Field> = {};
  for (const [key, f] of Object.entries(fields as Record<string, Record<string, unknown>>)) {
    if (!KEY_RE.test(key)) throw new HttpError(400, "BAD_REQUEST", `字段名「${key}」不对`);
    if (!f || typeof f !== "object" || !TYPES.has(f.type as string)) throw new HttpError(400, "BAD_REQUEST", `字段「${key}」的类型不对`);
    const def: Field = { type: f.type as string };
    for (const k of ["label", "to", "via", "field", "from", "fn"] as const) if (f[k] !== undefined) def[k] = str(f, k, { max: 80 });
    if ((def.type === "link" || def.type === "links") && !def.to) throw new HttpError(400, "BAD_REQUEST", `字段「${key}」要写指向哪张表（to）`);
    if (def.type === "lookup" && (!def.via || !def.field)) throw new HttpError(400, "BAD_REQUEST", `字段「${key}」要写 via 和 field`);
    if (def.type === "rollup" && (!def.from || (def.fn !== undefined && !FNS.includes(def.fn as Fn)))) throw new HttpError(400, "BAD_REQUEST", `字段「${key}」要写 from 和 fn`);
    out[key] = def;
  }
  return out;
}

function checkTable(t: Record<string, unknown>): TableInput {
  const name = str(t, "name", { max: 40 });
  if (!NAME_RE.test(name)) throw new HttpError(400, "BAD_REQUEST", `表名「${name}」不对`);
  const dropped = t.dropped_at;
  if (dropped !== undefined && (typeof dropped !== "number" || !Number.isFinite(dropped))) throw new HttpError(400, "BAD_REQUEST", "dropped_at 格式不对");
  return {
    name,
    label: str(t, "label", { optional: true, max: 80 }) || name,
    page_path: str(t, "page_path", { optional: true, max: 200 }) || undefined,
    fields: checkFields(t.fields),
    access_text: str(t, "access_text", { optional: true, max: 500 }) || undefined,
    rules: t.rules,
    dropped_at: dropped as number | undefined,
  };
}

function checkViewDef(v: Record<string, unknown>, pagePath: string): ViewDef {
  const name = str(v, "name", { max: 40 });
  if (!NAME_RE.test(name)) throw new HttpError(400, "BAD_REQUEST", `视图名「${name}」不对`);
  const mode = v.mode === "summary" ? "summary" : v.mode === "rows" || v.mode === undefined ? "rows" : null;
  if (!mode) throw new HttpError(400, "BAD_REQUEST", "mode 只能是 summary 或 rows");
  const names = (k: string) => {
    const a = v[k] ?? [];
    if (!Array.isArray(a) || a.some((x) => typeof x !== "string")) throw new HttpError(400, "BAD_REQUEST", `${k} 格式不对`);
    return a as string[];
  };
  const measures = (Array.isArray(v.measures) ? v.measures : []).map((m: Record<string, unknown>) => {
    const fn = (m?.fn ?? "count") as Fn;
    if (!FNS.includes(fn) || (m.field !== undefined && typeof m.field !== "string")) throw new HttpError(400, "BAD_REQUEST", "measures 格式不对");
    return { fn, ...(m.field ? { field: m.field as string } : {}) };
  });
  return { name, label: str(v, "label", { optional: true, max: 80 }) || name, mode, collection: str(v, "collection", { max: 40 }), page_path: pagePath, group_by: names("group_by"), measures, fields: names("fields") };
}

export class SiteData {
  collections: Collection[] = [];
  views: View[] = [];
  requests: ViewRequest[] = [];

  live(name: string): Collection | undefined {
    return this.collections.find((c) => c.name === name && !c.deleted);
  }

  table(name: string): Collection {
    const c = this.live(name);
    if (!c) throw new HttpError(404, "M_NOT_FOUND", "找不到这张数据表");
    return c;
  }

  binned(name: string): Collection | undefined {
    return this.collections.find((c) => c.name === name && c.deleted);
  }

  /** Forgets dropped fields and binned tables whose 30 days are over. */
  purge(now = Date.now()): void {
    this.collections = this.collections.filter((c) => !c.deleted || c.deleted.at + KEEP_MS > now);
    for (const c of this.collections) {
      for (const [key, h] of Object.entries(c.hidden)) {
        if (h.dropped_at + KEEP_MS > now) continue;
        delete c.hidden[key];
        for (const r of c.rows) delete r.values[key];
      }
    }
  }

  // A key not taken by a field or a hidden field of the table.
  private freeKey(c: Collection, base: string): string {
    for (let n = 1; ; n++) {
      const k = n === 1 ? base : base + n;
      if (!c.fields[k] && !c.hidden[k]) return k;
    }
  }

  // A field leaves the table's fields but keeps its values, under a key of its own when another
  // hidden field holds its name or it is the old type of a field that stays.
  private hide(c: Collection, key: string, at: number, fromRetype?: string): void {
    const def = c.fields[key]!;
    const hk = fromRetype || c.hidden[key] ? this.freeKey(c, key + "_old") : key;
    if (hk !== key) for (const r of c.rows) if (key in r.values) (r.values[hk] = r.values[key]), delete r.values[key];
    c.hidden[hk] = { def, dropped_at: at, ...(fromRetype ? { from_retype: fromRetype } : {}) };
    delete c.fields[key];
  }

  // Brings the table's fields to `wanted`: missing ones hide, changed types keep their old values apart.
  private align(c: Collection, wanted: Record<string, Field>, at: number, retype: boolean): void {
    for (const key of Object.keys(c.fields)) {
      if (!wanted[key]) this.hide(c, key, at);
      else if (retype && wanted[key].type !== c.fields[key]!.type) this.hide(c, key, at, key);
    }
    for (const [key, def] of Object.entries(wanted)) {
      const h = c.hidden[key];
      if (h && !c.fields[key] && h.def.type === def.type && !h.from_retype) delete c.hidden[key];
      else if (h && !c.fields[key]) {
        const hk = this.freeKey(c, key + "_old");
        c.hidden[hk] = h;
        delete c.hidden[key];
        for (const r of c.rows) if (key in r.values) (r.values[hk] = r.values[key]), delete r.values[key];
      }
      c.fields[key] = def;
    }
  }

  /** Creates or replaces tables as the user's AI asks; what a new schema leaves out is hidden, not deleted. */
  applySchema(tables: TableInput[], pagePaths: Set<string>, now = Date.now()): Change[] {
    for (const t of tables) {
      if (t.page_path && !pagePaths.has(t.page_path)) throw new HttpError(400, "BAD_REQUEST", `没有「${t.page_path}」这一页`);
      if (!this.live(t.name) && this.binned(t.name)) throw new HttpError(409, "M_EXISTS", `回收站里有同名的表「${t.name}」`);
    }
    const out: Change[] = [];
    for (const t of tables) {
      let c = this.live(t.name);
      const fresh = !c;
      if (!c) this.collections.push((c = { name: t.name, label: t.label, page_path: t.page_path ?? "/", fields: {}, access_text: "", rows: [], hidden: {} }));
      this.align(c, t.fields, t.dropped_at ?? now, true);
      c.label = t.label;
      if (t.page_path) c.page_path = t.page_path;
      c.access_text = t.access_text ?? (c.access_text || "能看这一页的人都能看，数据写入者能提交");
      if (t.rules !== undefined) c.rules = t.rules;
      out.push({ action: fresh ? "schema.create" : "schema.update", summary: `${t.label}（${t.name}）` });
    }
    return out;
  }

  insert(name: string, records: Array<Record<string, unknown>>, who: Actor, now = Date.now()): Change {
    const c = this.table(name);
    const rows = records.map((rec, i) => {
      if (!rec || typeof rec !== "object" || Array.isArray(rec)) throw new HttpError(400, "BAD_REQUEST", "记录格式不对");
      const { _created_at, ...values } = rec;
      for (const k of Object.keys(values)) if (!c.fields[k]) throw new HttpError(400, "BAD_REQUEST", `「${name}」没有字段「${k}」`);
      if (_created_at !== undefined && typeof _created_at !== "number") throw new HttpError(400, "BAD_REQUEST", "_created_at 格式不对");
      return { _id: newId("rec_"), _created_by: who.user, _created_by_name: who.name, _created_at: (_created_at as number | undefined) ?? now + i, values };
    });
    c.rows.push(...rows);
    return { action: "data.insert", summary: `${c.label} 新增 ${rows.length} 条` };
  }

  /** A view goes live (made directly or approved); one of the same name is replaced. */
  putView(def: ViewDef, by: Actor, now = Date.now()): void {
    this.table(def.collection);
    const { name, label, mode, collection, page_path, group_by, measures, fields } = def;
    const view = { name, label, mode, collection, page_path, group_by, measures, fields, created_by: by.user, created_by_name: by.name, updated: now };
    this.views = this.views.filter((v) => v.name !== name).concat(view);
  }

  request(def: ViewDef, by: Actor, now = Date.now()): ViewRequest {
    this.table(def.collection);
    const r: ViewRequest = { ...def, id: newId("vr_"), status: "pending", requested_by: by.user, requested_by_name: by.name, created: now };
    this.requests.push(r);
    return r;
  }

  /** The user's AI changes tables, adds records, views and view requests; all is checked before anything changes but the records. */
  aiChange(b: Record<string, unknown>, pagePaths: Set<string>, who: Actor): Change[] {
    const list = (k: string) => {
      if (b[k] !== undefined && !Array.isArray(b[k])) throw new HttpError(400, "BAD_REQUEST", `${k} must be a list`);
      return (b[k] ?? []) as Array<Record<string, unknown>>;
    };
    const onPage = (v: Record<string, unknown>) => {
      const path = str(v, "page", { optional: true, max: 200 }) || str(v, "page_path", { optional: true, max: 200 }) || "/";
      if (!pagePaths.has(path)) throw new HttpError(400, "BAD_REQUEST", `没有「${path}」这一页`);
      return checkViewDef(v, path);
    };
    const tables = list("schema").map(checkTable);
    const views = list("views").map(onPage);
    const requests = list("view_requests").map(onPage);
    const rows = Object.entries(b.rows && typeof b.rows === "object" ? b.rows : {});
    if (rows.some(([, r]) => !Array.isArray(r))) throw new HttpError(400, "BAD_REQUEST", "rows must hold lists");
    const out = this.applySchema(tables, pagePaths);
    for (const [name, records] of rows) out.push(this.insert(name, records as Array<Record<string, unknown>>, who));
    for (const v of views) this.putView(v, who), out.push({ action: "schema.update", summary: `建视图「${v.label}」` });
    for (const v of requests) this.request(v, who), out.push({ action: "schema.update", summary: `申请视图「${v.label}」放到 ${v.page_path}` });
    return out;
  }

  unhide(name: string, keys: string[]): Change {
    const c = this.table(name);
    for (const k of keys) {
      if (!c.hidden[k]) throw new HttpError(404, "M_NOT_FOUND", `没有藏起的字段「${k}」`);
      if (c.fields[k]) throw new HttpError(409, "M_EXISTS", `已经有字段「${k}」了`);
    }
    for (const k of keys) (c.fields[k] = c.hidden[k]!.def), delete c.hidden[k];
    return { action: "schema.update", summary: `${c.label} 恢复字段 ${keys.map((k) => labelOf(c, k)).join("、")}` };
  }

  drop(name: string, confirmRows: boolean, byName: string, now = Date.now()): Change {
    const c = this.table(name);
    if (c.rows.length && !confirmRows) throw new HttpError(400, "BAD_REQUEST", `「${c.label}」里还有 ${c.rows.length} 条记录，要连记录一起移到回收站，请确认（confirm_delete_rows）`);
    c.deleted = { by_name: byName, at: now };
    return { action: "schema.drop", summary: `${c.label}（${c.rows.length} 条）移到回收站` };
  }

  restore(name: string): Change {
    const c = this.binned(name);
    if (!c) throw new HttpError(404, "M_NOT_FOUND", "回收站里没有这张表");
    if (this.live(name)) throw new HttpError(409, "M_EXISTS", `已经有一张叫「${name}」的表了`);
    delete c.deleted;
    return { action: "site.restore", summary: `${c.label}（从回收站恢复）` };
  }

  /** Tables and views of deleted pages move to the page above. */
  rehome(gone: Set<string>, to: string): void {
    for (const x of [...this.collections, ...this.views, ...this.requests]) if (gone.has(x.page_path)) x.page_path = to;
  }

  snapshot(): SchemaSnapshot {
    const out: SchemaSnapshot = {};
    for (const c of this.collections) if (!c.deleted) out[c.name] = structuredClone({ label: c.label, page_path: c.page_path, fields: c.fields, access_text: c.access_text, ...(c.rules !== undefined ? { rules: c.rules } : {}) });
    return out;
  }

  /**
   * The tables (of the pages `inScope` takes) back to a snapshot's structure; no data is deleted:
   * fields that did not exist then hide, tables that did not exist then go to the bin, binned tables
   * that existed then come back.
   */
  rollback(snap: SchemaSnapshot, inScope: (pagePath: string) => boolean, byName: string, now = Date.now()): void {
    for (const c of this.collections) if (!c.deleted && inScope(c.page_path) && !snap[c.name]) c.deleted = { by_name: byName, at: now };
    for (const [name, t] of Object.entries(structuredClone(snap))) {
      if (!inScope(t.page_path)) continue;
      let c = this.live(name) ?? this.binned(name);
      if (c) delete c.deleted;
      else this.collections.push((c = { name, label: t.label, page_path: t.page_path, fields: {}, access_text: "", rows: [], hidden: {} }));
      this.align(c, t.fields as Record<string, Field>, now, false);
      Object.assign(c, { label: t.label, page_path: t.page_path, access_text: t.access_text });
      if (t.rules === undefined) delete c.rules;
      else c.rules = t.rules;
    }
  }

  // ---- reading ----

  private value(c: Collection, r: Row, key: string): unknown {
    const f = c.fields[key]!;
    const v = r.values[key];
    const linked = (table: string | undefined, id: unknown) => (table ? this.live(table)?.rows.find((x) => x._id === id) : undefined);
    // A linked record shows as its first plain field.
    const titleOf = (id: unknown) => {
      const t = f.to ? this.live(f.to) : undefined;
      const first = t && Object.keys(t.fields).find((k) => !["link", "links", "lookup", "rollup"].includes(t.fields[k]!.type));
      const row = linked(f.to, id);
      return { id, label: row && first ? cellText(row.values[first]) : String(id) };
    };
    switch (f.type) {
      case "link":
        return v === undefined || v === null ? null : titleOf(v);
      case "links":
        return Array.isArray(v) ? v.map(titleOf) : [];
      case "lookup": {
        const via = c.fields[f.via!];
        if (!via || (via.type !== "link" && via.type !== "links")) return null;
        const ids = via.type === "links" ? (Array.isArray(r.values[f.via!]) ? (r.values[f.via!] as unknown[]) : []) : [r.values[f.via!]];
        const found = ids.map((id) => linked(via.to, id)?.values[f.field!] ?? null);
        return via.type === "links" ? found : (found[0] ?? null);
      }
      case "rollup": {
        const from = this.live(f.from!);
        if (!from) return null;
        const links = Object.keys(from.fields).filter((k) => ["link", "links"].includes(from.fields[k]!.type) && from.fields[k]!.to === c.name);
        const pointing = from.rows.filter((x) => links.some((k) => x.values[k] === r._id || (Array.isArray(x.values[k]) && (x.values[k] as unknown[]).includes(r._id))));
        return measure((f.fn ?? "count") as Fn, f.field ? pointing.map((x) => x.values[f.field!]) : pointing);
      }
      default:
        return v ?? null;
    }
  }

  private record(c: Collection, r: Row, keys: string[]) {
    const out: Record<string, unknown> = { _id: r._id, _created_by_name: r._created_by_name, _created_at: r._created_at };
    for (const k of keys) out[k] = this.value(c, r, k);
    return out;
  }

  // Newest first; the order a cursor continues.
  private ordered(c: Collection): Row[] {
    return [...c.rows].sort((a, b) => b._created_at - a._created_at || (a._id < b._id ? 1 : a._id > b._id ? -1 : 0));
  }

  /** One page of records; q matches any cell's text, the cursor continues after the last record sent. */
  query(name: string, o: { limit: number; q: string; cursor?: string }) {
    const c = this.table(name);
    const keys = Object.keys(c.fields);
    const q = o.q.trim().toLowerCase();
    let rows = this.ordered(c).map((r) => ({ r, rec: this.record(c, r, keys) }));
    if (q) rows = rows.filter(({ rec }) => keys.some((k) => cellText(rec[k]).toLowerCase().includes(q)) || String(rec._created_by_name).toLowerCase().includes(q));
    const total = rows.length;
    let start = 0;
    if (o.cursor !== undefined) {
      const at = readCursor(o.cursor, q);
      start = rows.findIndex(({ r }) => r._created_at < at.t || (r._created_at === at.t && r._id < at.id));
      if (start < 0) start = rows.length;
    }
    const page = rows.slice(start, start + o.limit);
    const last = page.at(-1)?.r;
    const more = start + page.length < rows.length;
    return { items: page.map((x) => x.rec), ...(more && last ? { next: makeCursor(last, q) } : {}), total };
  }

  /** The table as rows of cells: 提交人, 时间 and one column per field. */
  sheet(name: string): unknown[][] {
    const c = this.table(name);
    const keys = Object.keys(c.fields);
    return [["提交人", "时间", ...keys.map((k) => labelOf(c, k))], ...this.ordered(c).map((r) => [r._created_by_name, new Date(r._created_at).toISOString(), ...keys.map((k) => this.value(c, r, k))])];
  }

  view(name: string): View {
    const v = this.views.find((x) => x.name === name);
    if (!v) throw new HttpError(404, "M_NOT_FOUND", "找不到这个视图");
    return v;
  }

  /** What a view shows: its fields of the newest records, or one row per group with a value per measure. */
  viewQuery(v: View, limit: number) {
    const c = this.table(v.collection);
    const known = (k: string) => !!c.fields[k];
    if (v.mode === "rows") {
      const keys = v.fields.length ? v.fields.filter(known) : Object.keys(c.fields);
      return { items: this.ordered(c).slice(0, limit).map((r) => this.record(c, r, keys)), fields: keys };
    }
    const groupBy = v.group_by.filter(known);
    const measures: Measure[] = v.measures.length ? v.measures : [{ fn: "count" }];
    const columns = [...groupBy.map((k) => labelOf(c, k)), ...measures.map((m) => FN_TEXT[m.fn] + (m.field ? " " + labelOf(c, m.field) : ""))];
    const groups = new Map<string, Row[]>();
    for (const r of this.ordered(c)) {
      const key = JSON.stringify(groupBy.map((k) => cellText(this.value(c, r, k))));
      groups.set(key, [...(groups.get(key) ?? []), r]);
    }
    const items = [...groups].slice(0, limit).map(([key, rows]) => {
      const item: Record<string, unknown> = {};
      (JSON.parse(key) as string[]).forEach((text, i) => (item[columns[i]!] = text));
      measures.forEach((m, i) => (item[columns[groupBy.length + i]!] = measure(m.fn, m.field && known(m.field) ? rows.map((r) => this.value(c, r, m.field!)) : rows)));
      return item;
    });
    return { items, fields: columns };
  }
}

function measure(fn: Fn, values: unknown[]): number | null {
  if (fn === "count") return values.filter((v) => v !== null && v !== undefined && v !== "").length;
  const nums = values.map((v) => (typeof v === "number" ? v : typeof v === "string" && v.trim() ? Number(v) : NaN)).filter(Number.isFinite);
  if (!nums.length) return null;
  if (fn === "sum") return nums.reduce((a, b) => a + b, 0);
  if (fn === "avg") return Math.round((nums.reduce((a, b) => a + b, 0) / nums.length) * 100) / 100;
  return fn === "min" ? Math.min(...nums) : Math.max(...nums);
}

// The cursor names the last record sent and the search it belongs to.
function makeCursor(r: Row, q: string): string {
  return Buffer.from(JSON.stringify({ t: r._created_at, id: r._id, q })).toString("base64url");
}

function readCursor(cursor: string, q: string): { t: number; id: string } {
  let v: { t?: unknown; id?: unknown; q?: unknown } | null = null;
  try {
    v = JSON.parse(Buffer.from(cursor, "base64url").toString("utf8"));
  } catch {
    // falls through to the refusal below
  }
  if (!v || typeof v !== "object" || typeof v.t !== "number" || typeof v.id !== "string") throw new HttpError(400, "BAD_REQUEST", "翻页标记不对，请回到第一页");
  if (v.q !== q) throw new HttpError(400, "BAD_REQUEST", "翻页标记和这次的搜索不一致，请回到第一页");
  return { t: v.t, id: v.id };
}

/** The tables' differences between two snapshots, as the diff lists them. */
export function schemaDiff(before: SchemaSnapshot, after: SchemaSnapshot) {
  const out = [];
  const names = (fields: Record<string, unknown>, keys: string[]) => keys.map((k) => (fields[k] as Field).label || k);
  for (const name of new Set([...Object.keys(before), ...Object.keys(after)])) {
    const a = before[name];
    const b = after[name];
    if (!a || !b) {
      out.push({ name, label: (b ?? a)!.label, status: a ? "removed" : "added", fields_added: [], fields_removed: [], fields_changed: [], rules_changed: false });
      continue;
    }
    const added = Object.keys(b.fields).filter((k) => !(k in a.fields));
    const removed = Object.keys(a.fields).filter((k) => !(k in b.fields));
    const changed = Object.keys(b.fields).filter((k) => k in a.fields && !same(a.fields[k], b.fields[k]));
    const rules = a.access_text !== b.access_text || !same(a.rules, b.rules);
    if (added.length || removed.length || changed.length || rules || a.label !== b.label)
      out.push({ name, label: b.label, status: "changed", fields_added: names(b.fields, added), fields_removed: names(a.fields, removed), fields_changed: names(b.fields, changed), rules_changed: rules });
  }
  return out;
}
