// The data tab of a site's settings: the tables the user's AI made, with their fields and hidden
// fields, the views that put parts of them on pages, requests for new views, the recycle bin and a
// record browser with CSV export. Tables and views are made by the AI; here they are inspected,
// approved or undone.
import { useEffect, useState } from "react";
import { locale, t } from "../shell/i18n";
import { ConfirmDialog, PromptDialog } from "../shell/dialogs";
import { Button, EmptyState, ErrorState, LoadingBlock, Modal, Tag, errorText, fieldStyle, relativeTime, toast } from "../shell/ui";
import { downloadSiteFile, sitePath, sitesFetch, type SiteCollection, type SiteDetail, type SiteField, type SiteView, type SiteViewRequest, type SiteViewShape } from "./SitesApi";
import { Section, change, hint, type TabProps } from "./siteSettingsParts";
import { useWorkQuery } from "./WorkApi";
import "./work.css";

/** Hidden fields are purged 30 days after they were dropped. */
export const HIDDEN_FIELD_KEEP_MS = 2_592_000_000;
const RECORDS_PAGE = 50;
const PREVIEW_LIMIT = 20;

const list = (items: string[]) => items.join(t("、", ", "));
const localDate = (ms: number | undefined) => (ms ? new Date(ms).toLocaleDateString(locale) : "");
const enc = encodeURIComponent;

// text-pairs
const MEASURES: Record<string, [string, string]> = { count: ["条数", "count"], sum: ["合计", "sum"], avg: ["平均", "avg"], min: ["最小", "min"], max: ["最大", "max"] };

/** The local date a field dropped at `droppedAt` is purged on. */
export const purgeDate = (droppedAt: number | undefined) => localDate((droppedAt ?? 0) + HIDDEN_FIELD_KEEP_MS);

/** A measure's name; without a function it counts, and an unknown one shows as it is. */
export function measureName(fn: string | undefined): string {
  const key = fn ?? "count";
  const pair = Object.hasOwn(MEASURES, key) ? MEASURES[key] : undefined;
  return pair ? t(pair[0], pair[1]) /* text-pairs */ : key;
}

/** How a field reads in a field list: links show their target, lookups and rollups where they come from. */
export function fieldDescription(key: string, f: SiteField): string {
  const name = f.label || key;
  if (f.type === "link" || f.type === "links") return `${name} → ${f.to ?? ""}`;
  if (f.type === "lookup") return t("{name}（查找 {via}.{field}）", "{name} (lookup {via}.{field})", { name, via: f.via ?? "", field: f.field ?? "" });
  if (f.type === "rollup") return t("{name}（{from} 里指向这里的{fn}）", "{name} ({fn} of {from} pointing here)", { name, from: f.from ?? "", fn: measureName(f.fn) });
  return name;
}

/** What a view shows: groups and measures for a summary, the fields for rows. */
export function viewDescription(v: SiteViewShape): string {
  if (v.mode === "summary") {
    const measures = v.measures?.length ? v.measures : [{}];
    const by = v.group_by?.length ? t("按 {fields} 分组：", "By {fields}: ", { fields: list(v.group_by) }) : "";
    return by + list(measures.map((m) => measureName(m.fn) + (m.field ? " " + m.field : "")));
  }
  return t("字段：{fields}", "Fields: {fields}", { fields: v.fields?.length ? list(v.fields) : t("全部", "All") });
}

const named = (v: unknown): string => {
  if (v && typeof v === "object") {
    const o = v as { name?: unknown; label?: unknown };
    if (o.name != null) return String(o.name);
    if (o.label != null) return String(o.label);
    return JSON.stringify(v);
  }
  return String(v);
};

/** A record value as text: people and links by name, other objects as JSON. */
export function cellText(v: unknown): string {
  if (v === null || v === undefined) return "";
  if (Array.isArray(v)) return v.map(named).join("、");
  return named(v);
}

/** Runs one action per key at a time, so only that action's button shows as busy. */
function useBusy(): [ReadonlySet<string>, (key: string, run: () => Promise<unknown>) => void] {
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
  const start = (key: string, run: () => Promise<unknown>) => {
    if (busy.has(key)) return;
    setBusy((s) => new Set(s).add(key));
    void run().finally(() =>
      setBusy((s) => {
        const next = new Set(s);
        next.delete(key);
        return next;
      }),
    );
  };
  return [busy, start];
}

