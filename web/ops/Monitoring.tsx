// The watching pages: AI items awaiting approval, accounts, client errors, feedback, the action log.
import { useState } from "react";
import { useLatest } from "../shell/useLatest";
import { t } from "../shell/i18n";
import { Button, ErrorState, LoadingBlock, Modal, Tag, errorText, fieldStyle, toast, type TagTone } from "../shell/ui";
import { OpsApi, type Json, type OperatorIdentity } from "./OpsApi";
import { PlatformAuditRow, actionLabel, card, h1, localPart, note, orgHref, pageStyle, platformLabel, time, ORG_STATUS, useBusy } from "./format";
import "./ops.css";

function Tabs({ tabs, value, onChange }: { tabs: Array<[string, string, string]>; value: string; onChange: (v: string) => void }) {
  return (
    <div role="tablist" style={{ display: "flex", gap: 4, marginBottom: 12 }}>
      {tabs.map(([key, zh, en]) => (
        <Button key={key} role="tab" aria-selected={value === key} size="sm" kind={value === key ? "primary" : "ghost"} onClick={() => onChange(key)}>
          {t(zh, en) /* text-pairs */}
        </Button>
      ))}
    </div>
  );
}

// text-pairs
const PENDING_STATUS: Record<string, [TagTone, string, string]> = {
  pending: ["amber", "等你确认", "Awaiting you"],
  done: ["green", "已执行", "Executed"],
  rejected: ["gray", "已拒绝", "Declined"],
  failed: ["red", "执行失败", "Failed"],
};

