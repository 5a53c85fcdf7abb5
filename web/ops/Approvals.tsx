// Approvals: companies' requests and new sign-ups, with the review switch and the decision dialog.
import { useState } from "react";
import { t } from "../shell/i18n";
import { useLatest } from "../shell/useLatest";
import { Button, ErrorState, LoadingBlock, Modal, Tag, errorText, fieldStyle, toast, type TagTone } from "../shell/ui";
import { CloudError } from "../onboarding/cloud";
import { OpsApi, type Json, type OperatorIdentity } from "./OpsApi";
import { card, h1, note, orgHref, pageStyle, planLabel, time, useBusy } from "./format";

const KIND_TONES: Record<string, TagTone> = { org_signup: "violet", seat_increase: "blue", verification: "violet", plan_change: "green", risk_review: "red" };
// text-pairs
const STATUS: Record<string, [TagTone, string, string]> = {
  pending: ["amber", "待处理", "Pending"],
  approved: ["green", "已批准", "Approved"],
  rejected: ["gray", "已驳回", "Rejected"],
};
const dash = (v: unknown) => (v === null || v === undefined || v === "" ? "—" : String(v));

function rowsOf(q: Json): Array<[string, string, boolean?]> {
  const p = (q.payload ?? {}) as Json;
  const org = (q.org ?? {}) as Json;
  switch (q.kind) {
    case "org_signup":
      return [
        [t("企业名称", "Company name"), dash(p.name ?? org.name), true],
        [t("地址", "Address"), dash(p.slug ?? org.slug)],
        [t("申请人", "Applicant"), `${dash(p.applicant)} · ${dash(p.email)}`],
        ["IP", dash(p.ip)],
        [t("风险信号", "Risk signals"), Array.isArray(p.signals) && p.signals.length ? (p.signals as string[]).join("；") : t("无", "None")],
      ];
    case "seat_increase":
      return [
        [t("申请席位", "Seats requested"), t("{n} 人", "{n} people", { n: dash(p.seats) }), true],
        [t("现在", "Current"), t("{n} 人在用 / 上限 {limit}", "{n} in use / limit {limit}", { n: dash(org.seats), limit: org.seat_limit == null ? t("按套餐", "by plan") : String(org.seat_limit) })],
        [t("理由", "Reason"), dash(p.reason)],
      ];
    case "verification":
      return [
        [t("公司全称", "Full company name"), dash(p.company_name)],
        [t("注册号", "Registration number"), dash(p.reg_no)],
        [t("联系人", "Contact"), dash(p.contact)],
      ];
    case "plan_change":
      return [
        [t("换成", "Change to"), planLabel(p.plan)],
        [t("现在", "Current"), planLabel(org.plan)],
        [t("理由", "Reason"), dash(p.reason)],
      ];
    case "risk_review":
      return [
        [t("风险信号", "Risk signals"), Array.isArray(p.signals) ? (p.signals as string[]).join("；") || "—" : dash(p.signals)],
        [t("创建者", "Creator"), dash(p.email)],
        ["IP", dash(p.ip)],
      ];
    default:
      return Object.entries(p).map(([k, v]) => [k, typeof v === "object" && v !== null ? JSON.stringify(v) : dash(v)]);
  }
}

