// The AI coach of a review module page (questions about the empty sections, answers turned into
// text the user adds to a section) and the draft dialog. The AI's text is shown only through RichView.
import { useEffect, useRef, useState } from "react";
import { t } from "../shell/i18n";
import { Button, Modal, Spinner, errorText, fieldStyle, toast } from "../shell/ui";
import { RichView } from "../shell/RichText";
import { REVIEW_SECTIONS, reviewApi } from "./WorkApi";
import { docOf, sectionEmpty, type CoachMessage, type ReviewDoc, type ReviewModuleData, type SectionKey } from "./reviewDoc";
import "./work.css";

export const sectionName = (key: string | undefined) => REVIEW_SECTIONS.find((s) => s.key === key)?.name ?? key ?? "";

/** AI questions that no user message has answered yet. */
export function openQuestions(messages: CoachMessage[]): CoachMessage[] {
  const answered = new Set(messages.filter((m) => m.role === "user" && m.qkey).map((m) => m.qkey));
  return messages.filter((m) => m.role === "ai" && m.qkey && !answered.has(m.qkey));
}

const isProposal = (m: CoachMessage) => m.role === "ai" && Boolean(m.patch?.section) && !m.patch?.question;

export interface CoachProps {
  id: string;
  data: ReviewModuleData;
  /** Runs the server's change of the document once the page's waiting edit is stored. */
  apply: (change: () => Promise<{ doc: ReviewDoc; version: number }>) => Promise<void>;
  onDraft: () => void;
}

