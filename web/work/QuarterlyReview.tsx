// The review app: the home page with the user's modules and the cycles, the cycle page with its
// module table, status changes, added modules and the cross-module summary, and the comparison of
// one module across cycles. Starting a cycle lives in StartCycle, the module page in ReviewModulePage.
import { useState } from "react";
import { t } from "../shell/i18n";
import { AvatarStack, Button, EmptyState, ErrorState, LoadingBlock, Modal, Tag, displayName, errorText, fieldStyle, isoDate, relativeTime, toast, useIsMobile, type TagTone } from "../shell/ui";
import { PeoplePicker } from "../shell/PeoplePicker";
import { RichView } from "../shell/RichText";
import { AppIcon, REVIEW_STATUS_TONE } from "../shell/workplaceTags";
import { ReviewModulePage } from "./ReviewModulePage";
import { StartDialog, label } from "./StartCycle";
import { REVIEW_CYCLE_STATUS, REVIEW_MODULE_STATUS, REVIEW_SECTIONS, emitWorkChanged, reviewApi, useWorkQuery, type WorkMe } from "./WorkApi";
import { docOf, goalLine, type CycleModule, type CycleStatus, type CycleSummary, type ModuleStatus, type Progress, type ReviewCycle, type ReviewDoc, type SummaryItem } from "./reviewDoc";
import "./work.css";

export type { CycleSummary, ReviewCycle };

const CYCLE_TONE: Record<CycleStatus, TagTone> = { archived: "gray", reviewing: "blue", open: "amber" };
const seg = encodeURIComponent;
export const monthDay = (due: number | string) => isoDate(new Date(due)).slice(5);

export function QuarterlyReview({ sub, go, me }: { sub: string[]; go: (path: string) => void; me?: WorkMe }) {
  const [head, id, tail] = sub;
  if (head === "c" && id) return <CyclePage id={id} go={go} />;
  if (head === "m" && id && tail === "compare") return <ComparePage id={id} />;
  if (head === "m" && id) return <ReviewModulePage key={id} id={id} go={go} />;
  return <ReviewHome go={go} me={me} />;
}

const STATUS_COLOR: [ModuleStatus, string][] = [
  ["reviewed", "#10b981"],
  ["submitted", "#3b82f6"],
  ["drafting", "#f59e0b"],
  ["not_started", "var(--line)"],
];

export function ProgressBar({ counts, total }: { counts: Progress; total: number }) {
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 6 }}>
      <div data-testid="review-progress" style={{ display: "flex", height: 8, borderRadius: 4, overflow: "hidden", background: "var(--panel)" }}>
        {STATUS_COLOR.map(([key, color]) => (counts[key] ? <span key={key} data-status={key} style={{ width: `${((counts[key] ?? 0) / Math.max(1, total)) * 100}%`, background: color }} /> : null))}
      </div>
      <div style={{ display: "flex", flexWrap: "wrap", gap: 12, fontSize: 12, color: "var(--ink-2)" }}>
        {STATUS_COLOR.map(([key, color]) => (
          <span key={key} style={{ display: "inline-flex", alignItems: "center", gap: 4 }}>
            <span style={{ width: 8, height: 8, borderRadius: 2, background: color }} />
            {REVIEW_MODULE_STATUS[key].name} {counts[key] ?? 0}
          </span>
        ))}
      </div>
    </div>
  );
}

const ModuleTag = ({ status }: { status: ModuleStatus }) => <Tag tone={REVIEW_STATUS_TONE[status]}>{REVIEW_MODULE_STATUS[status]?.name ?? status}</Tag>;
const CycleTag = ({ status }: { status: CycleStatus }) => <Tag tone={CYCLE_TONE[status]}>{REVIEW_CYCLE_STATUS[status]?.name ?? status}</Tag>;

const card = { border: "1px solid var(--line)", borderRadius: 12, padding: 16, background: "var(--surface)" } as const;
const linkButton = { border: "none", background: "none", padding: 0, font: "inherit", color: "var(--brand)", cursor: "pointer" } as const;
const chip = { border: "1px solid var(--line)", borderRadius: 8, padding: "6px 10px", background: "var(--surface)", font: "inherit", fontSize: 13, color: "var(--ink)", cursor: "pointer", display: "inline-flex", alignItems: "center", gap: 6 } as const;