export function RequestCard({ request: q, me, compact = false, onDone }: { request: Json; me: OperatorIdentity; compact?: boolean; onDone: () => void }) {
  const [deciding, setDeciding] = useState<boolean | null>(null);
  const org = (q.org ?? {}) as Json;
  const status = STATUS[String(q.status)] ?? (["gray", String(q.status), String(q.status)] as [TagTone, string, string]);
  const risk = q.kind === "risk_review";
  const decided = q.decided_at ? (q.status === "approved" ? t("{name} 批准于 {time}", "Approved by {name} {time}", { name: dash(q.decided_by), time: time(q.decided_at) }) : t("{name} 驳回于 {time}", "Rejected by {name} {time}", { name: dash(q.decided_by), time: time(q.decided_at) })) : "";
  return (
    <div data-request={String(q.id)} style={{ ...card, display: "flex", flexDirection: "column", gap: 6 }}>
      <div style={{ display: "flex", gap: 8, alignItems: "center", flexWrap: "wrap" }}>
        <Tag tone={KIND_TONES[String(q.kind)] ?? "gray"}>{String(q.kind_name ?? q.kind)}</Tag>
        {!compact && (
          <>
            <a href={orgHref(String(org.slug ?? ""))} style={{ fontWeight: 500 }}>{String(org.name ?? "")}</a>
            <span style={{ fontSize: 12, color: "var(--ink-3)" }}>{String(org.slug ?? "")} · {planLabel(org.plan)}</span>
          </>
        )}
        <span style={{ flex: 1 }} />
        <Tag tone={status[0]}>{t(status[1], status[2]) /* text-pairs */}</Tag>
      </div>
      <dl style={{ display: "grid", gridTemplateColumns: "auto 1fr", gap: "2px 12px", margin: 0, fontSize: 13 }}>
        {rowsOf(q).map(([k, v, bold]) => (
          <div key={k} style={{ display: "contents" }}>
            <dt style={{ color: "var(--ink-3)" }}>{k}</dt>
            <dd style={{ margin: 0, fontWeight: bold ? 600 : undefined, overflowWrap: "anywhere" }}>{v}</dd>
          </div>
        ))}
      </dl>
      <div style={{ display: "flex", gap: 8, alignItems: "center", fontSize: 12, color: "var(--ink-3)" }}>
        <span style={{ flex: 1 }}>
          {String(q.created_by || t("系统", "System"))} · {time(q.created_at)}
          {decided && ` · ${decided}`}
          {decided && q.decision_note ? `：${String(q.decision_note)}` : ""}
        </span>
        {q.status === "pending" && me.perms.includes("requests") && (
          <>
            <Button size="sm" onClick={() => setDeciding(false)}>{risk ? t("确认有问题", "Confirm there’s a problem") : t("驳回", "Reject")}</Button>
            <Button size="sm" kind="primary" onClick={() => setDeciding(true)}>{risk ? t("没问题，解除标记", "No problem, clear flag") : t("批准", "Approve")}</Button>
          </>
        )}
      </div>
      {deciding !== null && <DecisionDialog request={q} approve={deciding} onClose={() => setDeciding(null)} onDone={() => (setDeciding(null), onDone())} />}
    </div>
  );
}

function consequence(q: Json, approve: boolean): string {
  const kind = String(q.kind);
  if (approve) {
    if (kind === "org_signup") return t("批准后立即开通（通常不到 1 分钟），并发邮件告诉申请人。", "Approving sets it up right away (usually under a minute) and emails the applicant.");
    if (kind === "seat_increase") return t("批准后立即把席位上限改成下面的人数。", "Approving immediately changes the seat limit to the number below.");
    if (kind === "plan_change") return t("批准后立即把套餐改成{plan}（计费尚未接入，不会扣款）。", "Approving immediately changes the plan to {plan} (billing isn’t connected; nothing is charged).", { plan: planLabel(((q.payload ?? {}) as Json).plan) });
    if (kind === "verification") return t("批准后企业显示为「已认证」。请先核对营业执照信息。", "Once approved, the company shows as “Verified”. Check the business license details first.");
    return t("解除这家企业的风险标记。", "Clears this company’s risk flag.");
  }
  if (kind === "risk_review") return t("保留风险标记。需要的话到企业详情里暂停这家企业。", "Keeps the risk flag. Suspend the company from its details if needed.");
  if (kind === "org_signup") return t("不开通这家企业，地址释放给别人用。申请人会收到邮件，备注会写进邮件。", "The company won’t be set up and its address is released. The applicant gets an email that includes your note.");
  return t("企业管理员会在「组织管理」里看到驳回和你的备注。", "Company admins will see the rejection and your note under Organization.");
}