const rowStyle = { padding: "10px 0", borderBottom: "1px solid var(--line)" } as const;
const headStyle = { display: "flex", gap: 8, alignItems: "center", flexWrap: "wrap" } as const;

export function SiteDataTab({ d, slug, reload }: TabProps) {
  const tables = d.collections ?? [];
  const views = d.views ?? [];
  const trash = d.trash ?? [];
  const requests = (d.view_requests ?? []).filter((r) => !r.status || r.status === "pending");
  const [table, setTable] = useState(tables[0]?.name ?? "");
  const [decline, setDecline] = useState<SiteViewRequest | null>(null);
  const [preview, setPreview] = useState<SiteView | null>(null);
  const [busy, run] = useBusy();
  const { element, ask } = ConfirmDialog();
  const base = sitePath(slug);
  const pageText = (path: string | undefined) => (path ? (d.pages?.find((p) => p.path === path)?.title ?? path) : "/");
  const tableText = (name: string) => tables.find((x) => x.name === name)?.label || name;
  if (tables.length === 0 && views.length === 0 && trash.length === 0 && requests.length === 0) return <EmptyState icon="🗂" title={t("没有数据表", "No tables")} />;

  const current = tables.some((c) => c.name === table) ? table : (tables[0]?.name ?? "");
  const decide = (r: SiteViewRequest, approve: boolean, note = "") =>
    change(
      () => sitesFetch(`${base}/views/requests/${enc(r.id)}`, { body: { approve, ...(note ? { note } : {}) } }),
      approve ? t("已批准，视图已生效", "Approved; the view is live") : r.can_decide ? t("已拒绝", "Declined") : t("已撤回", "Withdrawn"),
      reload,
      false,
    );
  const put = (key: string, path: string, body: Record<string, unknown>, done: string) => run(key, () => change(() => sitesFetch(base + path, { method: "PUT", body }), done, reload, false));
  const showRecords = (name: string) => {
    setTable(name);
    document.getElementById("site-records")?.scrollIntoView({ behavior: "smooth" });
  };
  const dropTable = async (c: SiteCollection) => {
    const n = c.rows ?? 0;
    const ok = await ask({ title: t("删除数据表「{name}」？表和 {n} 条记录进回收站，30 天内可以恢复；用到它的页面会读不到数据。", "Delete table “{name}”? The table and its {n} records go to the recycle bin and can be restored within 30 days; pages that use it will stop getting data.", { name: c.label || c.name, n }), danger: true });
    if (ok) put("drop:" + c.name, "/schema", { collection: c.name, drop: true, confirm_delete_rows: true }, t("已移到回收站", "Moved to the recycle bin"));
  };
  const removeView = async (v: SiteView) => {
    const ok = await ask({ title: t("撤下视图「{name}」？「{page}」页上用它的地方会读不到数据，底表的数据不受影响。", "Remove view “{name}”? Places on “{page}” that use it will stop getting data; the underlying table’s data isn’t affected.", { name: v.label || v.name, page: pageText(v.page_path) }), danger: true });
    if (ok) put("view:" + v.name, "/views", { name: v.name, drop: true }, t("视图已撤下", "View removed"));
  };

  return (
    <div>
      {element}
      {requests.length > 0 && (
        <Section title={t("视图申请", "View requests")}>
          {requests.map((r) => {
            const summary = r.mode === "summary";
            const who = r.requested_by_name || r.requested_by || "";
            const waiting = list((r.approvers ?? []).map((a) => a.name ?? ""));
            return (
              <div key={r.id} data-view-request={r.id} style={rowStyle}>
                <div>
                  {t("{who} 想把「{table}」的{what}放到「{page}」", "{who} wants to put {what} from “{table}” on “{page}”", { who, table: tableText(r.collection), what: summary ? t("合计数字", "totals") : t("一部分数据", "some records"), page: r.page_title ?? "" })}
                </div>
                <div style={hint}>{t("视图「{name}」", "View “{name}”", { name: r.label || r.name }) + " · " + viewDescription(r)}</div>
                <div style={hint}>
                  {relativeTime(r.created) +
                    " · " +
                    (r.can_decide
                      ? summary
                        ? t("批准后能看这一页的人都看得到这些合计数字", "Once approved, everyone who can see this page sees these totals")
                        : t("明细照样按每个人自己的权限过滤", "Records are still filtered by each person’s own permissions")
                      : t("等 {who} 确认", "Waiting for {who}", { who: waiting }))}
                </div>
                <div style={{ display: "flex", gap: 8, marginTop: 6 }}>
                  {r.can_decide ? (
                    <>
                      <Button size="sm" kind="primary" busy={busy.has("approve:" + r.id)} onClick={() => run("approve:" + r.id, () => decide(r, true))}>
                        {t("批准", "Approve")}
                      </Button>
                      <Button size="sm" onClick={() => setDecline(r)}>
                        {t("拒绝", "Decline")}
                      </Button>
                    </>
                  ) : (
                    <Button size="sm" busy={busy.has("withdraw:" + r.id)} onClick={() => run("withdraw:" + r.id, () => decide(r, false))}>
                      {t("撤回", "Withdraw")}
                    </Button>
                  )}
                </div>
              </div>
            );
          })}
        </Section>
      )}
      {decline && (
        <PromptDialog
          title={t("拒绝的原因（可不填，会告诉对方）", "Reason for declining (optional; sent to the requester)")}
          multiline
          onClose={() => setDecline(null)}
          onSave={(note) => decide(decline, false, note.trim())}
        />
      )}
      {tables.length > 0 && (
        <Section title={t("数据表", "Tables")}>
          {tables.map((c) => (
            <TableRow key={c.name} c={c} d={d} busy={busy} onRecords={() => showRecords(c.name)} onDrop={() => void dropTable(c)} onUnhide={(key, name) => put(`unhide:${c.name}:${key}`, "/schema", { collection: c.name, unhide: [key] }, t("已恢复字段「{name}」", "Field “{name}” restored", { name }))} />
          ))}
        </Section>
      )}
      {views.length > 0 && (
        <Section title={t("视图", "Views")}>
          <p style={hint}>{t("把一张表的一部分（明细）或合计数字（汇总）放到某一页给人看。能看那一页的人就能读；明细照样按每个人自己的权限过滤，汇总只给数字。", "Puts part of a table (rows) or totals (summary) on a page. Anyone who can see that page can read it; rows are still filtered by each person’s own permissions, and summaries only show numbers.")}</p>
          {views.map((v) => (
            <div key={v.name} data-view={v.name} style={rowStyle}>
              <div style={headStyle}>
                <strong>{v.label || v.name}</strong>
                <span style={hint}>{v.name}</span>
                <Tag tone={v.mode === "summary" ? "violet" : "blue"}>{v.mode === "summary" ? t("汇总", "Summary") : t("明细", "Rows")}</Tag>
              </div>
              <div style={hint}>{t("来自「{table}」，放在「{page}」", "From “{table}”, on “{page}”", { table: tableText(v.collection), page: pageText(v.page_path) }) + " · " + viewDescription(v)}</div>
              <div style={hint}>{[v.created_by_name || v.created_by || "", relativeTime(v.updated), ...(v.mode === "summary" ? [t("合计按建视图的人的权限算", "Totals use the creator’s permissions")] : [])].join(" · ")}</div>
              <div style={{ display: "flex", gap: 8, marginTop: 6 }}>
                <Button size="sm" onClick={() => setPreview(v)}>
                  {t("预览", "Preview")}
                </Button>
                <Button size="sm" kind="danger" busy={busy.has("view:" + v.name)} onClick={() => void removeView(v)}>
                  {t("撤下", "Remove")}
                </Button>
              </div>
            </div>
          ))}
        </Section>
      )}
      {preview && <ViewPreview slug={slug} view={preview} table={tables.find((c) => c.name === preview.collection)} onClose={() => setPreview(null)} />}
      {trash.length > 0 && (
        <Section title={t("回收站", "Recycle bin")}>
          {trash.map((c) => (
            <div key={c.name} data-trash={c.name} style={{ ...rowStyle, ...headStyle }}>
              <span style={{ flex: 1, minWidth: 160 }}>
                <strong>{c.label || c.name}</strong>
                <span style={hint}>{" " + c.name + " · " + t("{n} 条", "{n} rows", { n: c.rows ?? 0 })}</span>
                <div style={hint}>{t("{who} 删除于 {when}，{date} 彻底清除", "Deleted by {who} {when}; purged on {date}", { who: c.deleted_by_name ?? "", when: relativeTime(c.deleted_at), date: localDate(c.purge_at) })}</div>
              </span>
              <Button size="sm" busy={busy.has("restore:" + c.name)} onClick={() => put("restore:" + c.name, "/schema", { collection: c.name, restore: true }, t("已恢复数据表「{name}」", "Table “{name}” restored", { name: c.label || c.name }))}>
                {t("恢复", "Restore")}
              </Button>
            </div>
          ))}
        </Section>
      )}
      {tables.length > 0 && <RecordBrowser slug={slug} siteName={d.site.name} tables={tables} table={current} onTable={setTable} />}
    </div>
  );
}

