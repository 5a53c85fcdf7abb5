// Bulk import of the structure from a spreadsheet: template, upload, a preview the server computes
// row by row, apply (optionally skipping error rows), and undo from the result or the history.
import { useEffect, useRef, useState, type DragEvent } from "react";
import { DirectoryError, downloadDirectoryFile, invalidateDirectory, manageApi, type AdminIdentity } from "../chat/people/DirectoryClient";
import { currentSession } from "../core/index";
import { api, cloudSession, inviteEmails } from "../onboarding/cloud";
import { t } from "../shell/i18n";
import { Button, Spinner, Tag, toast } from "../shell/ui";
import { ConsoleConfirm, consoleTime } from "./ConsoleKit";
import { columnHint, columnMeaning, importErrorText, matchEmails, templateSheets, viaAgent, type TemplateColumn } from "./importModel";
import { readSheetFile, writeXlsx } from "./SheetCodec";
import { saveBlob } from "../shell/uiFiles";
import "./admin.css";

interface PreviewRow {
  line: number;
  account?: string;
  name?: string;
  errors: string[];
  warnings: string[];
  changes: Array<{ label: string; from: string; to: string }>;
}
interface ImportPreview {
  id: string;
  summary: { total: number; changed: number; unchanged: number; errors: number; warnings: number; new_depts: string[]; unknown_columns: string[] };
  rows: PreviewRow[];
}
interface ApplySummary {
  changed: number;
  new_depts: string[];
  errors: number;
  skipped?: number;
}
// Someone the preview would change, edited by someone else since in the fields the import writes.
interface Conflict {
  line: number;
  account: string;
  name: string;
  fields: string[];
}
interface ImportRecord {
  id: string;
  filename?: string;
  status: "applied" | "rolled_back";
  via?: string;
  actor_name?: string;
  applied_at?: number;
  at?: number;
  summary?: { changed: number; new_depts: string[]; applied?: { changed: number; new_depts: string[] } };
}
type Filter = "all" | "error" | "change" | "warn";

const join = (items: string[]) => items.join(t("、", ", "));
const box = { border: "1px solid var(--line)", borderRadius: 10, padding: 16, marginBottom: 16 } as const;

async function activeMembersByEmail(slug: string): Promise<Map<string, string> | null> {
  try {
    const r = await api<{ members?: Array<{ email?: string; status?: string; mxid?: string; user_id?: string }> }>("GET", `/orgs/${encodeURIComponent(slug)}/members`);
    const map = new Map<string, string>();
    for (const m of r.members ?? []) {
      const mxid = m.mxid ?? (m.user_id?.startsWith("@") ? m.user_id : undefined);
      if (m.status === "active" && m.email && mxid) map.set(m.email.toLowerCase(), mxid);
    }
    return map;
  } catch {
    return null;
  }
}