function DecisionDialog({ request: q, approve, onClose, onDone }: { request: Json; approve: boolean; onClose: () => void; onDone: () => void }) {
  const risk = q.kind === "risk_review";
  const seatKind = approve && q.kind === "seat_increase";
  const [seats, setSeats] = useState(seatKind ? String(((q.payload ?? {}) as Json).seats ?? "") : "");
  const [text, setText] = useState("");
  const [busy, run] = useBusy();
  const name = approve ? (risk ? t("解除风险标记", "Clear risk flag") : t("批准", "Approve")) : risk ? t("确认有问题", "Confirm there’s a problem") : t("驳回", "Reject");
  const hint = risk ? t("只有平台运营能看到", "Only platform ops can see this") : q.kind === "org_signup" ? (approve ? t("只记在审批记录里", "Only kept in the approval record") : t("会写进发给申请人的邮件", "Included in the email to the applicant")) : t("企业管理员能看到", "Company admins can see this");
  const submit = () =>
    run(async () => {
      const body: Json = { id: q.id, approve };
      if (text.trim()) body.note = text.trim();
      // An emptied seat count lets the requested number stand.
      if (seatKind && seats) body.seats = Number(seats);
      try {
        await OpsApi.action("decide_request", body);
      } catch (err) {
        if (!(err instanceof CloudError && err.status === 409)) throw err;
        // Decided by someone else meanwhile: the card reloads as it stands now, and says by whom.
        const now = await OpsApi.requests("").then((r) => r.requests.find((x) => String(x.id) === String(q.id)), () => undefined);
        const state = STATUS[String(now?.status)];
        toast(now?.decided_by && state ? t("{name} 已于 {time} 处理过这个申请：{status}", "{name} already handled this request at {time}: {status}", { name: String(now.decided_by), time: time(now.decided_at), status: t(state[1], state[2]) /* text-pairs */ }) : errorText(err), "err");
        onDone();
        return;
      }
      toast(approve ? t("已批准", "Approved") : t("已驳回", "Rejected"));
      onDone();
    });
  return (
    <Modal
      title={`${name} · ${String(q.kind_name ?? q.kind)}`}
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>{t("取消", "Cancel")}</Button>
          <Button kind={approve ? "primary" : "danger"} busy={busy} onClick={() => void submit()}>
            {approve ? t("确定批准", "Confirm approval") : t("确定", "OK")}
          </Button>
        </>
      }
    >
      <p style={{ marginTop: 0 }}>
        <strong>{String(((q.org ?? {}) as Json).name ?? "")}</strong>：{consequence(q, approve)}
      </p>
      {seatKind && (
        <label style={{ display: "block", marginBottom: 12 }}>
          <div>{t("批准的席位数", "Seats to approve")}</div>
          <input aria-label={t("批准的席位数", "Seats to approve")} inputMode="numeric" value={seats} onChange={(e) => setSeats(e.target.value.replace(/\D/g, ""))} style={{ ...fieldStyle, width: 120 }} />
          <div style={note}>{t("申请 {n} 人，可以改", "{n} requested; you can change it", { n: String(((q.payload ?? {}) as Json).seats ?? "") })}</div>
        </label>
      )}
      <label style={{ display: "block" }}>
        <div>{t("备注（可选）", "Note (optional)")}</div>
        <textarea aria-label={t("备注（可选）", "Note (optional)")} rows={2} value={text} onChange={(e) => setText(e.target.value)} style={{ ...fieldStyle, width: "100%", height: "auto" }} />
        <div style={note}>{hint}</div>
      </label>
    </Modal>
  );
}

// text-pairs
const TABS: Array<[string, string, string]> = [
  ["pending", "待处理", "Pending"],
  ["approved", "已批准", "Approved"],
  ["rejected", "已驳回", "Rejected"],
  ["", "全部", "All"],
];