function ReviewHome({ go, me }: { go: (path: string) => void; me?: WorkMe }) {
  const mobile = useIsMobile();
  const list = useWorkQuery(() => reviewApi.cycles(), []);
  const [starting, setStarting] = useState(false);
  const cycles = list.data?.cycles ?? [];
  const todo = me?.counts?.review?.items ?? [];
  return (
    <div style={{ maxWidth: 960, margin: "0 auto", padding: mobile ? 16 : "24px 32px", display: "flex", flexDirection: "column", gap: 16 }}>
      <header style={{ display: "flex", alignItems: "center", gap: 12 }}>
        <AppIcon icon="review" color="#6d5efc" size={36} />
        <div style={{ flex: 1, minWidth: 0 }}>
          <div style={{ fontSize: 18, fontWeight: 600 }}>{t("季度复盘", "Quarterly review")}</div>
          <div className="review-home-note">{t("每个人只看得到自己的模块；负责人和老板看全部。每一页都可以和 AI 一起写。", "Everyone sees only their own modules; leads and managers see everything. Every page can be written with AI.")}</div>
        </div>
        {list.data?.can_create && (
          <Button kind="primary" onClick={() => setStarting(true)}>
            {t("＋ 发起复盘", "＋ Start review")}
          </Button>
        )}
      </header>
      {todo.length > 0 && (
        <section style={{ ...card, display: "flex", flexDirection: "column", gap: 8 }}>
          <strong style={{ fontSize: 14 }}>{t("待你填写", "For you to fill in")}</strong>
          <div style={{ display: "flex", flexWrap: "wrap", gap: 8 }}>
            {todo.map((item) => (
              <button key={item.id} type="button" style={chip} onClick={() => go(`m/${seg(item.id)}`)}>
                {item.cycle_name} · {item.name}
                {item.due && <span style={{ color: "var(--ink-3)", fontSize: 12 }}>{t("截止 {date}", "Due {date}", { date: monthDay(item.due) })}</span>}
              </button>
            ))}
          </div>
        </section>
      )}
      {list.loading && !list.data ? (
        <LoadingBlock />
      ) : list.error && !list.data ? (
        <ErrorState error={list.error as { status?: number; message?: string }} onRetry={list.reload} />
      ) : cycles.length === 0 ? (
        <EmptyState
          icon="🗓️"
          title={t("还没有复盘", "No reviews yet")}
          sub={list.data?.can_create ? t("发起一个季度复盘：定义模块和负责人，大家各自和 AI 一起写。", "Start a quarterly review: define modules and owners, and everyone writes theirs with AI.") : t("管理员发起复盘后，你被分配的模块会出现在这里。", "Once an admin starts a review, your assigned modules appear here.")}
        />
      ) : (
        cycles.map((c) => (
          <section key={c.id} data-testid="review-cycle" style={{ ...card, display: "flex", flexDirection: "column", gap: 10 }}>
            <div style={{ display: "flex", alignItems: "center", gap: 8, flexWrap: "wrap" }}>
              <button type="button" style={{ ...linkButton, color: "var(--ink)", fontSize: 16, fontWeight: 600 }} onClick={() => go(`c/${seg(c.id)}`)}>
                {c.name}
              </button>
              <CycleTag status={c.status} />
              {c.due && <span style={{ fontSize: 12, color: "var(--ink-3)" }}>{t("截止 {date}", "Due {date}", { date: isoDate(c.due) })}</span>}
            </div>
            {c.see_all && (
              <>
                <div style={{ fontSize: 13, color: "var(--ink-2)" }}>{t("总览（{n} 个模块）", "Overview ({n} modules)", { n: c.module_count ?? 0 })}</div>
                <ProgressBar counts={c.progress ?? {}} total={c.module_count ?? 0} />
              </>
            )}
            {(c.my_modules ?? []).length > 0 && (
              <div style={{ display: "flex", flexWrap: "wrap", alignItems: "center", gap: 8, fontSize: 13 }}>
                <span style={{ color: "var(--ink-3)" }}>{t("我的：", "Mine: ")}</span>
                {c.my_modules!.map((m) => (
                  <button key={m.id} type="button" style={chip} onClick={() => go(`m/${seg(m.id)}`)}>
                    {m.name}
                    <ModuleTag status={m.status} />
                  </button>
                ))}
              </div>
            )}
          </section>
        ))
      )}
      {starting && <StartDialog cycles={cycles} onClose={() => setStarting(false)} onStarted={(id) => go(`c/${seg(id)}`)} />}
    </div>
  );
}