export function ReviewCoach({ id, data, apply: applyChange, onDraft }: CoachProps) {
  const edit = Boolean(data.perms.edit);
  const [messages, setMessages] = useState<CoachMessage[] | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const [text, setText] = useState("");
  const [busy, setBusy] = useState<"" | "asking" | "answering">("");
  const end = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!edit) return;
    let live = true;
    // Its failures are shown as a toast inside.
    void (async () => {
      try {
        const history = ((await reviewApi.ai(id)).messages ?? []);
        if (!live) return;
        setMessages(history);
        if (history.length === 0) {
          setBusy("asking");
          const next = (await reviewApi.aiNext(id)).messages ?? [];
          if (live) setMessages(next);
        }
      } catch (err) {
        if (live) toast(errorText(err), "err");
      } finally {
        if (live) setBusy("");
      }
    })();
    return () => {
      live = false;
    };
  }, [id, edit]);
  // Newer engines give scrollIntoView a return value, which must not reach React as a cleanup.
  useEffect(() => {
    end.current?.scrollIntoView?.({ block: "end" });
  }, [messages?.length]);

  if (!edit) {
    const member = data.perms.role === "owner" || data.perms.role === "participant";
    return (
      <div style={{ padding: 20, display: "flex", flexDirection: "column", gap: 8, fontSize: 13 }}>
        <strong style={{ fontSize: 14 }}>{member ? t("这一页已提交，AI 共建暂停", "This page is submitted; AI co-writing is paused") : t("AI 共建只对模块成员开放", "AI co-writing is only for module members")}</strong>
        <span style={{ color: "var(--ink-2)" }}>
          {member
            ? t("填写阶段才能和 AI 一起改文档。需要修改请点顶部「撤回修改」；评审意见在「评论」里。", "You can edit with AI only while filling in. To change it, click Withdraw to edit at the top; review feedback is under Comments.")
            : t("这一页由模块成员和他们的 AI 一起写。你可以在「评论」里对具体段落提意见，评论可以转成下季度目标。", "Module members write this page with their AI. You can comment on passages under Comments, and comments can become next quarter’s goals.")}
        </span>
      </div>
    );
  }

  const list = messages ?? [];
  const open = openQuestions(list);
  const current = open.find((m) => m.qkey === chosen) ?? open[0];
  const next = async () => {
    setBusy("asking");
    try {
      setMessages(((await reviewApi.aiNext(id)).messages ?? []));
      setChosen(null);
    } catch (err) {
      toast(errorText(err), "err");
    } finally {
      setBusy("");
    }
  };
  const send = async () => {
    const answer = text.trim();
    if (!answer || busy) return;
    setText("");
    setMessages([...list, { id: `local-${Date.now()}`, role: "user", text: answer, qkey: current?.qkey, at: Date.now() }]);
    setBusy("answering");
    try {
      setMessages(((await reviewApi.aiAnswer(id, answer, current?.qkey)).messages ?? []));
      setChosen(null);
    } catch (err) {
      setMessages(list);
      setText(answer);
      toast(errorText(err), "err");
    } finally {
      setBusy("");
    }
  };
  const apply = async (m: CoachMessage) => {
    try {
      await applyChange(async () => {
        const reply = await reviewApi.aiApply(id, m.id);
        setMessages(reply.messages ?? []);
        return { doc: docOf(reply.doc), version: reply.version };
      });
      toast(t("已写入「{section}」", "Added to “{section}”", { section: sectionName(m.patch!.section) }));
    } catch (err) {
      toast(errorText(err), "err");
    }
  };
  return (
    <div style={{ display: "flex", flexDirection: "column", height: "100%", minHeight: 0 }}>
      <div className="thin-scroll" style={{ flex: 1, minHeight: 0, overflowY: "auto", padding: 14, display: "flex", flexDirection: "column", gap: 10, fontSize: 13 }}>
        <div style={{ color: "var(--ink-2)" }}>
          {t("AI 会根据你填的数据和上季度复盘追问你；你随口回答，它整理好放进对应章节，", "AI asks follow-up questions based on your data and last quarter’s review; answer casually and it organizes your answers into the right sections. ")}
          <strong>{t("你点「写入」才会改文档", "The document only changes when you click Add")}</strong>
        </div>
        {list.map((m) => (
          <div
            key={m.id}
            data-testid={`coach-${m.role}`}
            onClick={() => m.qkey && open.some((o) => o.qkey === m.qkey) && setChosen(m.qkey)}
            style={{
              alignSelf: m.role === "user" ? "flex-end" : "stretch",
              maxWidth: m.role === "user" ? "85%" : undefined,
              padding: "8px 10px",
              borderRadius: 10,
              background: m.role === "user" ? "color-mix(in srgb, var(--brand) 12%, transparent)" : "var(--panel)",
              outline: m.qkey && m.qkey === current?.qkey && m.role === "ai" ? "1.5px solid #6d5efc" : undefined,
              cursor: m.role === "ai" && m.qkey ? "pointer" : undefined,
            }}
          >
            {m.role === "ai" && m.qkey && m.section && <div className="review-coach-about">{t("关于「{section}」", "About “{section}”", { section: sectionName(m.section) })}</div>}
            {m.role === "user" ? <span style={{ whiteSpace: "pre-wrap" }}>{m.text}</span> : <RichView html={m.text} />}
            {isProposal(m) &&
              (m.applied ? (
                <div className="review-coach-hint">✓ {t("已写入「{section}」", "Added to “{section}”", { section: sectionName(m.patch!.section) })}</div>
              ) : (
                <Button size="sm" kind="ai" style={{ marginTop: 6 }} onClick={() => void apply(m)}>
                  {t("写入「{section}」", "Add to “{section}”", { section: sectionName(m.patch!.section) })}
                </Button>
              ))}
          </div>
        ))}
        {busy && (
          <div style={{ display: "flex", alignItems: "center", gap: 6, color: "var(--ink-3)" }}>
            <Spinner /> {busy === "asking" ? t("AI 在看你的复盘…", "AI is reading your review…") : t("正在整理…", "Organizing…")}
          </div>
        )}
        <div ref={end} />
      </div>
      <div style={{ borderTop: "1px solid var(--line)", padding: 10, display: "flex", flexDirection: "column", gap: 6 }}>
        {current && (
          <div style={{ fontSize: 12, color: "var(--ink-2)" }}>
            {t("正在回答：", "Answering: ")}
            {current.text}
          </div>
        )}
        <textarea
          aria-label={t("回答", "Answer")}
          rows={3}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
              e.preventDefault();
              void send();
            }
          }}
          placeholder={current ? t("回答 AI 的问题（Enter 发送）", "Answer the AI’s question (Enter to send)") : t("告诉 AI 这季度的事，它帮你整理", "Tell the AI about this quarter and it will organize it")}
          style={{ ...fieldStyle, height: "auto", padding: 8, resize: "vertical", font: "inherit" }}
        />
        <div style={{ display: "flex", gap: 6 }}>
          <Button size="sm" kind="plain" disabled={Boolean(busy)} onClick={() => void next()}>
            {current ? t("换个问题", "Another question") : t("继续追问", "Ask more")}
          </Button>
          <Button size="sm" kind="plain" onClick={onDraft}>
            {t("✦ 生成初稿", "✦ Generate draft")}
          </Button>
          <span style={{ flex: 1 }} />
          <Button size="sm" kind="primary" disabled={!text.trim() || Boolean(busy)} onClick={() => void send()}>
            {t("发送", "Send")}
          </Button>
        </div>
      </div>
    </div>
  );
}

/** Copies the draft's sections into the document: every section, or only those still empty. */
export function mergeDraft(doc: ReviewDoc, draft: ReviewDoc, mode: "empty" | "all"): ReviewDoc {
  const sections = { ...doc.sections };
  for (const { key } of REVIEW_SECTIONS) {
    if (mode === "all" || sectionEmpty(doc, key)) (sections as Record<SectionKey, unknown>)[key] = draft.sections[key];
  }
  return { sections, attachments: doc.attachments };
}

