// A review module page: the five sections with the metrics table and the goals editor, autosave,
// submit / send back / rating, passage comments from a selection, and the side panel with the AI
// coach, the comments and last quarter's review.
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { t } from "../shell/i18n";
import { guardLeave } from "../shell/route";
import { AvatarStack, Button, ErrorState, LoadingBlock, Modal, Tag, displayName, errorText, fieldStyle, relativeTime, toast, useIsMobile } from "../shell/ui";
import { PeoplePicker } from "../shell/PeoplePicker";
import { AttachmentList, UploadButton } from "../shell/Attachments";
import { RichEditor, RichView } from "../shell/RichText";
import { REVIEW_STATUS_TONE } from "../shell/workplaceTags";
import { MetricsTable } from "./MetricsTable";
import { DraftDialog, ReviewCoach, sectionName } from "./ReviewCoach";
import { ReviewComments, type CommentTarget } from "./ReviewComments";
import { REVIEW_MODULE_STATUS, REVIEW_SECTIONS, emitWorkChanged, reviewApi, useWorkQuery } from "./WorkApi";
import { DocSaver, takeKept, type SaveState } from "./docSaver";
import { myId } from "../core/sessions";
import { docOf, goalLine, newGoalId, sectionEmpty, type ReviewDoc, type ReviewGoal, type ReviewModuleData, type SectionKey } from "./reviewDoc";
import "./work.css";

const seg = encodeURIComponent;
const SCORES = ["S", "A", "B", "C"] as const;
type Tab = "ai" | "comments" | "prev";

/** The sections of `mine` that differ from `stored`: what a conflict would otherwise throw away. */
export function unsavedSections(mine: ReviewDoc, stored: ReviewDoc): SectionKey[] {
  return REVIEW_SECTIONS.map((s) => s.key).filter((k) => JSON.stringify(mine.sections[k] ?? null) !== JSON.stringify(stored.sections[k] ?? null) && !sectionEmpty(mine, k));
}