function CyclePage({ id, go }: { id: string; go: (path: string) => void }) {
  const mobile = useIsMobile();
  const q = useWorkQuery(() => reviewApi.cycle(id), [id]);
  const [summary, setSummary] = useState(false);
  const [adding, setAdding] = useState(false);
  if (q.loading && !q.data) return <LoadingBlock />;
  if (!q.data) return <ErrorState error={q.error as { status?: number; message?: string }} onRetry={q.reload} />;
  const { cycle, modules = [], names = {}, see_all: seeAll, manage } = q.data;
  const leads = cycle.managers ?? [];
  const setStatus = async (status: CycleStatus) => {
    if (status === "archived" && !window.confirm(t("归档后所有模块只读，确定归档？", "Archiving makes every module read-only. Archive?"))) return;
    try {
      await reviewApi.updateCycle(id, { status });
      toast(t("已更新", "Updated"));
      q.reload();
      emitWorkChanged();
    } catch (err) {
      toast(errorText(err), "err");
    }
  };
  const counts: Progress = {};
  for (const m of modules) counts[m.status] = (counts[m.status] ?? 0) + 1;
  return (
    <div style={{ maxWidth: 1080, margin: "0 auto", padding: mobile ? 16 : "20px 32px", display: "flex", flexDirection: "column", gap: 14 }}>
      <button type="button" style={{ ...linkButton, alignSelf: "flex-start", fontSize: 13 }} onClick={() => go("")}>
        {t("‹ 全部复盘", "‹ All reviews")}
      </button>
      <header style={{ display: "flex", alignItems: "center", gap: 10, flexWrap: "wrap" }}>
        <strong style={{ fontSize: 20 }}>{cycle.name}</strong>
        <CycleTag status={cycle.status} />
        {cycle.due && <span style={{ fontSize: 13, color: "var(--ink-3)" }}>{t("截止 {date}", "Due {date}", { date: isoDate(cycle.due) })}</span>}
        <span style={{ flex: 1 }} />
        {seeAll && (
          <Button kind="ai" size="sm" onClick={() => setSummary(true)}>
            {t("✦ 跨模块汇总", "✦ Cross-module summary")}
          </Button>
        )}
        {manage && cycle.status === "open" && (
          <>
            <Button size="sm" onClick={() => setAdding(true)}>{t("＋ 模块", "＋ Module")}</Button>
            <Button size="sm" kind="primary" onClick={() => void setStatus("reviewing")}>{t("进入评审", "Start reviewing")}</Button>
          </>
        )}
        {manage && cycle.status === "reviewing" && <Button size="sm" onClick={() => void setStatus("archived")}>{t("归档", "Archive")}</Button>}
        {manage && cycle.status === "archived" && <Button size="sm" onClick={() => void setStatus("reviewing")}>{t("取消归档", "Unarchive")}</Button>}
      </header>
      <div style={{ fontSize: 13, color: "var(--ink-2)" }} data-testid="cycle-line">
        {t("发起人 {name}", "Started by {name}", { name: displayName(cycle.created_by, names) })}
        {leads.length > 0 && " · " + t("本期负责人 {names}", "Leads: {names}", { names: leads.map((u) => displayName(u, names)).join(t("、", ", ")) })}
        {!seeAll && " · " + t("你只能看到自己参与的模块", "You can only see modules you’re part of")}
      </div>
      {seeAll && <ProgressBar counts={counts} total={modules.length} />}
      {summary && <SummaryPanel id={id} onClose={() => setSummary(false)} />}
      {modules.length === 0 ? (
        <EmptyState title={t("还没有模块", "No modules yet")} />
      ) : (
        <ModuleTable modules={modules} names={names} mobile={mobile} open={(m) => go(`m/${seg(m)}`)} />
      )}
      {adding && <AddModuleDialog onClose={() => setAdding(false)} onAdd={async (add) => { await reviewApi.updateCycle(id, { add_modules: add }); setAdding(false); q.reload(); emitWorkChanged(); }} />}
    </div>
  );
}

