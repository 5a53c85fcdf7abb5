// One request: its form, the flow timeline, copies and comments, and what the viewer may do with
// it (decide, comment, remind, withdraw). The service says what is allowed; every reply is shown as sent.
import { useState, type ReactNode } from "react";
import { t } from "../shell/i18n";
import { AiBadge, Avatar, Button, ErrorState, LoadingBlock, Modal, Tag, displayName, errorText, fieldStyle, relativeTime, toast } from "../shell/ui";
import { PeoplePicker } from "../shell/PeoplePicker";
import { AttachmentList, type Attachment } from "../shell/Attachments";
import { AppIcon, APPROVAL_STATUS } from "../shell/workplaceTags";
import { EVENT_LABEL, TASK_STATUS, commentEvents, signingHint, stepDot, templateLook, valueText, type ApprovalRecord, type StepDot } from "./approvalValues";
import { approvalApi, emitWorkChanged, useWorkQuery } from "./WorkApi";
import "./work.css";

type Decision = "reject" | "transfer" | "addsign";

const DOT: Record<StepDot, { background: string; border: string }> = {
  green: { background: "#10b981", border: "#10b981" },
  red: { background: "var(--danger)", border: "var(--danger)" },
  ring: { background: "var(--surface)", border: "var(--brand)" },
  gray: { background: "#cbd5e1", border: "#cbd5e1" },
};

// text-pairs
const DONE_TOAST: Record<string, [string, string]> = {
  comment: ["已评论", "Commented"],
  approve: ["已同意", "Approved"],
  reject: ["已拒绝", "Rejected"],
  transfer: ["已转交", "Forwarded"],
  addsign: ["已加签", "Approver added"],
  urge: ["已催办，审批人会再收到一张卡片", "Reminder sent. Approvers get another card"],
  withdraw: ["已撤回", "Withdrawn"],
};