export function ReviewModulePage({ id, go }: { id: string; go: (path: string) => void }) {
  const mobile = useIsMobile();
  const q = useWorkQuery(() => reviewApi.module(id), [id]);
  const [doc, setDoc] = useState<ReviewDoc | null>(null);
  const docRef = useRef<ReviewDoc | null>(null);
  const [save, setSave] = useState<SaveState>("idle");
  const [conflict, setConflict] = useState<{ doc: ReviewDoc; sections: SectionKey[] } | null>(null);
  const conflicted = useRef<ReviewDoc | null>(null);
  const [panel, setPanel] = useState(!mobile);
  const [tab, setTab] = useState<Tab>("ai");
  const [target, setTarget] = useState<CommentTarget | null>(null);
  const [selection, setSelection] = useState<(CommentTarget & { x: number; y: number }) | null>(null);
  const [rating, setRating] = useState(false);
  const [drafting, setDrafting] = useState(false);
  const status = useRef<string>("");
  const reload = q.reload;
  const keepKey = `${myId()}|${id}`;

  const saver = useMemo(
    () =>
      new DocSaver({
        save: (d, version) => reviewApi.saveDoc(id, d, version),
        onState: setSave,
        onSaved: (reply) => {
          if (reply.status && reply.status !== status.current) reload();
        },
        onConflict: (unsaved) => {
          conflicted.current = unsaved;
          toast(t("别人刚刚改过这一页，已载入最新内容", "Someone else just changed this page; the latest version is loaded"), "err");
          reload();
        },
        onError: (err) => toast(errorText(err), "err"),
        keepKey,
      }),
    [id, reload, keepKey],
  );
  useEffect(() => () => saver.leave(), [saver]);
  const conflictRef = useRef(conflict);
  conflictRef.current = conflict;
  // Leaving with edits that are not stored asks first; a confirmed leave keeps them for the next visit.
  useEffect(() => {
    const unsaved = () => saver.dirty || conflictRef.current !== null;
    const onUnload = (e: BeforeUnloadEvent) => {
      if (!unsaved()) return;
      e.preventDefault();
      e.returnValue = "";
    };
    window.addEventListener("beforeunload", onUnload);
    const unguard = guardLeave(() => (unsaved() ? t("这一页还有没保存的修改。仍要离开吗？没保存的内容会留到下次打开这一页。", "This page has changes that aren’t saved. Leave anyway? They’ll be kept for the next time you open this page.") : null));
    return () => {
      unguard();
      window.removeEventListener("beforeunload", onUnload);
    };
  }, [saver]);

  const data = q.data;
  useEffect(() => {
    if (!data) return;
    status.current = data.module.status;
    if (!saver.settled || (docRef.current && data.module.version === saver.version)) return;
    const stored = docOf(data.module.doc);
    const left = docRef.current ? undefined : takeKept(keepKey);
    saver.version = left?.version ?? data.module.version;
    docRef.current = left?.doc ?? stored;
    setDoc(docRef.current);
    // An edit left unsaved on the last visit goes again; a newer stored version takes the conflict path.
    if (left) saver.edit(left.doc);
    const mine = conflicted.current;
    conflicted.current = null;
    if (mine) {
      const sections = unsavedSections(mine, stored);
      setConflict(sections.length ? { doc: mine, sections } : null);
    }
  }, [data, saver, keepKey]);

  if (q.loading && !data) return <LoadingBlock />;
  if (!data || !doc) return <ErrorState error={q.error as { status?: number; message?: string }} onRetry={q.reload} />;

  const { module: m, cycle, perms } = data;
  const names = data.names ?? {};
  const members = (data.members ?? []).map((x) => x.user_id);
  const edit = Boolean(perms.edit);
  const comments = data.comments ?? [];
  const openCount = (section?: SectionKey) => comments.filter((c) => !c.parent && !c.resolved && (!section || c.section === section)).length;

  const update = (change: (d: ReviewDoc) => ReviewDoc) => {
    const next = change(docRef.current ?? doc);
    docRef.current = next;
    setDoc(next);
    saver.edit(next);
  };
  const setSection = <K extends SectionKey>(key: K, value: ReviewDoc["sections"][K]) => update((d) => ({ ...d, sections: { ...d.sections, [key]: value } }));
  const takeReply = (reply: ReviewModuleData) => q.set(reply);
  const act = async (call: () => Promise<ReviewModuleData>, done: string) => {
    // What is on screen is stored first; a save that fails stops the action.
    try {
      await saver.flush();
    } catch (err) {
      // A conflict has already said so and offers the edits back.
      if ((err as { status?: number }).status !== 409) toast(errorText(err), "err");
      return;
    }
    try {
      takeReply(await call());
      toast(done);
      emitWorkChanged();
    } catch (err) {
      toast(errorText(err), "err");
    }
  };
  const submit = () => {
    if (!window.confirm(t("提交后负责人和老板会收到评审通知，确定提交？", "After you submit, the leads and managers are notified to review. Submit?"))) return;
    void act(() => reviewApi.submit(id), t("已提交", "Submitted"));
  };
  const back = () => go(perms.see_all ? `c/${seg(cycle.id)}` : "");
  const jump = (section: SectionKey) => document.getElementById(`review-section-${section}`)?.scrollIntoView({ behavior: "smooth", block: "start" });
  const aim = (next: CommentTarget) => {
    setTarget(next);
    setTab("comments");
    setPanel(true);
    setSelection(null);
  };

  const onMouseUp = (e: React.MouseEvent) => {
    const sel = window.getSelection();
    const text = sel?.toString().trim() ?? "";
    const section = (e.target as HTMLElement).closest?.("[data-section]")?.getAttribute("data-section") as SectionKey | null;
    if (!text || !section || !sel?.rangeCount) return;
    const rect = sel.getRangeAt(0).getBoundingClientRect();
    setSelection({ section, quote: text.slice(0, 300), x: rect.left + rect.width / 2, y: rect.top });
  };
  const onMouseDown = () => setTimeout(() => !window.getSelection()?.toString().trim() && setSelection(null), 0);

  const saveText: Record<SaveState, string> = {
    saving: t("保存中…", "Saving…"),
    dirty: t("有改动", "Unsaved changes"),
    saved: t("已保存", "Saved"),
    error: t("保存失败", "Couldn’t save"),
    idle: m.updated ? t("{name} {time}更新", "Updated by {name} {time}", { name: displayName(m.updated_by ?? "", names), time: relativeTime(m.updated) }) + (m.updated_via?.startsWith("ai") ? t("（经 AI）", " (via AI)") : "") : "",
  };

  const isOwner = perms.role === "owner";
  const member = perms.role === "owner" || perms.role === "participant";
  const banner = (tone: string, children: ReactNode) => <div role="note" className="review-module-page-note" style={{ background: `color-mix(in srgb, ${tone} 12%, transparent)` }}>{children}</div>;

  const body = (
    <div onMouseUp={onMouseUp} onMouseDown={onMouseDown} style={{ padding: mobile ? 12 : "16px 28px 40px" }} className="thin-scroll review-module-page-main">
      <div style={{ maxWidth: 860, margin: "0 auto", display: "flex", flexDirection: "column", gap: 14 }}>
        {m.status === "reviewed" &&
          banner("#10b981", (
            <>
              {t("已评审", "Reviewed")} · {m.score}（{displayName(m.reviewed_by ?? "", names)} {relativeTime(m.reviewed)}）{m.review_note ? `：${m.review_note}` : ""}
            </>
          ))}
        {member && !edit && m.status === "submitted" && banner("#3b82f6", t("已提交，等待评审。需要修改请点「撤回修改」。", "Submitted and awaiting review. To change it, click Withdraw to edit."))}
        {perms.role === "all" && banner("#6d5efc", t("你以查看人身份浏览。选中文字即可评论到具体段落；评论可以一键转成下季度目标。", "You’re viewing as a reviewer. Select text to comment on a passage; comments can become next quarter’s goals in one click."))}
        {conflict &&
          banner("#f59e0b", (
            <span style={{ display: "flex", alignItems: "center", gap: 8, flexWrap: "wrap" }}>
              <span style={{ flex: 1 }}>{t("别人也改了这一页，已载入最新内容。你没保存的「{sections}」还在，可以放回去。", "Someone else also changed this page, so the latest version is loaded. Your unsaved “{sections}” can be put back.", { sections: conflict.sections.map(sectionName).join(t("、", ", ")) })}</span>
              {edit && (
                <Button size="sm" kind="primary" onClick={() => {
                  update((d) => ({ ...d, sections: { ...d.sections, ...Object.fromEntries(conflict.sections.map((k) => [k, conflict.doc.sections[k]])) } }));
                  setConflict(null);
                }}>
                  {t("放回我的修改", "Put my changes back")}
                </Button>
              )}
              <Button size="sm" kind="plain" onClick={() => setConflict(null)}>{t("不用了", "Discard")}</Button>
            </span>
          ))}
        {REVIEW_SECTIONS.map((s, i) => {
          const key = s.key;
          const count = openCount(key);
          const html = (doc.sections[key] as { html?: string } | undefined)?.html ?? "";
          return (
            <section key={key} id={`review-section-${key}`} data-section={key} className="review-module-page-section">
              <div style={{ display: "flex", alignItems: "baseline", gap: 8, flexWrap: "wrap" }}>
                <span style={{ color: "#6d5efc", fontWeight: 600 }}>{String(i + 1).padStart(2, "0")}</span>
                <strong style={{ fontSize: 16 }}>{s.name}</strong>
                {count > 0 && (
                  <button type="button" onClick={() => { setTab("comments"); setPanel(true); }} className="review-module-page-comment-count">
                    💬 {count}
                  </button>
                )}
                <span style={{ flex: 1 }} />
                {perms.comment && <Button size="sm" kind="plain" onClick={() => aim({ section: key, quote: "" })}>{t("评论此章节", "Comment on this section")}</Button>}
              </div>
              <div style={{ fontSize: 12, color: "var(--ink-3)" }}>{s.hint}</div>
              {key === "data" && <MetricsTable table={doc.sections.data?.table} readOnly={!edit} onChange={(table) => setSection("data", { ...(docRef.current ?? doc).sections.data, table })} />}
              {key === "plan" ? (
                <GoalsEditor goals={doc.sections.plan?.goals ?? []} readOnly={!edit} names={names} onChange={(goals) => setSection("plan", { goals })} />
              ) : !edit && sectionEmpty(doc, key) ? (
                <div style={{ color: "var(--ink-3)", fontSize: 13 }}>{t("（未填写）", "(empty)")}</div>
              ) : (
                (edit || html) && (
                  <RichEditor
                    html={html}
                    readOnly={!edit}
                    placeholder={t("写点什么…或在右侧回答 AI 的追问，AI 帮你整理到这里", "Write something… or answer AI’s questions on the right and it will organize them here")}
                    onChange={(next) => setSection(key, { ...((docRef.current ?? doc).sections[key] as object), html: next })}
                  />
                )
              )}
            </section>
          );
        })}
        <section style={{ display: "flex", flexDirection: "column", gap: 8 }}>
          <strong>{t("附件", "Attachments")}</strong>
          {doc.attachments.length > 0 ? (
            <AttachmentList items={doc.attachments} onRemove={edit ? (_, index) => update((d) => ({ ...d, attachments: d.attachments.filter((_, j) => j !== index) })) : undefined} />
          ) : (
            !edit && <span style={{ color: "var(--ink-3)", fontSize: 13 }}>{t("无", "None")}</span>
          )}
          {edit && (
            <div>
              <UploadButton label={t("添加附件（数据表、截图、文档）", "Add attachments (sheets, screenshots, documents)")} onDone={(items) => update((d) => ({ ...d, attachments: [...d.attachments, ...items] }))} />
            </div>
          )}
        </section>
      </div>
    </div>
  );

  const side = panel && (
    <aside className="review-module-page-aside" style={{ width: mobile ? "100%" : 380, ...(mobile ? { position: "fixed", inset: 0, zIndex: 40 } : {}) }}>
      <div role="tablist" style={{ display: "flex", alignItems: "center", borderBottom: "1px solid var(--line)", padding: "0 6px" }}>
        {(
          [
            ["ai", t("✦ 和 AI 讨论", "✦ Discuss with AI")],
            ["comments", t("评论", "Comments") + (openCount() ? ` ${openCount()}` : "")],
            ...(data.prev ? [["prev", t("上季度", "Last quarter")]] : []),
          ] as [Tab, string][]
        ).map(([key, text]) => (
          <button key={key} role="tab" type="button" aria-selected={tab === key} onClick={() => setTab(key)} className="review-module-page-tab">
            {text}
          </button>
        ))}
        <span style={{ flex: 1 }} />
        <button type="button" aria-label={t("收起", "Show less")} title={t("收起", "Show less")} onClick={() => setPanel(false)} className="review-module-page-fold">
          ⇥
        </button>
      </div>
      <div style={{ flex: 1, minHeight: 0 }}>
        {tab === "ai" && (
          <ReviewCoach
            id={id}
            data={data}
            onDraft={() => setDrafting(true)}
            apply={async (change) => {
              const next = await saver.serverChange(() => docRef.current ?? doc, change);
              docRef.current = next;
              setDoc(next);
              if (m.status === "not_started") q.reload();
            }}
          />
        )}
        {tab === "comments" && <ReviewComments id={id} data={data} target={target} setTarget={setTarget} onReply={takeReply} jump={jump} />}
        {tab === "prev" && data.prev && <LastQuarter prev={data.prev} />}
      </div>
    </aside>
  );

  return (
    <div style={{ height: "100%", display: "flex", flexDirection: "column", minHeight: 0 }}>
      <header style={{ display: "flex", alignItems: "center", gap: 8, flexWrap: "wrap", padding: "10px 16px", borderBottom: "1px solid var(--line)" }}>
        <button type="button" onClick={back} className="link-button">‹ {cycle.name}</button>
        <span style={{ color: "var(--ink-3)" }}>/</span>
        <strong>{m.name}</strong>
        <Tag tone={REVIEW_STATUS_TONE[m.status]}>{REVIEW_MODULE_STATUS[m.status]?.name ?? m.status}</Tag>
        <AvatarStack ids={[m.owner, ...members.filter((u) => u !== m.owner)]} names={names} />
        <span data-testid="save-state" style={{ fontSize: 12, color: save === "error" ? "var(--danger)" : "var(--ink-3)" }}>{saveText[save]}</span>
        <span style={{ flex: 1 }} />
        <Button size="sm" kind="plain" onClick={() => go(`m/${seg(id)}/compare`)}>{t("历史对比", "Compare history")}</Button>
        {edit && <Button size="sm" kind="ai" onClick={() => setDrafting(true)}>{t("✦ 生成初稿", "✦ Generate draft")}</Button>}
        {perms.submit && <Button size="sm" kind="primary" onClick={submit}>{t("提交", "Submit")}</Button>}
        {perms.reopen &&
          (isOwner ? (
            <Button size="sm" onClick={() => void act(() => reviewApi.reopen(id), t("已撤回，可继续修改", "Withdrawn. You can keep editing"))}>{t("撤回修改", "Withdraw to edit")}</Button>
          ) : (
            <Button size="sm" onClick={() => void act(() => reviewApi.reopen(id), t("已退回给负责人", "Sent back to the owner"))}>{t("退回修改", "Send back for changes")}</Button>
          ))}
        {perms.review && <Button size="sm" kind="primary" onClick={() => setRating(true)}>{t("评审", "Review")}</Button>}
        {!panel && <Button size="sm" onClick={() => setPanel(true)}>{t("✦ AI / 评论", "✦ AI / Comments")}</Button>}
      </header>
      <div style={{ flex: 1, minHeight: 0, display: "flex" }}>
        {body}
        {side}
      </div>
      {selection && perms.comment && (
        <button type="button" onMouseDown={(e) => e.preventDefault()} onClick={() => aim({ section: selection.section, quote: selection.quote })} className="review-module-page-aim" style={{ left: selection.x, top: selection.y - 36 }}>
          {t("💬 评论", "💬 Comment")}
        </button>
      )}
      {rating && <RatingDialog onClose={() => setRating(false)} onSend={(score, note) => act(() => reviewApi.review(id, { score, note }), t("已评审", "Reviewed")).then(() => setRating(false))} />}
      {drafting && <DraftDialog id={id} doc={docRef.current ?? doc} onClose={() => setDrafting(false)} onApply={(next) => update(() => next)} />}
    </div>
  );
}

