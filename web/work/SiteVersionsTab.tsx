// The versions tab of a site's settings: published versions, what each changed, and rolling the
// whole site or one page back to one of them.
import { useState } from "react";
import { t } from "../shell/i18n";
import { ConfirmDialog } from "../shell/dialogs";
import { Button, EmptyState, ErrorState, LoadingBlock, Modal, Tag, relativeTime } from "../shell/ui";
import { aiMarkerText } from "./SiteAuditTab";
import { atLeast, sitePath, sitesFetch, type SiteDetail } from "./SitesApi";
import { change, hint, wholeSiteEditor, type TabProps } from "./siteSettingsParts";
import { useWorkQuery } from "./WorkApi";
import "./work.css";

export interface SiteVersion {
  version: number;
  scope?: string;
  note?: string;
  by_name?: string;
  via?: string;
  at: number;
  size?: number;
  current?: boolean;
}

export interface SiteDiff {
  unchanged?: boolean;
  from?: string | number;
  to?: string | number;
  pages?: Array<{ path: string; title?: string; status: string; from?: string }>;
  collections?: Array<{ name: string; label?: string; status: string; fields_added?: string[]; fields_removed?: string[]; fields_changed?: string[]; rules_changed?: boolean }>;
  files?: Array<{ path: string; status: string; lines?: Array<{ op: string; text: string }>; added?: number; removed?: number; too_big?: boolean; size_before?: number; size_after?: number }>;
}

/** The scopes one may roll back: the whole site for whole-site editors, and each non-home page one edits. */
export function rollbackScopes(d: SiteDetail): Array<{ path: string; label: string }> {
  const out = wholeSiteEditor(d) ? [{ path: "/", label: t("整站", "Whole site") }] : [];
  for (const p of d.pages ?? []) if (p.path !== "/" && atLeast(p.role, "editor")) out.push({ path: p.path, label: p.title + "（" + p.path + "）" });
  return out;
}

/** The rollback request: the page only for a page scope, the schema flag only when checked. */
export function rollbackBody(version: number, scope: string, withSchema: boolean): Record<string, unknown> {
  return { version, ...(scope !== "/" ? { page: scope } : {}), ...(withSchema ? { with_schema: true } : {}) };
}

// text-pairs
const STATUS: Record<string, [string, string, "green" | "red" | "amber"]> = {
  added: ["新增｜状态", "added", "green"],
  removed: ["删除｜状态", "removed", "red"],
  changed: ["修改｜状态", "changed", "amber"],
};
const statusWord = (s: string) => (STATUS[s] ? t(STATUS[s][0], STATUS[s][1]) /* text-pairs */ : s);

export function SiteVersionsTab({ d, slug, reload }: TabProps) {
  const versions = (Array.isArray(d.versions) ? d.versions : []) as SiteVersion[];
  const scopes = rollbackScopes(d);
  const [scope, setScope] = useState(scopes[0]?.path ?? "/");
  const [withSchema, setWithSchema] = useState(false);
  const [diff, setDiff] = useState<{ to: string; title: string } | null>(null);
  const { element, ask } = ConfirmDialog();
  if (versions.length === 0) return <EmptyState icon="🕘" title={t("还没有发布过", "Never published")} />;
  const whole = scope === "/";
  const title = d.pages?.find((p) => p.path === scope)?.title ?? scope;

  const rollback = async (v: number) => {
    const schema = withSchema
      ? t("数据表结构也回到那时：那时没有的字段藏起、那时没有的表进回收站，数据都不删。", "Table structure also returns to that version: fields that didn’t exist then are hidden and tables that didn’t exist then go to the recycle bin; no data is deleted.")
      : t("数据表和数据都不动。", "Tables and data stay as they are.");
    const question = whole
      ? t("回滚到 v{v}？页面文件和页面树会恢复成那个版本（作为新版本整站发布）。{schema}授权不变。", "Roll back to v{v}? Page files and the page tree return to that version (published as a new version). {schema} Permissions stay the same.", { v, schema })
      : t("把{scope}（含子页）回滚到 v{v}？只恢复这一页的页面文件，再只发这一页；别的页面不动。{schema}", "Roll back {scope} (with sub-pages) to v{v}? Only this page’s files are restored and published; other pages stay the same. {schema}", { v, schema, scope: t("「{title}」这一页", "the page “{title}”", { title }) });
    if (!(await ask({ title: question, danger: true }))) return;
    await change(() => sitesFetch(sitePath(slug) + "/rollback", { body: rollbackBody(v, scope, withSchema) }), (r) => t("已回滚，发布为 v{v}", "Rolled back and published as v{v}", { v: String(r.version ?? "") }), reload, false);
  };

  return (
    <div>
      {element}
      {scopes.length > 0 && (
        <div style={{ display: "flex", gap: 12, alignItems: "center", flexWrap: "wrap", marginBottom: 12 }}>
          <label style={hint}>
            {t("回滚范围", "Rollback scope")}{" "}
            <select aria-label={t("回滚范围", "Rollback scope")} value={scope} onChange={(e) => setScope(e.target.value)}>
              {scopes.map((s) => (
                <option key={s.path} value={s.path}>
                  {s.label}
                </option>
              ))}
            </select>
          </label>
          <label style={hint} title={t("默认只回滚页面；数据表结构和数据不动", "By default only pages roll back; table structure and data stay")}>
            <input type="checkbox" checked={withSchema} onChange={(e) => setWithSchema(e.target.checked)} />
            {t("连表结构一起回", "Include table structure")}
          </label>
        </div>
      )}
      <Button onClick={() => setDiff({ to: "draft", title: t("工作区草稿 比 当前发布", "Workspace draft vs. current published version") })}>{t("看草稿改了什么", "See what the draft changed")}</Button>
      {versions.map((v) => {
        const ai = aiMarkerText(v.via);
        return (
          <div key={v.version} data-version={v.version} className="site-versions-tab-version">
            <strong>{"v" + v.version}</strong>
            {v.scope && <Tag tone="blue">{t("只发 {scope}", "Only {scope}", { scope: v.scope })}</Tag>}
            <span style={{ flex: 1, minWidth: 120 }}>
              {v.note || t("（无说明）", "(no note)")}
              <span style={hint}>{" " + [(v.by_name ?? "") + (ai ? " · " + ai : ""), relativeTime(v.at), Math.round((v.size ?? 0) / 1024) + "KB"].join(" · ")}</span>
            </span>
            <Button size="sm" onClick={() => setDiff({ to: String(v.version), title: t("v{v} 改了什么", "What changed in v{v}", { v: v.version }) })}>
              {t("看改动", "View changes")}
            </Button>
            {v.current && whole ? (
              <Tag tone="green">{t("当前", "Current")}</Tag>
            ) : (
              scopes.length > 0 && (
                <Button size="sm" onClick={() => void rollback(v.version)}>
                  {whole ? t("回滚到此版本", "Roll back to this version") : t("这一页回滚到此版本", "Roll this page back to this version")}
                </Button>
              )
            )}
          </div>
        );
      })}
      {diff && <DiffDialog slug={slug} to={diff.to} title={diff.title} onClose={() => setDiff(null)} />}
    </div>
  );
}