function ModuleTable({ modules, names, mobile, open }: { modules: CycleModule[]; names: Record<string, string>; mobile: boolean; open: (id: string) => void }) {
  const cells = (m: CycleModule) => ({
    name: (
      <span style={{ display: "inline-flex", alignItems: "center", gap: 6, flexWrap: "wrap" }}>
        <strong style={{ fontWeight: 500 }}>{m.name}</strong>
        {m.kind === "person" && <Tag>{t("个人", "Person")}</Tag>}
        {m.score && <Tag tone="violet">{t("评审：{score}", "Review: {score}", { score: m.score })}</Tag>}
      </span>
    ),
    people: (
      <span style={{ display: "inline-flex", alignItems: "center", gap: 6 }}>
        <AvatarStack ids={[m.owner, ...(m.members ?? []).map((x) => x.user_id)]} names={names} />
        <span style={{ fontSize: 13 }}>{displayName(m.owner, names)}</span>
      </span>
    ),
    status: <ModuleTag status={m.status} />,
    filled: (
      <span style={{ display: "inline-flex", alignItems: "center", gap: 6 }}>
        <span style={{ width: 60, height: 6, borderRadius: 3, background: "var(--panel)", overflow: "hidden" }}>
          <span style={{ display: "block", height: "100%", width: `${((m.filled ?? 0) / 5) * 100}%`, background: "#6d5efc" }} />
        </span>
        <span style={{ fontSize: 12 }}>{m.filled ?? 0}/5</span>
      </span>
    ),
    comments: m.comments_open ? t("{n} 条未解决", "{n} open", { n: m.comments_open }) : "—",
    updated: m.updated ? relativeTime(m.updated) : "—",
  });
  if (mobile) {
    return (
      <div style={{ display: "flex", flexDirection: "column", gap: 8 }}>
        {modules.map((m) => {
          const c = cells(m);
          return (
            <button key={m.id} type="button" onClick={() => open(m.id)} style={{ ...card, textAlign: "left", font: "inherit", color: "var(--ink)", cursor: "pointer", display: "flex", flexDirection: "column", gap: 6 }}>
              <span style={{ display: "flex", justifyContent: "space-between", gap: 8 }}>{c.name}{c.status}</span>
              {c.people}
              <span style={{ display: "flex", gap: 12, fontSize: 12, color: "var(--ink-3)" }}>{c.filled}<span>{c.comments}</span><span>{c.updated}</span></span>
            </button>
          );
        })}
      </div>
    );
  }
  const heads = [t("模块", "Module"), t("负责人 / 参与人", "Owner / contributors"), t("状态", "Status"), t("完成度", "Progress"), t("评论", "Comments"), t("最近更新", "Last updated")];
  return (
    <table style={{ width: "100%", borderCollapse: "collapse", fontSize: 13 }}>
      <thead>
        <tr>{heads.map((h) => <th key={h} className="module-table-head">{h}</th>)}</tr>
      </thead>
      <tbody>
        {modules.map((m) => {
          const c = cells(m);
          return (
            <tr key={m.id} className="hover-row" data-testid="module-line" onClick={() => open(m.id)} style={{ cursor: "pointer" }}>
              {[c.name, c.people, c.status, c.filled, c.comments, c.updated].map((cell, i) => <td key={i} className="module-table-cell">{cell}</td>)}
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}

function AddModuleDialog({ onClose, onAdd }: { onClose: () => void; onAdd: (modules: unknown[]) => Promise<void> }) {
  const [name, setName] = useState("");
  const [owner, setOwner] = useState<string[]>([]);
  const [members, setMembers] = useState<string[]>([]);
  const [people, setPeople] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const withModule = Boolean(name.trim() && owner[0]);
  const add = async () => {
    setBusy(true);
    try {
      await onAdd([
        ...(withModule ? [{ name: name.trim(), kind: "module", owner: owner[0], members }] : []),
        ...people.map((p) => ({ name: "", kind: "person", owner: p, members: [] })),
      ]);
    } catch (err) {
      toast(errorText(err), "err");
      setBusy(false);
    }
  };
  return (
    <Modal
      title={t("添加模块", "Add module")}
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>{t("取消", "Cancel")}</Button>
          <Button kind="primary" busy={busy} disabled={!withModule && !people.length} onClick={() => void add()}>{t("添加", "Add")}</Button>
        </>
      }
    >
      <input aria-label={t("模块名", "Module name")} value={name} onChange={(e) => setName(e.target.value)} placeholder={t("模块名", "Module name")} style={{ ...fieldStyle, width: "100%" }} />
      {label(t("负责人", "Owner"))}
      <PeoplePicker single value={owner} onChange={setOwner} placeholder={t("负责人", "Owner")} />
      {label(t("参与人（可选）", "Contributors (optional)"))}
      <PeoplePicker value={members} onChange={setMembers} placeholder={t("参与人（可选）", "Contributors (optional)")} />
      {label(t("或按成员（每人一页）", "Or by member (one page each)"))}
      <PeoplePicker value={people} onChange={setPeople} placeholder={t("选择成员", "Choose members")} />
    </Modal>
  );
}

function SummaryPanel({ id, onClose }: { id: string; onClose: () => void }) {
  const q = useWorkQuery(() => reviewApi.summary(id), [id]);
  const s = q.data;
  const column = (title: string, items: SummaryItem[] = []) => (
    <div style={{ flex: 1, minWidth: 220 }}>
      <strong style={{ fontSize: 13 }}>{title}（{items.length}）</strong>
      {items.length === 0 ? (
        <div style={{ fontSize: 13, color: "var(--ink-3)", marginTop: 6 }}>{t("暂无", "None")}</div>
      ) : (
        <ul style={{ margin: "6px 0 0", padding: 0, listStyle: "none", display: "flex", flexDirection: "column", gap: 4, fontSize: 13 }}>
          {items.slice(0, 8).map((item, i) => (
            <li key={i}>[{item.module}] {item.metric ? "📉 " : ""}{item.text}</li>
          ))}
        </ul>
      )}
    </div>
  );
  return (
    <section data-testid="review-summary" style={{ ...card, borderColor: "#6d5efc", display: "flex", flexDirection: "column", gap: 10 }}>
      <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
        <strong style={{ flex: 1 }}>{t("跨模块汇总", "Cross-module summary")}{s?.headline ? ` · ${s.headline}` : ""}</strong>
        <button type="button" aria-label={t("关闭", "Close")} onClick={onClose} style={{ ...linkButton, color: "var(--ink-3)", fontSize: 18 }}>×</button>
      </div>
      {q.loading && !s ? (
        <LoadingBlock />
      ) : !s ? (
        <ErrorState error={q.error as { status?: number; message?: string }} onRetry={q.reload} />
      ) : (
        <>
          {(s.common ?? []).length > 0 && <div style={{ fontSize: 13 }}>{t("共性问题：", "Common issues: ")}{s.common!.join("；")}</div>}
          <div style={{ display: "flex", gap: 16, flexWrap: "wrap" }}>
            {column(t("问题与风险", "Issues and risks"), s.problems)}
            {column(t("需要拍板的支持", "Decisions and support needed"), s.supports)}
            {column(t("下季度目标", "Next quarter’s goals"), s.goals)}
          </div>
        </>
      )}
    </section>
  );
}

/** One section of a stored document, read-only, the way the comparison columns show it. */
export function SectionCell({ doc, section }: { doc: ReviewDoc; section: string }) {
  const s = doc.sections;
  if (section === "plan") {
    const goals = (s.plan?.goals ?? []).filter((g) => g.objective.trim());
    return goals.length ? <div className="section-cell-list">{goals.map((g) => <div key={g.id}>◎ {goalLine(g)}</div>)}</div> : <span style={{ color: "var(--ink-3)" }}>—</span>;
  }
  const rows = section === "data" ? s.data?.table?.rows ?? [] : [];
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 6 }}>
      {rows.length > 0 && (
        <table style={{ borderCollapse: "collapse", fontSize: 12 }}>
          <tbody>
            {rows.map((r, i) => <tr key={i}>{r.slice(0, 4).map((cell, j) => <td key={j} className="section-cell">{cell}</td>)}</tr>)}
          </tbody>
        </table>
      )}
      <RichView html={(s[section as "good"] as { html?: string } | undefined)?.html} style={{ fontSize: 13 }} />
    </div>
  );
}

function ComparePage({ id }: { id: string }) {
  const q = useWorkQuery(() => reviewApi.compare(id), [id]);
  if (q.loading && !q.data) return <LoadingBlock />;
  if (!q.data) return <ErrorState error={q.error as { status?: number; message?: string }} onRetry={q.reload} />;
  const items = q.data.items ?? [];
  return (
    <div style={{ padding: "20px 24px", display: "flex", flexDirection: "column", gap: 12 }}>
      <button type="button" style={{ ...linkButton, alignSelf: "flex-start", fontSize: 13 }} onClick={() => window.history.back()}>
        {t("‹ 返回", "‹ Back")}
      </button>
      <strong style={{ fontSize: 18 }}>{t("历史对比", "Compare history")} · {(q.data.key ?? "").replace(/^person:/, "")}</strong>
      <div style={{ overflowX: "auto" }}>
        <table style={{ borderCollapse: "collapse", fontSize: 13, minWidth: "100%" }}>
          <thead>
            <tr>
              <th />
              {items.map((item) => (
                <th key={item.id} style={{ textAlign: "left", padding: 8, borderBottom: "1px solid var(--line)", minWidth: 240 }}>
                  <span style={{ display: "inline-flex", gap: 6, alignItems: "center" }}>{item.cycle_name} <ModuleTag status={item.status} /> {item.score}</span>
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {REVIEW_SECTIONS.map((s) => (
              <tr key={s.key}>
                <th className="compare-page-head">{s.name}</th>
                {items.map((item) => (
                  <td key={item.id} style={{ verticalAlign: "top", padding: 8, borderBottom: "1px solid var(--line)" }}>
                    <SectionCell doc={docOf(item.doc)} section={s.key} />
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </div>
  );
}