function TableRow({ c, d, busy, onRecords, onDrop, onUnhide }: { c: SiteCollection; d: SiteDetail; busy: ReadonlySet<string>; onRecords: () => void; onDrop: () => void; onUnhide: (key: string, name: string) => void }) {
  const used = (c.used_by_views ?? []).map((name) => d.views?.find((v) => v.name === name)?.label || name);
  const hidden = Object.entries(c.hidden ?? {});
  const owned = c.page_path && c.page_path !== "/";
  return (
    <div data-table={c.name} style={rowStyle}>
      <div style={headStyle}>
        <strong>{c.label || c.name}</strong>
        <span style={hint}>{c.name + (c.rows !== undefined ? " · " + t("{n} 条", "{n} rows", { n: c.rows }) : "")}</span>
        <Tag tone={owned ? "blue" : "gray"}>{owned ? t("归属「{page}」", "Belongs to “{page}”", { page: d.pages?.find((p) => p.path === c.page_path)?.title ?? c.page_path! }) : t("全站共用", "Site-wide")}</Tag>
        <span style={{ flex: 1 }} />
        <Button size="sm" onClick={onRecords}>
          {t("看记录", "View records")}
        </Button>
        <Button size="sm" kind="danger" busy={busy.has("drop:" + c.name)} onClick={onDrop}>
          {t("删除", "Delete")}
        </Button>
      </div>
      <div style={hint}>{t("字段：", "Fields: ") + list(Object.entries(c.fields ?? {}).map(([key, f]) => fieldDescription(key, f)))}</div>
      <div style={hint}>{t("谁能看/改：", "Who can view/edit: ") + (c.access_text ?? "")}</div>
      {used.length > 0 && <div style={hint}>{t("被这些视图用到：", "Used by views: ") + list(used)}</div>}
      {hidden.length > 0 && (
        <div style={{ marginTop: 6 }}>
          <div style={hint}>{t("藏起的字段（数据还在，页面和 AI 都读不到）", "Hidden fields (data is kept; pages and AI can’t read them)")}</div>
          {hidden.map(([key, h]) => (
            <div key={key} data-hidden-field={key} style={{ ...headStyle, margin: "4px 0" }}>
              <span>{h.label || key}</span>
              <span style={hint}>{key}</span>
              <Tag tone="amber">
                {h.from_retype
                  ? t("「{field}」改类型前的原值", "Values of “{field}” before its type changed", { field: h.from_retype })
                  : t("已删除，{date} 清除", "Deleted, purged on {date}", { date: purgeDate(h.dropped_at) })}
              </Tag>
              <Button size="sm" busy={busy.has(`unhide:${c.name}:${key}`)} onClick={() => onUnhide(key, h.label || key)}>
                {t("恢复", "Restore")}
              </Button>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

interface QueryReply {
  items?: Array<Record<string, unknown>>;
  fields?: string[];
  next?: string;
  total?: number;
}

function Grid({ columns, rows }: { columns: Array<{ key: string; label: string }>; rows: Array<Record<string, unknown>> }) {
  if (rows.length === 0) return <p style={hint}>{t("没有数据", "No data")}</p>;
  const cell = { padding: "4px 8px", borderBottom: "1px solid var(--line)", textAlign: "left", verticalAlign: "top" } as const;
  return (
    <div style={{ overflowX: "auto" }}>
      <table style={{ borderCollapse: "collapse", fontSize: 13, width: "100%" }}>
        <thead>
          <tr>
            {columns.map((c) => (
              <th key={c.key} style={{ ...cell, color: "var(--ink-3)", fontWeight: 500, whiteSpace: "nowrap" }}>
                {c.label}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((r, i) => (
            <tr key={typeof r._id === "string" ? r._id : i}>
              {columns.map((c) => (
                <td key={c.key} style={cell}>
                  {c.key === "_created_at" ? (typeof r._created_at === "number" ? new Date(r._created_at).toLocaleString(locale) : "") : cellText(r[c.key])}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

const fieldColumns = (table: SiteCollection | undefined, keys: string[]) => keys.map((key) => ({ key, label: table?.fields?.[key]?.label || key }));

function ViewPreview({ slug, view, table, onClose }: { slug: string; view: SiteView; table: SiteCollection | undefined; onClose: () => void }) {
  const q = useWorkQuery(() => sitesFetch<QueryReply>(`${sitePath(slug)}/views/${enc(view.name)}/query`, { body: { limit: PREVIEW_LIMIT } }), [slug, view.name]);
  const items = q.data?.items ?? [];
  const keys = view.mode === "summary" ? Object.keys(items[0] ?? {}) : (q.data?.fields ?? []);
  return (
    <Modal title={t("预览视图「{name}」", "Preview view “{name}”", { name: view.label || view.name })} onClose={onClose} width={640}>
      {q.error && !q.data ? <ErrorState error={q.error as { message?: string }} onRetry={q.reload} /> : !q.data ? <LoadingBlock /> : <Grid columns={fieldColumns(table, keys)} rows={items} />}
      <p style={hint}>{t("这里按你自己的权限显示；别人看到的可能更少。", "Shown with your own permissions; others may see less.")}</p>
    </Modal>
  );
}

function RecordBrowser({ slug, siteName, tables, table, onTable }: { slug: string; siteName: string; tables: SiteCollection[]; table: string; onTable: (name: string) => void }) {
  const [q, setQ] = useState("");
  const [cursor, setCursor] = useState<string | undefined>(undefined);
  const [reply, setReply] = useState<{ data?: QueryReply; error?: unknown }>({});
  const [attempt, setAttempt] = useState(0);
  const c = tables.find((x) => x.name === table);
  const keys = Object.keys(c?.fields ?? {});
  const fieldsKey = keys.join("\n");
  // A new table or search text starts again from the first page; another table's rows never show under this one's columns.
  const [from, setFrom] = useState({ table, q });
  if (from.table !== table || from.q !== q) {
    setFrom({ table, q });
    setCursor(undefined);
    if (from.table !== table) setReply({});
  }
  useEffect(() => {
    if (!table) return;
    let live = true;
    const body = { limit: RECORDS_PAGE, ...(q.trim() ? { q: q.trim() } : {}), ...(cursor ? { cursor } : {}) };
    sitesFetch<QueryReply>(`${sitePath(slug)}/data/${enc(table)}/query`, { body }).then(
      (data) => live && setReply({ data }),
      (error: unknown) => live && setReply({ error }),
    );
    return () => {
      live = false;
    };
  }, [slug, table, q, cursor, fieldsKey, attempt]);
  const columns = [{ key: "_created_by_name", label: t("提交人", "Submitted by") }, { key: "_created_at", label: t("时间", "Time") }, ...fieldColumns(c, keys)];
  const data = reply.data;
  return (
    <div id="site-records">
      <Section title={t("记录", "Records")}>
        <div style={{ ...headStyle, marginBottom: 8 }}>
          <select aria-label={t("数据表", "Tables")} value={table} onChange={(e) => onTable(e.target.value)}>
            {tables.map((x) => (
              <option key={x.name} value={x.name}>
                {x.label || x.name}
              </option>
            ))}
          </select>
          <input aria-label={t("搜索", "Search")} placeholder={t("搜索", "Search")} value={q} onChange={(e) => setQ(e.target.value)} className="work-field-grow-narrow" style={fieldStyle} />
          {data && <span style={hint}>{t("共 {n} 条", "{n} total", { n: data.total ?? 0 })}</span>}
          <Button size="sm" onClick={() => { downloadSiteFile(`${sitePath(slug)}/data/${enc(table)}/export.csv`, `${siteName}-${table}.csv`).catch((e: unknown) => toast(errorText(e), "err")); }}>
            {t("导出 CSV", "Export CSV")}
          </Button>
        </div>
        {reply.error && !data ? <ErrorState error={reply.error as { message?: string }} onRetry={() => setAttempt((n) => n + 1)} /> : !data ? <LoadingBlock /> : <Grid columns={columns} rows={data.items ?? []} />}
        <div style={{ display: "flex", gap: 8, marginTop: 8 }}>
          {cursor && (
            <Button size="sm" onClick={() => setCursor(undefined)}>
              {t("回到第一页", "Back to first page")}
            </Button>
          )}
          {data?.next && (
            <Button size="sm" onClick={() => setCursor(data.next)}>
              {t("下一页", "Next page")}
            </Button>
          )}
        </div>
        <p style={hint}>{t("所有者和编辑者能看到全部数据；查看和导出都会记入审计。", "Owners and editors see all data; viewing and exporting are recorded in the audit log.")}</p>
      </Section>
    </div>
  );
}