const LINE_COLORS: Record<string, string> = { "+": "rgba(16,185,129,.15)", "-": "rgba(239,68,68,.15)" };

function DiffDialog({ slug, to, title, onClose }: { slug: string; to: string; title: string; onClose: () => void }) {
  const q = useWorkQuery(() => sitesFetch<SiteDiff>(sitePath(slug) + "/diff?to=" + encodeURIComponent(to)), [slug, to]);
  const d = q.data;
  const join = (items?: string[]) => (items ?? []).join(t("、", ", "));
  return (
    <Modal title={title} onClose={onClose} width={860}>
      {q.error && !d ? (
        <ErrorState error={q.error as { message?: string }} onRetry={q.reload} />
      ) : !d ? (
        <LoadingBlock />
      ) : d.unchanged ? (
        <p>{`${d.from} → ${d.to}` + t("：没有改动", ": no changes")}</p>
      ) : (
        <div data-diff="">
          <p>{`${d.from} → ${d.to}`}</p>
          {(d.pages ?? []).map((p) => (
            <div key={p.path}>{t("页面{status}", "Page {status}", { status: statusWord(p.status) }) + "：" + (p.title ?? "") + "（" + p.path + "）" + (p.from ? t("，原来是 {from}", ", was {from}", { from: p.from }) : "")}</div>
          ))}
          {(d.collections ?? []).map((c) => (
            <div key={c.name}>
              {t("数据表{status}", "Table {status}", { status: statusWord(c.status) }) +
                "：" +
                (c.label || c.name) +
                (c.status === "changed"
                  ? (c.fields_added?.length ? " · " + t("加字段 {f}", "added fields {f}", { f: join(c.fields_added) }) : "") +
                    (c.fields_removed?.length ? " · " + t("删字段 {f}", "removed fields {f}", { f: join(c.fields_removed) }) : "") +
                    (c.fields_changed?.length ? " · " + t("改字段 {f}", "changed fields {f}", { f: join(c.fields_changed) }) : "") +
                    (c.rules_changed ? " · " + t("权限规则有变化", "permission rules changed") : "")
                  : "")}
            </div>
          ))}
          {(d.files ?? []).map((f) => (
            <details key={f.path} data-file={f.path} open={(d.files ?? []).length <= 3} style={{ margin: "6px 0" }}>
              <summary>
                <Tag tone={STATUS[f.status]?.[2] ?? "gray"}>{statusWord(f.status)}</Tag> {f.path}{" "}
                <span style={hint}>
                  {f.lines?.length ? `+${f.added ?? 0} -${f.removed ?? 0}` : f.too_big ? t("文件太大，只比较大小", "File too large; comparing size only") : t("{a} → {b} 字节", "{a} → {b} bytes", { a: f.size_before ?? 0, b: f.size_after ?? 0 })}
                </span>
              </summary>
              <pre style={{ margin: 0, fontSize: 12, whiteSpace: "pre-wrap", wordBreak: "break-all" }}>
                {(f.lines ?? []).map((l, i) =>
                  l.op === "…" ? (
                    <div key={i} style={hint}>⋯</div>
                  ) : (
                    <div key={i} style={{ background: LINE_COLORS[l.op] }}>{l.op + " " + l.text}</div>
                  ),
                )}
              </pre>
            </details>
          ))}
        </div>
      )}
    </Modal>
  );
}