function GoalsEditor({ goals, readOnly, names, onChange }: { goals: ReviewGoal[]; readOnly: boolean; names: Record<string, string>; onChange: (goals: ReviewGoal[]) => void }) {
  if (readOnly && goals.length === 0) return <div style={{ color: "var(--ink-3)", fontSize: 13 }}>{t("（未填写）", "(empty)")}</div>;
  const set = (i: number, patch: Partial<ReviewGoal>) => onChange(goals.map((g, j) => (j === i ? { ...g, ...patch } : g)));
  const x = { border: "none", background: "none", cursor: "pointer", color: "var(--ink-3)", fontSize: 16 } as const;
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 10 }}>
      {goals.map((g, i) => (
        <div key={g.id} data-testid="review-goal" className="goals-editor-goal">
          <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
            <strong style={{ color: "#6d5efc" }}>O{i + 1}</strong>
            {readOnly ? <span style={{ flex: 1 }}>{g.objective}</span> : <input aria-label={`O${i + 1}`} value={g.objective} placeholder={t("目标：下季度要达成什么", "Goal: what to achieve next quarter")} onChange={(e) => set(i, { objective: e.target.value })} style={{ ...fieldStyle, flex: 1 }} />}
            {g.carried && <Tag tone="amber">{t("上季度延续", "Carried over")}</Tag>}
            {g.from_comment && <Tag tone="violet">{t("来自批注", "From comment")}</Tag>}
            {!readOnly && <button type="button" aria-label={t("删除目标", "Delete goal")} onClick={() => onChange(goals.filter((_, j) => j !== i))} style={x}>×</button>}
          </div>
          {g.krs.map((kr, k) => (
            <div key={kr.id} style={{ display: "flex", alignItems: "center", gap: 8, paddingLeft: 16, fontSize: 13 }}>
              <span style={{ color: "var(--ink-3)" }}>KR{k + 1}</span>
              {readOnly ? (
                <span>{kr.text}</span>
              ) : (
                <>
                  <input aria-label={`O${i + 1} KR${k + 1}`} value={kr.text} placeholder={t("可衡量的关键结果，如「次留 32% → 38%」", "Measurable key result, e.g. “Day-2 retention 32% → 38%”")} onChange={(e) => set(i, { krs: g.krs.map((x2, j) => (j === k ? { ...x2, text: e.target.value } : x2)) })} style={{ ...fieldStyle, flex: 1 }} />
                  <button type="button" aria-label={t("删除关键结果", "Delete key result")} onClick={() => set(i, { krs: g.krs.filter((_, j) => j !== k) })} style={x}>×</button>
                </>
              )}
            </div>
          ))}
          <div style={{ display: "flex", alignItems: "center", gap: 8, paddingLeft: 16, fontSize: 13 }}>
            {!readOnly && <Button size="sm" kind="plain" onClick={() => set(i, { krs: [...g.krs, { id: newGoalId(), text: "" }] })}>{t("＋ 关键结果", "＋ Key result")}</Button>}
            <span style={{ color: "var(--ink-3)" }}>{t("负责人", "Owner")}</span>
            {readOnly ? (
              <span>{g.owner ? displayName(g.owner, names) : "—"}</span>
            ) : (
              <div style={{ minWidth: 180 }}>
                <PeoplePicker single value={g.owner ? [g.owner] : []} names={names} onChange={(ids) => set(i, { owner: ids[0] ?? "" })} placeholder={t("选择负责人", "Choose owner")} />
              </div>
            )}
          </div>
        </div>
      ))}
      {!readOnly && (
        <div>
          <Button size="sm" onClick={() => onChange([...goals, { id: newGoalId(), objective: "", owner: "", krs: [{ id: newGoalId(), text: "" }], carried: false, from_comment: false }])}>{t("＋ 添加目标", "＋ Add goal")}</Button>
        </div>
      )}
    </div>
  );
}