export function ApprovalsPage({ me, onChanged }: { me: OperatorIdentity; onChanged: () => void }) {
  const [status, setStatus] = useState("pending");
  const { data, error, reload: load } = useLatest(() => OpsApi.requests(status), [status]);
  const toggle = async () => {
    const enabled = !data?.org_review;
    try {
      const r = await OpsApi.action<{ pending?: number }>("set_org_review", { enabled });
      const n = Number(r.pending) || 0;
      toast(enabled ? t("已打开：新企业注册后先等审核", "Turned on: new companies wait for review after sign-up") : n > 0 ? t("已关闭：新企业注册即自动开通（还有 {n} 条待审核的要逐条处理）", "Turned off: new companies are set up on sign-up ({n} pending reviews still need handling)", { n }) : t("已关闭：新企业注册即自动开通", "Turned off: new companies are set up on sign-up"));
      await load();
      onChanged();
    } catch (err) {
      toast(errorText(err), "err");
    }
  };
  const can = me.perms.includes("requests");
  return (
    <div data-ops-page="requests" style={pageStyle}>
      <h1 style={h1}>{t("审批", "Approvals")}</h1>
      <div role="tablist" style={{ display: "flex", gap: 4, marginBottom: 12 }}>
        {TABS.map(([key, zh, en]) => (
          <Button key={key} role="tab" aria-selected={status === key} kind={status === key ? "primary" : "ghost"} size="sm" onClick={() => setStatus(key)}>
            {t(zh, en) /* text-pairs */}
          </Button>
        ))}
      </div>
      {data && data.org_review !== null && (
        <div data-org-review style={{ ...card, display: "flex", gap: 8, alignItems: "center", marginBottom: 12, flexWrap: "wrap" }}>
          <strong>{t("新企业需要审核", "Review new companies")}</strong>
          {data.org_review ? <Tag tone="green">{t("已打开", "On")}</Tag> : <Tag>{t("已关闭", "Off")}</Tag>}
          <span style={{ fontSize: 13, color: "var(--ink-2)", flex: 1 }}>
            {data.org_review ? t("注册的企业先停在「待审核」，在下面批准后才开通。", "New sign-ups wait in “Pending review” and are set up once you approve them below.") : t("注册即自动开通，不经审核。", "New sign-ups are set up automatically, without review.")}
            {!can && t(" 需要「审批」管理权限才能开关。", " You need the Approvals permission to change this.")}
          </span>
          {can && <Button size="sm" onClick={() => void toggle()}>{data.org_review ? t("关闭审核", "Turn off review") : t("打开审核", "Turn on review")}</Button>}
        </div>
      )}
      <p style={note}>
        {t(
          "新企业开通：打开「新企业需要审核」时，注册的企业先停在待审核，批准后自动开通并邮件通知申请人。其他申请由企业管理员在「组织管理 → 设置」里提交；风险复核在不审核时由系统对命中风险信号的新企业生成（不拦开通）。",
          "New companies: while “Review new companies” is on, sign-ups wait in review and are set up automatically once approved, with an email to the applicant. Other requests are submitted by company admins under Organization → Settings; when review is off, the system creates a risk review for new companies that trigger risk signals (provisioning isn’t blocked).",
        )}
      </p>
      {error ? <ErrorState error={error as { status?: number; message?: string }} onRetry={() => void load()} /> : !data ? <LoadingBlock /> : data.requests.length === 0 ? (
        <p style={{ color: "var(--ink-3)" }}>{status === "pending" ? t("没有待处理的申请 🎉", "No pending requests 🎉") : t("没有记录", "No records")}</p>
      ) : (
        <div style={{ display: "flex", flexDirection: "column", gap: 8 }}>
          {data.requests.map((q) => (
            <RequestCard key={String(q.id)} request={q} me={me} onDone={() => (void load(), onChanged())} />
          ))}
        </div>
      )}
    </div>
  );
}