export function AiPendingPage({ onChanged }: { onChanged: () => void }) {
  const { data, error, reload } = useLatest(() => OpsApi.pending().then((r) => r.pending), []);
  const [busy, setBusy] = useState("");
  const decide = async (id: string, approve: boolean) => {
    setBusy(`${id}:${approve}`);
    try {
      const r = await OpsApi.decidePending(id, approve);
      toast(approve ? (r.status === "done" ? t("已执行", "Executed") : String(r.status)) : t("已拒绝", "Declined"));
    } catch (err) {
      toast(errorText(err), "err");
    } finally {
      setBusy("");
      // Reload even after a failure: someone else may have decided it.
      await reload();
      onChanged();
    }
  };
  return (
    <div data-ops-page="pending" style={pageStyle}>
      <h1 style={h1}>{t("AI 待确认", "AI awaiting approval")}</h1>
      <p style={note}>{t("你的 AI（经平台 MCP）发起的改动不会直接执行，在这里确认后才生效。只读查询不需要确认。", "Changes your AI starts (via the platform MCP) don’t run directly; they take effect after you confirm here. Read-only queries need no confirmation.")}</p>
      {error ? <ErrorState error={error as { status?: number }} onRetry={() => void reload()} /> : !data ? <LoadingBlock /> : data.length === 0 ? (
        <p style={note}>{t("没有 AI 提交的操作。去「设置 → AI 接入」把平台连到 Claude Code 等。", "No operations submitted by AI. Connect the platform to Claude Code and others under Settings → AI access.")}</p>
      ) : data.map((p) => {
        const id = String(p.id);
        const s = PENDING_STATUS[String(p.status)];
        return (
          <div key={id} data-pending={id} style={{ ...card, marginBottom: 8 }}>
            <div style={{ display: "flex", gap: 8, alignItems: "center" }}>
              <Tag tone="violet">✦ AI</Tag>
              <strong>{actionLabel(p.action)}</strong>
              <span style={{ fontSize: 12, color: "var(--ink-3)", flex: 1 }}>{id} · {time(p.created_at)}</span>
              {s ? <Tag tone={s[0]}>{t(s[1], s[2]) /* text-pairs */}</Tag> : <Tag>{String(p.status)}</Tag>}
            </div>
            <div style={{ fontSize: 13, margin: "6px 0", overflowWrap: "anywhere" }}>{String(p.summary ?? "")}</div>
            {p.status !== "pending" && p.result != null && <pre style={{ fontSize: 12, whiteSpace: "pre-wrap", margin: 0 }}>{JSON.stringify(p.result)}</pre>}
            {p.status === "pending" && (
              <div style={{ display: "flex", gap: 8 }}>
                <Button size="sm" busy={busy === `${id}:false`} onClick={() => void decide(id, false)}>{t("拒绝", "Decline")}</Button>
                <Button size="sm" kind="primary" busy={busy === `${id}:true`} onClick={() => void decide(id, true)}>{t("确认执行", "Confirm and run")}</Button>
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}

// text-pairs
const ROLE: Record<string, [string, string]> = { owner: ["创建者", "Owner"], admin: ["管理员", "Admin"], member: ["成员", "Member"] };

export function AccountsPage({ me }: { me: OperatorIdentity }) {
  const [text, setText] = useState("");
  const [signingOut, setSigningOut] = useState<Json | null>(null);
  const [round, setRound] = useState(0);
  const q = text.trim();
  const { data: users, error } = useLatest(() => OpsApi.users(q).then((r) => r.users), [q, round], { enabled: q.length >= 2, delayMs: 300 });
  if (!me.perms.includes("users")) return <p style={{ padding: 24 }}>{t("查账户需要「账户」管理权限。", "Looking up accounts requires Accounts admin rights.")}</p>;
  return (
    <div data-ops-page="users" style={pageStyle}>
      <h1 style={h1}>{t("账户", "Accounts")}</h1>
      <input autoFocus aria-label={t("搜索账户", "Search accounts")} placeholder={t("输入邮箱或名字（至少 2 个字）", "Enter an email or name (at least 2 characters)")} value={text} onChange={(e) => setText(e.target.value)} style={{ ...fieldStyle, width: 320 }} />
      {q.length < 2 ? <p style={note}>{t("用户说「登不上」「收不到验证码」「看不到公司」时，先在这里查他的账户。", "When users say they “can’t sign in”, “don’t get the code” or “can’t see the company”, look up their account here first.")}</p> : error ? <ErrorState error={error as { status?: number }} /> : !users ? <LoadingBlock /> : users.length === 0 ? <p style={note}>{t("没有找到", "Nothing found")}</p> : (
        <div style={{ display: "flex", flexDirection: "column", gap: 8, marginTop: 12 }}>
          {users.map((u) => (
            <div key={String(u.id)} data-account={String(u.email)} style={card}>
              <div style={{ display: "flex", gap: 8, alignItems: "center" }}>
                <strong>{String(u.name || localPart(u.email))}</strong>
                <span style={{ color: "var(--ink-3)" }}>{String(u.email)}</span>
                {u.status !== "active" && <Tag tone="red">{t("已锁定", "Locked")}</Tag>}
                {u.operator === true && <Tag tone="violet">{t("平台运营", "Platform ops")}</Tag>}
                <span style={{ flex: 1 }} />
                <Button size="sm" kind="danger" disabled={!Number(u.sessions)} onClick={() => setSigningOut(u)}>{t("强制下线", "Force sign-out")}</Button>
              </div>
              <div className="hint-text">{t("注册 {a} · 最后登录 {b} · 有效登录 {n} 个", "Registered {a} · Last sign-in {b} · {n} active sessions", { a: time(u.created_at), b: time(u.last_login_at), n: Number(u.sessions) || 0 })}</div>
              <div style={{ display: "flex", gap: 6, flexWrap: "wrap", marginTop: 6 }}>
                {Array.isArray(u.orgs) && u.orgs.length ? (u.orgs as Json[]).map((o) => (
                  <a key={String(o.slug)} href={orgHref(String(o.slug))} className="accounts-page-link">
                    {String(o.name)} · {ROLE[String(o.role)] ? t(...ROLE[String(o.role)]!) /* text-pairs */ : String(o.role)}
                    {o.member_status !== "active" && t("（已停用）", " (deactivated)")}
                    {o.status !== "active" && ` · ${ORG_STATUS[String(o.status)] ? t(ORG_STATUS[String(o.status)]![1], ORG_STATUS[String(o.status)]![2]) /* text-pairs */ : String(o.status)}`}
                  </a>
                )) : <span style={note}>{t("还没加入任何企业", "Hasn’t joined any company yet")}</span>}
              </div>
            </div>
          ))}
        </div>
      )}
      {signingOut && <SignOutDialog user={signingOut} onClose={() => setSigningOut(null)} onDone={() => (setSigningOut(null), setRound((n) => n + 1))} />}
    </div>
  );
}

function SignOutDialog({ user, onClose, onDone }: { user: Json; onClose: () => void; onDone: () => void }) {
  const [busy, run] = useBusy();
  const submit = () =>
    run(async () => {
      const r = await OpsApi.action<{ sessions_removed: number }>("signout_user", { email: user.email });
      toast(t("已清掉 {n} 个登录", "Cleared {n} sessions", { n: Number(r.sessions_removed) || 0 }));
      onDone();
    });
  return (
    <Modal title={t("强制下线", "Force sign-out")} onClose={onClose} footer={<><Button onClick={onClose}>{t("取消", "Cancel")}</Button><Button kind="danger" busy={busy} onClick={() => void submit()}>{t("确定", "OK")}</Button></>}>
      <p style={{ marginTop: 0 }}>{t("清掉 {email} 在平台（注册、企业管理）上的全部 {n} 个登录，需要重新用邮箱验证码登录。", "Clears all {n} sessions of {email} on the platform (sign-up, company management); they’ll need to sign in again with an email code.", { email: String(user.email), n: Number(user.sessions) || 0 })}</p>
      <p style={note}>{t("企业内的聊天登录不受影响：那由该企业管理员在自己的后台处理（平台不替企业做）。", "Chat sign-ins inside companies aren’t affected; the company’s admin handles those in their own console (the platform doesn’t act for companies).")}</p>
    </Modal>
  );
}

const counts = (v: unknown, label: (k: string) => string = (k) => k) =>
  Object.entries((v ?? {}) as Record<string, number>).filter(([k]) => k).map(([k, n]) => `${label(k)}×${n}`).join(t("、", ", "));

export function ErrorsPage() {
  const [status, setStatus] = useState("open");
  const { data, error, reload } = useLatest(() => OpsApi.errors(status).then((r) => r.errors), [status]);
  const [open, setOpen] = useState("");
  const mark = async (fp: string, next: string) => {
    try {
      await OpsApi.action("set_error_status", { fp, status: next });
      toast(t("已更新", "Updated"));
      await reload();
    } catch (err) {
      toast(errorText(err), "err");
    }
  };
  return (
    <div data-ops-page="errors" style={pageStyle}>
      <h1 style={h1}>{t("客户端报错", "Client errors")}</h1>
      {/* text-pairs */}
      <Tabs tabs={[["open", "待处理", "Open"], ["fixed", "已修复", "Fixed"], ["ignored", "已忽略", "Ignored"], ["", "全部", "All"]]} value={status} onChange={setStatus} />
      <p style={note}>{t("客户端出错时自动上报（报错文字、调用栈、版本、平台、页面），按报错归并；不含聊天内容。标「已修复」后在新版本再出现会自动重开。", "Reported automatically when clients hit errors (message, stack, version, platform, page), grouped by error; no chat content. Errors marked Fixed reopen automatically if they show up in a new version.")}</p>
      {error ? <ErrorState error={error as { status?: number }} onRetry={() => void reload()} /> : !data ? <LoadingBlock /> : data.length === 0 ? <p style={note}>{t("没有报错 🎉", "No errors 🎉")}</p> : data.map((e) => {
        const fp = String(e.fp);
        const slugs = Object.keys((e.orgs ?? {}) as Json).filter(Boolean);
        return (
          <div key={fp} data-error={fp} style={{ ...card, marginBottom: 8, fontSize: 13 }}>
            <button type="button" data-error-message onClick={() => setOpen(open === fp ? "" : fp)} className="errors-page-error-message">
              {String(e.message)}
            </button>
            {open === fp && <pre className="errors-page-hint">{String(e.stack ?? "")}</pre>}
            <div style={{ color: "var(--ink-3)" }}>
              {t("{n} 次", "{n} times", { n: Number(e.count) || 0 })} · {t("最近 {a} · 首次 {b}", "Last {a} · First {b}", { a: time(e.last_at), b: time(e.first_at) })}
            </div>
            <div>{t("版本", "Versions")} {counts(e.versions)} · {counts(e.platforms, platformLabel)}</div>
            {slugs.length > 0 && <div>{t("企业", "Companies")} {slugs.join(t("、", ", "))}</div>}
            {e.route ? <div>{t("页面", "Page")} {String(e.route)}</div> : null}
            <div style={{ display: "flex", gap: 6, marginTop: 6 }}>
              {e.status !== "fixed" && <Button size="sm" onClick={() => void mark(fp, "fixed")}>{t("已修复", "Fixed")}</Button>}
              {e.status !== "ignored" && <Button size="sm" onClick={() => void mark(fp, "ignored")}>{t("忽略", "Ignore")}</Button>}
              {e.status !== "open" && <Button size="sm" onClick={() => void mark(fp, "open")}>{t("重开", "Reopen")}</Button>}
            </div>
          </div>
        );
      })}
    </div>
  );
}

export function FeedbackPage() {
  const [status, setStatus] = useState("open");
  const { data, error, reload } = useLatest(() => OpsApi.feedback(status).then((r) => r.feedback), [status]);
  const handle = async (id: unknown) => {
    const text = window.prompt(t("处理备注（选填，例如：已回复用户 / 下个版本修）", "Note (optional, e.g. replied to user / fix in next version)"), "");
    if (text === null) return;
    try {
      await OpsApi.action("handle_feedback", { id, note: text });
      toast(t("已处理", "Handled"));
      await reload();
    } catch (err) {
      toast(errorText(err), "err");
    }
  };
  return (
    <div data-ops-page="feedback" style={pageStyle}>
      <h1 style={h1}>{t("用户反馈", "User feedback")}</h1>
      {/* text-pairs */}
      <Tabs tabs={[["open", "待处理", "Open"], ["done", "已处理", "Handled"], ["", "全部", "All"]]} value={status} onChange={setStatus} />
      <p style={note}>{t("用户在「我 → 关于与更新 → 反馈问题」提交，自动带版本、平台、所在页面。", "Submitted from Me → About and updates → Send feedback, with version, platform and page included.")}</p>
      {error ? <ErrorState error={error as { status?: number }} onRetry={() => void reload()} /> : !data ? <LoadingBlock /> : data.length === 0 ? <p style={note}>{t("没有反馈", "No feedback")}</p> : data.map((f) => {
        const meta = (f.meta ?? {}) as Json;
        return (
          <div key={String(f.id)} data-feedback={String(f.id)} style={{ ...card, marginBottom: 8, fontSize: 13 }}>
            <div style={{ whiteSpace: "pre-wrap", overflowWrap: "anywhere" }}>{String(f.text)}</div>
            <div style={{ color: "var(--ink-3)", display: "flex", gap: 8, flexWrap: "wrap" }}>
              <span>{time(f.created_at)}</span>
              <span>{String(f.email || t("匿名", "Anonymous"))}</span>
              {f.org ? <a href={orgHref(String(f.org))}>{String(f.org)}</a> : null}
              <span>{platformLabel(meta.platform)} {String(meta.version ?? "")}</span>
              {meta.route ? <span>{t("页面", "Page")} {String(meta.route)}</span> : null}
            </div>
            {f.status === "done" ? (
              <div style={{ color: "#059669" }}>{t("已处理", "Handled")}{f.handled_by ? ` · ${String(f.handled_by)}` : ""}{f.note ? ` · ${String(f.note)}` : ""}</div>
            ) : <Button size="sm" onClick={() => void handle(f.id)}>{t("标为已处理", "Mark handled")}</Button>}
          </div>
        );
      })}
    </div>
  );
}

export function ActionLogPage() {
  const { data, error } = useLatest(() => OpsApi.audit(300).then((r) => r.audit), []);
  const [via, setVia] = useState("");
  return (
    <div data-ops-page="audit" style={pageStyle}>
      <h1 style={h1}>{t("操作记录", "Action log")}</h1>
      {/* text-pairs */}
      <Tabs tabs={[["", "全部", "All"], ["console", "经后台", "Via console"], ["ai", "经 AI", "Via AI"]]} value={via} onChange={setVia} />
      <p style={note}>{t("平台运营人员做的每一件事都记在这里，不能删除。", "Everything platform ops staff do is recorded here and can’t be deleted.")}</p>
      {error ? <ErrorState error={error as { status?: number }} /> : !data ? <LoadingBlock /> : (() => {
        const rows = data.filter((a) => !via || a.via === via);
        return rows.length ? rows.map((a) => <PlatformAuditRow key={String(a.id)} row={a} />) : <p style={note}>{t("没有记录", "No records")}</p>;
      })()}
    </div>
  );
}