function LastQuarter({ prev }: { prev: NonNullable<ReviewModuleData["prev"]> }) {
  const doc = docOf(prev.doc);
  return (
    <div className="thin-scroll" style={{ height: "100%", overflowY: "auto", padding: 14, display: "flex", flexDirection: "column", gap: 12, fontSize: 13 }}>
      <div style={{ color: "var(--ink-2)" }}>
        {prev.cycle_name} · {REVIEW_MODULE_STATUS[prev.status]?.name ?? prev.status}
        {t("（只读）", " (read-only)")}
      </div>
      {REVIEW_SECTIONS.map((s) => {
        const rows = s.key === "data" ? doc.sections.data?.table?.rows ?? [] : [];
        return (
          <div key={s.key}>
            <strong>{s.name}</strong>
            {s.key === "plan" ? (
              (doc.sections.plan?.goals ?? []).map((g) => <div key={g.id}>◎ {goalLine(g)}</div>)
            ) : (
              <>
                <RichView html={(doc.sections[s.key] as { html?: string } | undefined)?.html} />
                {rows.length > 0 && <div>{rows.map((r) => `${r[0] ?? ""}：${[r[1] ?? "", r[2] ?? ""].join(" / ")}`).join("；")}</div>}
              </>
            )}
          </div>
        );
      })}
    </div>
  );
}