export default function ImportPage({ role }: { role: AdminIdentity }) {
  const [columns, setColumns] = useState<TemplateColumn[]>([]);
  const [phase, setPhase] = useState<"" | "parse" | "preview" | "apply" | "undo">("");
  const [error, setError] = useState("");
  const [preview, setPreview] = useState<(ImportPreview & { filename: string; missing: string[] }) | null>(null);
  const [result, setResult] = useState<{ id: string; summary: ApplySummary } | null>(null);
  const [history, setHistory] = useState<ImportRecord[] | null>(null);
  const [skip, setSkip] = useState(false);
  const [filter, setFilter] = useState<Filter>("all");
  const [undoing, setUndoing] = useState<ImportRecord | null>(null);
  const [conflicts, setConflicts] = useState<Conflict[] | null>(null);
  const [dragging, setDragging] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const allowed = role.role === "super" || role.perms.includes("import");

  const loadHistory = () => manageApi.imports().then((r) => setHistory((r.imports as ImportRecord[] | undefined) ?? []), () => setHistory([]));
  useEffect(() => {
    if (!allowed) return;
    manageApi.template().then((r) => setColumns((r.columns as TemplateColumn[] | undefined) ?? []), () => setColumns([]));
    void loadHistory();
  }, [allowed]);

  if (!allowed) return <div style={{ padding: 24, color: "var(--ink-2)" }}>{t("你没有「批量导入」权限。", "You don’t have Bulk import permission.")}</div>;

  const upload = async (file: File | undefined) => {
    if (!file) return;
    setError("");
    setPreview(null);
    setConflicts(null);
    setResult(null);
    setPhase("parse");
    try {
      let table = await readSheetFile(file);
      if (table.length < 2) throw new Error(t("表格里没有数据行（第一行是表头）", "The sheet has no data rows (the first row is the header)"));
      let missing: string[] = [];
      const slug = currentSession()?.org?.slug;
      if (slug && cloudSession()) {
        const byEmail = await activeMembersByEmail(slug);
        if (byEmail) ({ table, missing } = matchEmails(table, byEmail));
      }
      setPhase("preview");
      const reply = (await manageApi.preview({ table, filename: file.name })) as unknown as ImportPreview;
      setPreview({ ...reply, filename: file.name, missing });
      setFilter(reply.summary.errors > 0 ? "error" : "all");
      setSkip(false);
    } catch (e) {
      setError(importErrorText(e));
    } finally {
      setPhase("");
    }
  };

  const apply = async (choice?: "skip" | "overwrite") => {
    if (!preview) return;
    setPhase("apply");
    setError("");
    try {
      const r = (await manageApi.apply(preview.id, skip, choice)) as { summary: ApplySummary };
      setResult({ id: preview.id, summary: r.summary });
      setPreview(null);
      setConflicts(null);
      toast(t("导入完成", "Import complete"));
      invalidateDirectory();
      void loadHistory();
    } catch (e) {
      // People edited since the preview: nothing was written, the admin chooses what happens to them.
      const changed = e instanceof DirectoryError && e.status === 409 && Array.isArray(e.data.conflicts) ? (e.data.conflicts as Conflict[]) : [];
      if (changed.length) setConflicts(changed);
      else setError(importErrorText(e));
    } finally {
      setPhase("");
    }
  };

  const undo = async (record: ImportRecord) => {
    setPhase("undo");
    try {
      const r = (await manageApi.rollback(record.id)) as { restored: number; kept_depts?: string[] };
      const kept = r.kept_depts ?? [];
      toast(t("已撤销，恢复了 {n} 人的资料", "Undone; restored {n} people", { n: r.restored }) + (kept.length ? t("；{depts} 已有其他人，保留", "; kept {depts} because others are in them", { depts: join(kept) }) : ""));
      setResult(null);
      invalidateDirectory();
      void loadHistory();
    } catch (e) {
      toast(importErrorText(e), "err");
    } finally {
      setPhase("");
      setUndoing(null);
    }
  };

  const invite = async () => {
    const slug = currentSession()?.org?.slug;
    if (!preview || !slug) return;
    try {
      const { results } = await inviteEmails(slug, preview.missing);
      const links = results.filter((r) => r.status === "link").length;
      if (links) toast(t("发信服务未开通，{n} 封邀请没发出：请到「组织管理 → 邀请」生成链接发给他们", "Email service isn’t set up, so {n} invites weren’t sent: create links under Organization → Invite and send them", { n: links }), "err");
      else toast(t("已发送 {n} 封邀请", "{n} invite(s) sent", { n: results.filter((r) => r.status === "sent").length }));
    } catch (e) {
      toast(importErrorText(e), "err");
    }
  };

  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    setDragging(false);
    void upload(e.dataTransfer.files[0]);
  };

  let body;
  if (preview) {
    const s = preview.summary;
    const rows = preview.rows.filter((r) => filter === "all" || (filter === "error" ? r.errors.length > 0 : filter === "change" ? !r.errors.length && r.changes.length > 0 : r.warnings.length > 0));
    const tiles: Array<[string, number, boolean?]> = [[t("共", "Total"), s.total], [t("将更新", "Will update"), s.changed], [t("无变化", "No change"), s.unchanged], [t("有错误", "Errors"), s.errors, s.errors > 0], [t("新建部门", "New departments"), s.new_depts.length]];
    const listed = preview.missing.slice(0, 3);
    body = (
      <section style={box} data-import-preview>
        <div style={{ display: "flex", alignItems: "center", gap: 8, marginBottom: 12 }}>
          <strong style={{ flex: 1 }}>{t("预览：{name}", "Preview: {name}", { name: preview.filename })}</strong>
          <Button onClick={() => (setPreview(null), setConflicts(null), setError(""))}>{t("重新上传", "Upload again")}</Button>
        </div>
        <div style={{ display: "flex", gap: 8, flexWrap: "wrap", marginBottom: 8 }}>
          {tiles.map(([label, n, red]) => (
            <div key={label} data-tile={label} style={{ flex: "1 1 90px", padding: "8px 12px", borderRadius: 8, background: "var(--panel)" }}>
              <div style={{ fontSize: 12, color: "var(--ink-3)" }}>{label}</div>
              <div style={{ fontSize: 20, fontWeight: 600, color: red ? "var(--danger)" : undefined }}>{n}</div>
            </div>
          ))}
        </div>
        {s.new_depts.length > 0 && <div style={{ fontSize: 13 }}>{t("将新建：", "Will create: ") + join(s.new_depts)}</div>}
        {s.unknown_columns.length > 0 && <div className="import-page-ignored">{t("没认出这些列，已忽略：", "Unrecognized columns (ignored): ") + join(s.unknown_columns)}</div>}
        {preview.missing.length > 0 && currentSession()?.org?.slug && cloudSession() && (
          <div style={{ margin: "8px 0", padding: 8, borderRadius: 8, background: "rgba(245,158,11,.12)", fontSize: 13, display: "flex", gap: 8, alignItems: "center" }}>
            <span style={{ flex: 1 }}>
              {t("{n} 个邮箱还不是组织成员（{list}）。可以先发邀请，他们加入后再导入一次。", "{n} emails aren’t members yet ({list}). Invite them first, then import again once they join.", {
                n: preview.missing.length,
                list: join(listed) + (preview.missing.length > 3 ? t(" 等", "…") : ""),
              })}
            </span>
            <Button onClick={() => void invite()}>{t("邀请这些邮箱", "Invite these emails")}</Button>
          </div>
        )}
        <div role="tablist" style={{ display: "flex", gap: 4, margin: "12px 0 8px" }}>
          {([["all", t("全部", "All"), s.total], ["error", t("有错误", "Errors"), s.errors], ["change", t("有变化", "Changes"), s.changed], ["warn", t("提醒", "Warnings"), s.warnings]] as const).map(([key, label, n]) => (
            <Button key={key} role="tab" aria-selected={filter === key} kind={filter === key ? "primary" : "ghost"} size="sm" onClick={() => setFilter(key)}>
              {`${label} ${n}`}
            </Button>
          ))}
        </div>
        <div style={{ maxHeight: "50vh", overflow: "auto", border: "1px solid var(--line)", borderRadius: 8 }}>
          <table style={{ width: "100%", borderCollapse: "collapse", fontSize: 13 }}>
            <thead>
              <tr style={{ textAlign: "left", color: "var(--ink-3)" }}>
                <th style={{ padding: 6, width: 48 }}>{t("行", "Row")}</th>
                <th style={{ padding: 6, width: 180 }}>{t("成员", "Members")}</th>
                <th style={{ padding: 6 }}>{t("结果", "Result")}</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((r) => (
                <tr key={r.line} data-line={r.line} style={{ borderTop: "1px solid var(--line)", verticalAlign: "top" }}>
                  <td style={{ padding: 6 }}>{r.line}</td>
                  <td style={{ padding: 6 }}>
                    <div>{r.name || r.account || "—"}</div>
                    {r.name && r.account && <div style={{ fontSize: 12, color: "var(--ink-3)" }}>{r.account}</div>}
                  </td>
                  <td style={{ padding: 6 }}>
                    {r.errors.map((e, i) => (
                      <div key={`e${i}`} style={{ color: "var(--danger)" }}>{"✗ " + e}</div>
                    ))}
                    {!r.errors.length && !r.changes.length && <div style={{ color: "var(--ink-3)" }}>{t("无变化", "No change")}</div>}
                    {!r.errors.length &&
                      r.changes.map((c, i) => (
                        <div key={`c${i}`}>
                          {c.label} {c.from} → <b>{c.to}</b>
                        </div>
                      ))}
                    {r.warnings.map((w, i) => (
                      <div key={`w${i}`} style={{ color: "#b45309" }}>{"! " + w}</div>
                    ))}
                  </td>
                </tr>
              ))}
              {rows.length === 0 && (
                <tr>
                  <td colSpan={3} style={{ padding: 12, textAlign: "center", color: "var(--ink-3)" }}>{t("没有", "None")}</td>
                </tr>
              )}
            </tbody>
          </table>
        </div>
        {conflicts && (
          <div data-import-conflicts role="alert" style={{ marginTop: 12, padding: 10, borderRadius: 8, background: "rgba(245,158,11,.12)", fontSize: 13 }}>
            <div style={{ fontWeight: 600, marginBottom: 4 }}>{t("{n} 人在预览之后被改过：", "{n} people were changed after this preview:", { n: conflicts.length })}</div>
            {conflicts.map((c) => (
              <div key={c.line} data-conflict-line={c.line}>
                {t("第 {line} 行 · {name}：{fields}", "Row {line} · {name}: {fields}", { line: c.line, name: c.name || c.account, fields: join(c.fields) })}
              </div>
            ))}
            <div style={{ color: "var(--ink-2)", marginTop: 4 }}>
              {t("跳过：他们保持现在的资料，其他人照常导入。覆盖：用表格里的值替换这些资料。", "Skip: they keep their current details and everyone else is imported. Overwrite: the sheet’s values replace these details.")}
            </div>
            <div style={{ display: "flex", gap: 8, marginTop: 8 }}>
              <Button busy={phase === "apply"} onClick={() => void apply("skip")}>{t("跳过这些人", "Skip these people")}</Button>
              <Button kind="danger" busy={phase === "apply"} onClick={() => void apply("overwrite")}>{t("用表格覆盖", "Overwrite with the sheet")}</Button>
            </div>
          </div>
        )}
        <div style={{ display: "flex", alignItems: "center", gap: 12, marginTop: 12, flexWrap: "wrap" }}>
          {s.errors > 0 && (
            <label style={{ fontSize: 13, display: "flex", gap: 6, alignItems: "center" }}>
              <input type="checkbox" checked={skip} onChange={(e) => setSkip(e.target.checked)} />
              {t("跳过 {e} 行错误，只导入正确的 {ok} 行", "Skip {e} rows with errors and import only the {ok} valid rows", { e: s.errors, ok: s.total - s.errors })}
            </label>
          )}
          {error && <span style={{ color: "var(--danger)", fontSize: 13 }}>{error}</span>}
          <span style={{ flex: 1 }} />
          <Button kind="primary" busy={phase === "apply"} disabled={(s.errors > 0 && !skip) || s.changed === 0} onClick={() => void apply()}>
            {s.changed === 0 ? t("没有需要导入的变化", "No changes to import") : t("导入（更新 {n} 人）", "Import (update {n} people)", { n: s.changed })}
          </Button>
        </div>
      </section>
    );
  } else if (result) {
    const r = result.summary;
    body = (
      <section style={box} data-import-result>
        <div style={{ fontSize: 16, fontWeight: 600, color: "#059669", marginBottom: 6 }}>{t("✓ 导入完成", "✓ Import complete")}</div>
        <div style={{ fontSize: 14 }}>
          {t("更新了 {n} 人", "Updated {n} people", { n: r.changed }) +
            (r.new_depts.length ? t("，新建部门 {d}", ", created departments {d}", { d: join(r.new_depts) }) : "") +
            (r.errors > 0 ? t("，跳过 {n} 行错误", ", skipped {n} rows with errors", { n: r.errors }) : "") +
            (r.skipped ? t("，跳过 {n} 个预览后被改过的人", ", skipped {n} people changed after the preview", { n: r.skipped }) : "") +
            t("。", ".")}
        </div>
        <div style={{ display: "flex", gap: 8, marginTop: 12 }}>
          <Button onClick={() => setResult(null)}>{t("再导入一份", "Import another")}</Button>
          <Button kind="danger" onClick={() => setUndoing(history?.find((h) => h.id === result.id) ?? { id: result.id, status: "applied" })}>
            {t("撤销这次导入", "Undo this import")}
          </Button>
        </div>
      </section>
    );
  } else {
    body = (
      <>
        <section style={box}>
          <div style={{ fontWeight: 600, marginBottom: 6 }}>{t("1. 下载模板，按表头填写", "1. Download the template and fill it in by its headers")}</div>
          <div style={{ fontSize: 13, color: "var(--ink-2)", lineHeight: 1.6 }}>
            {t(
              "每行一个人，用「账号」（或邮箱）找人。部门层级用 /，多个部门用 ;（第一个为主部门），不存在的部门会自动新建。手机号、邮箱会写进成员资料（谁能看到按「成员可见性」）。留空的格子不修改，填「-」清空。也可以直接用公司现有的花名册，只要表头叫这些名字。",
              "One person per row, matched by Account (or email). Use / for department levels and ; for several departments (the first is primary); missing departments are created automatically. Phone and email go into member profiles (Member visibility controls who sees them). Empty cells aren’t changed; “-” clears them. You can also use your existing staff roster as long as the headers match.",
            )}
          </div>
          <div style={{ display: "flex", gap: 8, margin: "12px 0" }}>
            <Button kind="primary" onClick={() => saveBlob(writeXlsx(templateSheets(columns)), t("组织架构导入模板.xlsx", "org-structure-import-template.xlsx"))}>
              {t("下载 Excel 模板", "Download Excel template")}
            </Button>
            <Button onClick={() => { downloadDirectoryFile("/manage/template.csv", t("组织架构导入模板.csv", "org-structure-import-template.csv")).catch((e: unknown) => toast(importErrorText(e), "err")); }}>
              {t("CSV 模板", "CSV template")}
            </Button>
          </div>
          <div style={{ display: "flex", gap: 6, flexWrap: "wrap" }}>
            {columns.map((c) => (
              <span key={c.key} title={columnHint(c)} className="import-page-column-tag" style={{ background: c.required ? "rgba(59,130,246,.12)" : "var(--panel)", color: c.required ? "#2563eb" : "var(--ink-2)" }}>
                {c.label + (c.required ? " *" : "")}
                {columnMeaning(c) && <span className="import-page-column-meaning">{columnMeaning(c)}</span>}
              </span>
            ))}
          </div>
        </section>
        <section
          style={{ ...box, borderStyle: "dashed", background: dragging ? "rgba(59,130,246,.08)" : undefined }}
          data-upload
          onDragOver={(e) => (e.preventDefault(), setDragging(true))}
          onDragLeave={() => setDragging(false)}
          onDrop={onDrop}
        >
          <div style={{ fontWeight: 600, marginBottom: 6 }}>{t("2. 上传填好的表格", "2. Upload the filled-in sheet")}</div>
          <div className="import-page-intro">{t("支持 .xlsx、.csv（拖到这里或点按钮）。上传后先预览，不会立即修改。", "Supports .xlsx and .csv (drop it here or click the button). You’ll see a preview first; nothing changes yet.")}</div>
          <input
            ref={input}
            type="file"
            hidden
            accept=".xlsx,.csv,.tsv,.txt,application/vnd.openxmlformats-officedocument.spreadsheetml.sheet,text/csv"
            onChange={(e) => {
              const file = e.target.files?.[0];
              // Cleared so the same file can be chosen again after fixing it.
              e.target.value = "";
              void upload(file);
            }}
          />
          <Button kind="primary" busy={phase !== ""} onClick={() => input.current?.click()}>
            {phase === "parse" ? t("读取中…", "Reading…") : phase === "preview" ? t("校验中…", "Validating…") : t("选择文件", "Choose file")}
          </Button>
          {error && <div role="alert" style={{ color: "var(--danger)", fontSize: 13, marginTop: 8 }}>{error}</div>}
        </section>
      </>
    );
  }

  return (
    <div style={{ padding: 20, maxWidth: 960 }}>
      {body}
      <section data-import-history>
        <div style={{ fontWeight: 600, margin: "8px 0" }}>{t("导入记录", "Import history")}</div>
        {history === null ? (
          <Spinner />
        ) : history.length === 0 ? (
          <div style={{ fontSize: 13, color: "var(--ink-3)" }}>{t("还没有导入过", "No imports yet")}</div>
        ) : (
          history.map((h) => {
            const counts = h.summary?.applied ?? h.summary;
            return (
              <div key={h.id} data-import-record={h.id} style={{ display: "flex", alignItems: "center", gap: 8, padding: "8px 0", borderTop: "1px solid var(--line)" }}>
                <div style={{ flex: 1, minWidth: 0 }}>
                  <div style={{ display: "flex", gap: 6, alignItems: "center" }}>
                    <span>{h.filename || h.id}</span>
                    {h.status === "rolled_back" ? <Tag>{t("已撤销", "Undone")}</Tag> : <Tag tone="green">{t("已导入", "Imported")}</Tag>}
                    {h.via && <Tag tone="violet">{t("经 {agent}", "Via {agent}", { agent: viaAgent(h.via) })}</Tag>}
                  </div>
                  <div style={{ fontSize: 12, color: "var(--ink-3)" }}>
                    {`${h.actor_name ?? ""} · ${consoleTime(h.applied_at ?? h.at ?? 0)} · ` +
                      t("更新 {n} 人", "Updated {n} people", { n: counts?.changed ?? 0 }) +
                      (counts?.new_depts?.length ? t("，新建 {n} 个部门", ", created {n} departments", { n: counts.new_depts.length }) : "")}
                  </div>
                </div>
                {h.status === "applied" && <Button size="sm" onClick={() => setUndoing(h)}>{t("撤销", "Undo")}</Button>}
              </div>
            );
          })
        )}
      </section>
      {undoing && (
        <ConsoleConfirm
          danger
          busy={phase === "undo"}
          title={t("撤销这次导入？", "Undo this import?")}
          ok={t("撤销", "Undo")}
          body={t(
            "这次导入涉及的人会恢复到导入前的部门、职位、上级等资料；这次新建且仍然没人的部门会删除。导入之后对这些人做过的其他修改也会被覆盖。",
            "People in this import return to their previous departments, titles, managers and so on; departments created in this import that are still empty are deleted. Other changes made to these people after the import are also overwritten.",
          )}
          onOk={() => void undo(undoing)}
          onCancel={() => setUndoing(null)}
        />
      )}
    </div>
  );
}