export function RequestDetail({ id, onBack }: { id: string; onBack?: () => void }) {
  const query = useWorkQuery(() => approvalApi.get<ApprovalRecord>(id), [id]);
  const [text, setText] = useState("");
  const [busy, setBusy] = useState("");
  const [dialog, setDialog] = useState<Decision | null>(null);
  const d = query.data;
  if (!d) return query.loading ? <LoadingBlock /> : <ErrorState error={query.error as { status?: number; message?: string }} onRetry={query.reload} />;
  const { instance: inst, names } = d;
  const name = (user: string) => displayName(user, names);

  const run = async (key: string, request: () => Promise<unknown>) => {
    setBusy(key);
    try {
      const reply = await request();
      if (reply && typeof reply === "object" && "instance" in reply && (reply as ApprovalRecord).instance) query.set(reply as ApprovalRecord);
      else query.reload();
      toast(t(...DONE_TOAST[key]!)); // text-pairs
      emitWorkChanged();
      setDialog(null);
      setText("");
    } catch (err) {
      toast(errorText(err), "err");
    } finally {
      setBusy("");
    }
  };
  const decide = (action: "approve" | Decision, body: Record<string, unknown>) => run(action, () => approvalApi.decide(d.my_task!.id, action, body));
  const withdraw = () => {
    if (window.confirm(t("确定撤回这条申请？", "Withdraw this request?"))) void run("withdraw", () => approvalApi.withdraw(inst.id));
  };
  const look = templateLook(inst.template_id);
  const status = APPROVAL_STATUS[inst.status];
  const comments = commentEvents(d.events);

  return (
    <div style={{ display: "flex", flexDirection: "column", height: "100%", minHeight: 0 }} data-request-detail={inst.id}>
      <div style={{ flex: 1, overflowY: "auto", padding: 24, display: "flex", flexDirection: "column", gap: 20 }}>
        {onBack && <Button kind="plain" size="sm" onClick={onBack} style={{ alignSelf: "flex-start" }}>{t("‹ 返回", "‹ Back")}</Button>}
        <header style={{ display: "flex", gap: 12, alignItems: "flex-start" }}>
          <AppIcon icon={look.icon} color={look.color} size={44} />
          <div style={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column", gap: 4 }}>
            <div style={{ display: "flex", gap: 8, alignItems: "center", flexWrap: "wrap" }}>
              <h2 style={{ margin: 0, fontSize: 18 }}>{inst.title}</h2>
              {status && <Tag tone={status.tone}>{status.label}</Tag>}
            </div>
            <div style={{ fontSize: 12, color: "var(--ink-3)", display: "flex", gap: 10, flexWrap: "wrap" }}>
              <span>{t("编号 {serial}", "No. {serial}", { serial: inst.serial })}</span>
              <span>{t("{name} 提交于 {time}", "Submitted by {name} {time}", { name: name(inst.applicant), time: relativeTime(inst.created) })}</span>
              {inst.ai_filled && <span><AiBadge /> {t("一句话发起", "Quick request")}</span>}
            </div>
          </div>
        </header>

        <dl style={{ margin: 0, display: "grid", gridTemplateColumns: "max-content 1fr", gap: "8px 16px", fontSize: 14 }}>
          {inst.fields.map((f) => (
            <FormRow key={f.key} label={f.label}>
              {f.type === "attachment" && Array.isArray(inst.form[f.key]) && (inst.form[f.key] as Attachment[]).length > 0 ? <AttachmentList items={inst.form[f.key] as Attachment[]} /> : valueText(f, inst.form[f.key], inst.form)}
            </FormRow>
          ))}
        </dl>

        <section>
          <h3 style={sectionTitle}>{t("审批流程", "Approval flow")}</h3>
          <Timeline record={d} name={name} />
        </section>

        {d.cc.length > 0 && (
          <section>
            <h3 style={sectionTitle}>{t("抄送", "CC")}</h3>
            <div style={{ fontSize: 13 }}>{d.cc.map((c) => name(c.user_id)).join(t("、", ", "))}</div>
          </section>
        )}

        <section>
          <h3 style={sectionTitle}>{t("评论与意见", "Comments")}</h3>
          {comments.length === 0 ? (
            <div style={{ fontSize: 13, color: "var(--ink-3)" }}>{t("还没有评论", "No comments yet")}</div>
          ) : (
            <ul style={{ listStyle: "none", margin: 0, padding: 0, display: "flex", flexDirection: "column", gap: 12 }}>
              {comments.map((e, i) => (
                <li key={i} style={{ display: "flex", gap: 10 }} data-comment>
                  <Avatar id={e.actor} name={name(e.actor)} size={28} />
                  <div style={{ flex: 1, minWidth: 0 }}>
                    <div style={{ fontSize: 12, color: "var(--ink-3)", display: "flex", gap: 6, flexWrap: "wrap" }}>
                      <strong style={{ color: "var(--ink)" }}>{name(e.actor)}</strong>
                      <span>{EVENT_LABEL[e.action]?.label ?? e.action}</span>
                      <span>{relativeTime(e.at)}</span>
                      {e.via && <span style={{ color: "#6d5efc" }}>{t("✦ 经 AI", "✦ Via AI")}</span>}
                    </div>
                    <div style={{ fontSize: 14, whiteSpace: "pre-wrap", overflowWrap: "anywhere" }}>{e.comment}</div>
                  </div>
                </li>
              ))}
            </ul>
          )}
          <div style={{ display: "flex", gap: 8, marginTop: 12 }}>
            <textarea
              value={text}
              onChange={(e) => setText(e.target.value)}
              rows={2}
              aria-label={t("评论与意见", "Comments")}
              placeholder={d.my_task ? t("审批意见（同意/拒绝时一并提交）", "Approval comment (submitted with approve/reject)") : t("写评论…", "Write a comment…")}
              style={{ ...fieldStyle, flex: 1, height: "auto", padding: 8 }}
            />
            {!d.my_task && (
              <Button busy={busy === "comment"} disabled={!text.trim()} onClick={() => void run("comment", () => approvalApi.comment(inst.id, text.trim()))}>
                {t("评论", "Comment")}
              </Button>
            )}
          </div>
        </section>
      </div>

      {(d.my_task || d.can_withdraw) && (
        <footer className="request-detail-footer">
          {d.my_task && (
            <>
              <Button onClick={() => setDialog("addsign")}>{t("加签", "Add approver")}</Button>
              <Button onClick={() => setDialog("transfer")}>{t("转交", "Forward")}</Button>
              <Button kind="danger" onClick={() => setDialog("reject")}>{t("拒绝", "Reject")}</Button>
              <Button kind="primary" busy={busy === "approve"} onClick={() => void decide("approve", { comment: text })}>{t("同意", "Approve")}</Button>
            </>
          )}
          {d.can_withdraw && (
            <>
              <Button busy={busy === "urge"} onClick={() => void run("urge", () => approvalApi.urge(inst.id))}>{t("催办", "Remind")}</Button>
              <Button kind="danger" busy={busy === "withdraw"} onClick={withdraw}>{t("撤回", "Withdraw")}</Button>
            </>
          )}
        </footer>
      )}
      {dialog && <DecisionDialog kind={dialog} initial={text} applicant={inst.applicant} busy={busy === dialog} onClose={() => setDialog(null)} onSend={(body) => void decide(dialog, body)} />}
    </div>
  );
}

const sectionTitle = { fontSize: 14, margin: "0 0 10px" } as const;

function FormRow({ label, children }: { label: string; children: ReactNode }) {
  return (
    <>
      <dt style={{ color: "var(--ink-3)" }}>{label}</dt>
      <dd style={{ margin: 0, whiteSpace: "pre-wrap", overflowWrap: "anywhere" }}>{children}</dd>
    </>
  );
}

function Entry({ dot, children }: { dot: StepDot; children: ReactNode }) {
  return (
    <li style={{ position: "relative", paddingLeft: 22, paddingBottom: 16, borderLeft: "2px solid var(--line)", marginLeft: 5 }} data-dot={dot}>
      <span className="entry-marker" style={{ borderRadius: 6, border: `2px solid ${DOT[dot].border}`, background: DOT[dot].background }} />
      {children}
    </li>
  );
}

function Timeline({ record, name }: { record: ApprovalRecord; name: (user: string) => string }) {
  const { instance: inst, tasks } = record;
  // text-pairs
  const end: Record<string, [StepDot, string, string]> = {
    approved: ["green", "审批通过", "Approved"],
    rejected: ["red", "已拒绝", "Rejected"],
    withdrawn: ["gray", "已撤回", "Withdrawn"],
  };
  // text-pairs
  const [endDot, endZh, endEn] = end[inst.status] ?? ["gray", "结束｜时间线", "Finished"];
  const small = { fontSize: 12, color: "var(--ink-3)" } as const;
  return (
    <ol style={{ listStyle: "none", margin: 0, padding: 0 }} data-timeline>
      <Entry dot="green">
        <div style={{ fontWeight: 500 }}>{t("发起申请｜时间线", "Submitted")}</div>
        <div style={small}>{name(inst.applicant)} · {relativeTime(inst.created)}</div>
      </Entry>
      {inst.flow.map((node, i) => {
        const mine = tasks.filter((x) => x.step === i);
        const hint = signingHint(mine);
        return (
          <Entry key={node.id} dot={stepDot(i, tasks, inst)}>
            <div style={{ display: "flex", gap: 8, alignItems: "baseline", flexWrap: "wrap" }}>
              <span style={{ fontWeight: 500 }}>{node.name}</span>
              {hint && <span style={small}>{hint}</span>}
            </div>
            {node.note && <div style={small}>{node.note}</div>}
            {mine.map((task) => (
              <div key={task.id} style={{ display: "flex", gap: 8, alignItems: "center", marginTop: 6, flexWrap: "wrap", fontSize: 13 }} data-task={task.status}>
                <Avatar id={task.assignee} name={name(task.assignee)} size={22} />
                <span>{name(task.assignee)}</span>
                <Tag tone={TASK_STATUS[task.status]?.tone ?? "gray"}>{TASK_STATUS[task.status]?.label ?? task.status}</Tag>
                {task.added_by && <span style={small}>{t("（{name} 转交/加签）", " (forwarded/added by {name})", { name: name(task.added_by) })}</span>}
                {task.decided ? <span style={small}>{relativeTime(task.decided)}</span> : null}
                {task.comment && <span style={{ color: "var(--ink-2)", overflowWrap: "anywhere" }}>「{task.comment}」</span>}
              </div>
            ))}
          </Entry>
        );
      })}
      <Entry dot={endDot}>
        <div style={{ fontWeight: 500 }}>{t(endZh, endEn) /* text-pairs */}</div>
        {inst.finished ? <div style={small}>{relativeTime(inst.finished)}</div> : null}
      </Entry>
    </ol>
  );
}

// text-pairs
const DIALOG: Record<Decision, { title: [string, string]; picker?: [string, string]; single?: boolean; note: [string, string] }> = {
  reject: { title: ["拒绝审批", "Reject request"], note: ["拒绝理由（发起人会看到）", "Reason for rejecting (the requester will see it)"] },
  transfer: { title: ["转交给其他人审批", "Forward to someone else"], picker: ["转交给", "Forward to"], single: true, note: ["说明（可选）", "Note (optional)"] },
  addsign: { title: ["加签（请他人一起审批）", "Add approvers"], picker: ["加签人（需要他们也同意）", "Additional approvers (they must also approve)"], note: ["说明（可选）", "Note (optional)"] },
};

function DecisionDialog({ kind, initial, applicant, busy, onClose, onSend }: { kind: Decision; initial: string; applicant: string; busy: boolean; onClose: () => void; onSend: (body: Record<string, unknown>) => void }) {
  const spec = DIALOG[kind];
  const [people, setPeople] = useState<string[]>([]);
  const [comment, setComment] = useState(initial);
  const send = () => onSend(kind === "transfer" ? { to: people[0], comment } : kind === "addsign" ? { users: people, comment } : { comment });
  return (
    <Modal
      title={t(...spec.title) /* text-pairs */}
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>{t("取消", "Cancel")}</Button>
          <Button kind="primary" busy={busy} disabled={Boolean(spec.picker) && people.length === 0} onClick={send}>{t("确定", "OK")}</Button>
        </>
      }
    >
      <div style={{ display: "flex", flexDirection: "column", gap: 12 }}>
        {spec.picker && (
          <label style={{ display: "flex", flexDirection: "column", gap: 6, fontSize: 13 }}>
            {t(...spec.picker) /* text-pairs */}
            <PeoplePicker value={people} onChange={setPeople} single={spec.single} exclude={[applicant]} />
          </label>
        )}
        <label style={{ display: "flex", flexDirection: "column", gap: 6, fontSize: 13 }}>
          {t(...spec.note) /* text-pairs */}
          <textarea value={comment} onChange={(e) => setComment(e.target.value)} rows={3} style={{ ...fieldStyle, height: "auto", padding: 8 }} />
        </label>
      </div>
    </Modal>
  );
}