function RatingDialog({ onClose, onSend }: { onClose: () => void; onSend: (score: string, note: string) => Promise<unknown> }) {
  const [score, setScore] = useState<string>("B");
  const [note, setNote] = useState("");
  const [busy, setBusy] = useState(false);
  return (
    <Modal
      title={t("评审", "Review")}
      onClose={onClose}
      footer={<Button kind="primary" busy={busy} onClick={() => { setBusy(true); void onSend(score, note).finally(() => setBusy(false)); }}>{t("完成评审", "Finish review")}</Button>}
    >
      <div style={{ fontSize: 13, marginBottom: 8 }}>{t("评级", "Rating")}</div>
      <div role="radiogroup" aria-label={t("评级", "Rating")} style={{ display: "flex", gap: 8 }}>
        {SCORES.map((s) => (
          <button key={s} type="button" role="radio" aria-checked={score === s} onClick={() => setScore(s)} className="review-module-page-radio">
            {s}
          </button>
        ))}
      </div>
      <label style={{ display: "block", fontSize: 13, marginTop: 14 }}>
        {t("评语（负责人会收到通知）", "Comment (the owner is notified)")}
        <textarea value={note} rows={3} onChange={(e) => setNote(e.target.value)} className="work-field-below" style={{ ...fieldStyle, height: "auto", padding: 8, font: "inherit" }} />
      </label>
    </Modal>
  );
}