function DraftSection({ draft, section }: { draft: ReviewDoc; section: SectionKey }) {
  const s = draft.sections;
  if (section === "plan") {
    return (
      <div style={{ fontSize: 13 }}>
        {(s.plan?.goals ?? []).map((g) => (
          <div key={g.id}>
            ◎ {g.objective}
            {g.carried && t("（上季度延续）", " (carried over)")}
          </div>
        ))}
      </div>
    );
  }
  const rows = section === "data" ? s.data?.table?.rows ?? [] : [];
  return (
    <div style={{ fontSize: 13 }}>
      <RichView html={(s[section] as { html?: string } | undefined)?.html} />
      {rows.length > 0 && <div style={{ color: "var(--ink-2)" }}>{t("表格：{items}（上季度数据已带出）", "Table: {items} (last quarter’s data filled in)", { items: rows.map((r) => r[0] ?? "").join(t("、", ", ")) })}</div>}
    </div>
  );
}

export function DraftDialog({ id, doc, onClose, onApply }: { id: string; doc: ReviewDoc; onClose: () => void; onApply: (doc: ReviewDoc) => void }) {
  const [notes, setNotes] = useState("");
  const [busy, setBusy] = useState(false);
  const [draft, setDraft] = useState<{ doc: ReviewDoc; used_prev?: boolean } | null>(null);
  const generate = async () => {
    setBusy(true);
    try {
      const r = await reviewApi.aiDraft(id, notes);
      setDraft({ doc: docOf(r.doc), used_prev: r.used_prev });
    } catch (err) {
      toast(errorText(err), "err");
    } finally {
      setBusy(false);
    }
  };
  const use = (mode: "empty" | "all") => {
    if (!draft) return;
    if (mode === "all" && !window.confirm(t("会覆盖已写的内容，确定？", "This overwrites what you’ve written. Continue?"))) return;
    onApply(mergeDraft(doc, draft.doc, mode));
    toast(t("已采用初稿，记得核对数字", "Draft applied. Remember to check the numbers"));
    onClose();
  };
  return (
    <Modal
      title={t("✦ 生成复盘初稿", "✦ Generate review draft")}
      width={640}
      onClose={onClose}
      footer={
        draft ? (
          <>
            <Button kind="plain" onClick={() => setDraft(null)}>{t("重新生成", "Regenerate")}</Button>
            <Button onClick={() => use("all")}>{t("全部替换", "Replace all")}</Button>
            <Button kind="primary" onClick={() => use("empty")}>{t("采用（只填空着的章节）", "Apply (empty sections only)")}</Button>
          </>
        ) : (
          <Button kind="ai" busy={busy} onClick={() => void generate()}>{t("生成", "Generate")}</Button>
        )
      }
    >
      {draft ? (
        <div style={{ display: "flex", flexDirection: "column", gap: 12 }}>
          <div style={{ fontSize: 13, color: "var(--ink-2)" }}>
            {draft.used_prev ? t("已参考上季度复盘。", "Based on last quarter’s review.") : t("没有上季度复盘可参考。", "No previous review to compare with.")}
            {t("灰色标「已有内容」的章节默认不覆盖。", " Sections marked “Has content” in gray aren’t overwritten by default.")}
          </div>
          {REVIEW_SECTIONS.map((s) => (
            <div key={s.key} data-testid="draft-section">
              <div style={{ display: "flex", gap: 6, alignItems: "center", fontWeight: 500, marginBottom: 4 }}>
                {s.name}
                {!sectionEmpty(doc, s.key) && <span className="draft-dialog-hint">{t("已有内容", "Has content")}</span>}
              </div>
              <DraftSection draft={draft.doc} section={s.key} />
            </div>
          ))}
        </div>
      ) : (
        <div style={{ display: "flex", flexDirection: "column", gap: 8 }}>
          <div style={{ fontSize: 13, color: "var(--ink-2)" }}>
            {t("随手写几条这个季度的要点（做成了什么、没做成什么、下季度想做什么、需要什么支持），AI 会结合", "Jot down a few points about this quarter (what worked, what didn’t, next quarter’s plans, support needed). AI combines them with ")}
            <strong>{t("上季度复盘", "last quarter’s review")}</strong>
            {t("和你已经写的内容，生成一份结构化初稿。", " and what you’ve written to produce a structured draft.")}
          </div>
          <textarea
            autoFocus
            aria-label={t("要点", "Notes")}
            rows={7}
            value={notes}
            onChange={(e) => setNotes(e.target.value)}
            placeholder={t("新客户签约 12 家，比目标多 2 家\n东南亚投放延期，素材审核慢\n下季度要把次留做到 38%\n需要增加一名设计", "Signed 12 new customers, 2 above target\nSoutheast Asia ads slipped; creative review was slow\nNext quarter: day-2 retention to 38%\nNeed one more designer")}
            style={{ ...fieldStyle, height: "auto", padding: 8, font: "inherit", resize: "vertical" }}
          />
        </div>
      )}
    </Modal>
  );
}
