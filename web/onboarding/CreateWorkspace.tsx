// The four-step workspace creation: verify the e-mail, name and address, provisioning, invitations.
import { useEffect, useRef, useState } from "react";
import { t } from "../shell/i18n";
import { fixed } from "../shell/uiFormat";
import { type CloudOrg, type OrgStatusReply, type ProvisionStep, checkSlug, cloudSession, createOrg, deleteOrg, orgStatus, retryOrg, sessionRefused } from "./cloud";
import { FormButton, FormError, FormInput, FormSpinner, LinkButton, OrgLogo, Title, errText, go, useAction } from "./FormAtoms";
import { InviteColleagues } from "./InviteColleagues";
import { browserTimers, watchProvisioning } from "./provisioning";
import { useBrandDomain } from "./SignIn";
import { type Refused, VerifyThenName } from "./SignInSteps";
import "./onboarding.css";

type Step = "email" | "org" | "provision" | "invite";
const STEPS = [() => t("验证邮箱", "Verify email"), () => t("企业空间", "Workspace"), () => t("开通", "Set up"), () => t("邀请同事", "Invite colleagues")];
const STEP_NO: Record<Step, number> = { email: 1, org: 2, provision: 3, invite: 4 };

/** What the address field keeps of typed text. */
export const cleanSlug = (text: string) => text.toLowerCase().replace(/[^a-z0-9-]/g, "").slice(0, 30);

export function CreateWorkspace() {
  const [step, setStep] = useState<Step>(cloudSession() ? "org" : "email");
  const [org, setOrg] = useState<CloudOrg | null>(null);
  const [steps, setSteps] = useState<ProvisionStep[]>([]);
  const [refused, setRefused] = useState<Refused | null>(null);
  // Read now: a refused session is cleared before its error arrives.
  const [email] = useState(() => cloudSession()?.user.email ?? "");
  const onRefused = (reason: string) => (setRefused({ email: cloudSession()?.user.email || email, reason }), setStep("email"));
  const n = STEP_NO[step];
  return (
    <div style={{ maxWidth: step === "invite" ? 560 : undefined }}>
      <div style={{ fontSize: 12, color: "var(--ink-3)", marginBottom: 12 }} data-step={n}>
        {t("第 {n} 步 / 共 {total} 步", "Step {n} of {total}", { n, total: 4 })} · {STEPS[n - 1]!()}
      </div>
      {step === "email" && (
        <>
          <VerifyThenName
            title={t("创建企业空间", "Create a workspace")}
            sub={t("先验证你的工作邮箱，你将成为这个空间的管理员。", "First verify your work email. You’ll be the admin of this workspace.")}
            allowContinue
            refused={refused}
            onDone={() => setStep("org")}
          />
          <div style={{ marginTop: 16, fontSize: 13 }}>
            {t("已有空间？", "Already have a workspace? ")}
            <LinkButton onClick={() => go("#/signin")}>{t("登录", "Sign in")}</LinkButton>
          </div>
        </>
      )}
      {step === "org" && <OrgForm onCreated={(o, s) => (setOrg(o), setSteps(s), setStep("provision"))} onRefused={onRefused} />}
      {step === "provision" && org && <Provision org={org} initialSteps={steps} onReady={() => setStep("invite")} onBack={() => setStep("org")} onRefused={onRefused} />}
      {step === "invite" && org && <InviteColleagues org={org} />}
    </div>
  );
}

type Check = { state: "none" } | { state: "checking" } | { state: "ok" } | { state: "problem"; problem: string; suggestion?: string };

function OrgForm({ onCreated, onRefused }: { onCreated: (org: CloudOrg, steps: ProvisionStep[]) => void; onRefused: (reason: string) => void }) {
  const [name, setName] = useState("");
  const [slug, setSlug] = useState("");
  const [edited, setEdited] = useState(false);
  const [check, setCheck] = useState<Check>({ state: "none" });
  const { busy, error, run } = useAction();
  const domain = useBrandDomain();
  // Replies for an older address are dropped: only the latest check may set the status.
  const checkSeq = useRef(0);
  const suggestSeq = useRef(0);

  useEffect(() => {
    // Counted before the check, so a suggestion still on its way when the address is edited is dropped.
    const seq = ++suggestSeq.current;
    if (edited) return;
    const id = setTimeout(() => {
      checkSlug("", name).then(
        (r) => {
          if (seq === suggestSeq.current && r.suggestion !== undefined) setSlug(cleanSlug(r.suggestion));
        },
        (err: unknown) => sessionRefused(err) && onRefused(errText(err)),
      );
    }, 250);
    return () => clearTimeout(id);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- only a new name asks again; onRefused leaves the screen
  }, [name, edited]);

  useEffect(() => {
    const seq = ++checkSeq.current;
    if (!slug) return setCheck({ state: "none" });
    setCheck({ state: "checking" });
    const id = setTimeout(() => {
      checkSlug(slug).then(
        (r) => {
          if (seq !== checkSeq.current) return;
          setCheck(r.ok ? { state: "ok" } : { state: "problem", problem: r.problem ?? "", suggestion: r.suggestion });
        },
        (err: unknown) => {
          if (sessionRefused(err)) onRefused(errText(err));
          else if (seq === checkSeq.current) setCheck({ state: "none" });
        },
      );
    }, 300);
    return () => clearTimeout(id);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- only a new address checks again; onRefused leaves the screen
  }, [slug]);

  const create = () =>
    run(async () => {
      try {
        const r = await createOrg(name.trim(), slug);
        onCreated(r.org, r.steps);
      } catch (err) {
        if (!sessionRefused(err)) throw err;
        onRefused(errText(err));
      }
    });

  let status;
  if (check.state === "checking") status = <><FormSpinner size={12} /> {t("检查中", "Checking")}</>;
  else if (check.state === "ok") status = <span style={{ color: "#2f9e44" }}>✓ {t("可以使用", "Available")}</span>;
  else if (check.state === "problem") {
    const s = check.suggestion;
    status = (
      <span style={{ color: "var(--danger)" }}>
        {check.problem}
        {s && <> · <LinkButton onClick={() => (setEdited(true), setSlug(cleanSlug(s)))}>{t("用 {slug}", "Use {slug}", { slug: s })}</LinkButton></>}
      </span>
    );
  } else status = t("小写字母、数字和连字符，3–30 位", "Lowercase letters, numbers and hyphens, 3–30 characters");

  return (
    <form
      onSubmit={(e) => {
        e.preventDefault();
        if (name.trim().length >= 2 && check.state === "ok" && !busy) void create();
      }}
    >
      <Title title={t("给企业空间起个名字", "Name your workspace")} sub={t("一般用公司或团队的名字。地址是同事登录时用的，创建后不能修改。", "Usually your company or team name. Colleagues use the address to sign in, and it can’t be changed later.")} />
      <label style={{ fontSize: 13 }}>{t("企业空间名称", "Workspace name")}</label>
      <FormInput autoFocus aria-label={t("企业空间名称", "Workspace name")} maxLength={40} placeholder={t("例如：蓝山科技", "e.g. Blue Hill Labs")} value={name} onChange={(e) => setName(e.target.value)} />
      <label style={{ fontSize: 13, display: "block", marginTop: 12 }}>{t("空间地址", "Workspace address")}</label>
      <div style={{ display: "flex", alignItems: "center", gap: 6 }}>
        <FormInput aria-label={t("空间地址", "Workspace address")} placeholder="your-team" value={slug} onChange={(e) => (setEdited(true), setSlug(cleanSlug(e.target.value)))} />
        <span style={{ color: "var(--ink-3)", whiteSpace: "nowrap" }}>.{domain}</span>
      </div>
      <div data-slug-status={check.state} className="org-form-slug-status">{status}</div>
      <FormError>{error}</FormError>
      <FormButton type="submit" style={{ width: "100%" }} busy={busy} disabled={name.trim().length < 2 || check.state !== "ok"}>
        {t("创建企业空间", "Create a workspace")}
      </FormButton>
    </form>
  );
}

const MARK: Record<string, string> = { done: "✓", failed: "!", pending: "·" };
const SHOWN = new Set(["provisioning", "pending_review", "active", "failed", "rejected"]);

/** Why the watch ended for a state this screen has no view of, or for a refused status request. */
export function unavailableText(status: string, httpStatus: number | null): string {
  if (httpStatus === 404) return t("找不到这个组织", "Workspace not found");
  if (httpStatus !== null) return t("你没有权限查看这个企业空间", "You don’t have access to this workspace");
  if (status === "suspended") return t("这个企业空间已被停用", "This workspace has been suspended");
  if (status === "deleted") return t("这个企业空间已被删除", "This workspace has been deleted");
  return t("这个企业空间当前不可用（{status}）", "This workspace is unavailable right now ({status})", { status });
}

type ProvisionProps = { org: CloudOrg; initialSteps: ProvisionStep[]; onReady: () => void; onBack: () => void; onRefused: (reason: string) => void };

function Provision({ org, initialSteps, onReady, onBack, onRefused }: ProvisionProps) {
  const [reply, setReply] = useState<OrgStatusReply>({ status: org.status === "pending_review" ? "pending_review" : "provisioning", steps: initialSteps.map((s) => ({ ...s, status: "pending" })) });
  const [round, setRound] = useState(0);
  const [gone, setGone] = useState<number | null>(null);
  const refusedRef = useRef(onRefused);
  refusedRef.current = onRefused;
  const readyRef = useRef(onReady);
  readyRef.current = onReady;
  useEffect(() => {
    const onGone = (status: number) =>
      status === 401 ? refusedRef.current(t("登录已失效，请重新登录", "Your sign-in is no longer valid. Sign in again")) : setGone(status);
    return watchProvisioning(org.slug, { onStatus: setReply, onReady: () => readyRef.current(), onGone }, { status: orgStatus, ...browserTimers });
  }, [org.slug, round]);

  const release = () => void deleteOrg(org.slug).catch(() => undefined).then(onBack);
  if (gone !== null || !SHOWN.has(reply.status)) {
    return (
      <div data-provision={gone !== null ? "gone" : reply.status}>
        <Title title={unavailableText(reply.status, gone)} />
        {gone === null && reply.error && <p style={{ fontSize: 14 }}>{reply.error}</p>}
        <FormButton onClick={onBack}>{t("返回重新填写", "Back to the form")}</FormButton>
      </div>
    );
  }
  if (reply.status === "pending_review") {
    return (
      <div>
        <Title title={t("已提交，等待审核", "Submitted — waiting for review")} />
        <p style={{ fontSize: 14, lineHeight: 1.7 }}>
          {t("公测期间新企业空间要经过审核，通常 1 个工作日内处理。结果会发到 {email}；审核通过后会自动开通，这个页面不用关，也可以先关掉，之后用这个邮箱登录即可进入。", "During the public beta, new workspaces are reviewed, usually within one business day. We’ll email the result to {email}. Once approved, your workspace is set up automatically — you can keep this page open, or close it and sign in with this email later.", { email: reply.review?.email || t("你的邮箱", "your email") })}
        </p>
        <FormButton kind="ghost" onClick={release}>{t("撤回申请", "Withdraw application")}</FormButton>
      </div>
    );
  }
  if (reply.status === "rejected") {
    return (
      <div>
        <Title title={t("这次没有通过审核", "Your application wasn’t approved this time")} />
        {reply.review?.note && <p>{t("说明：{note}", "Note: {note}", { note: reply.review.note })}</p>}
        <p style={{ fontSize: 14 }}>{t("有疑问可以回复审核结果邮件。也可以换个名称重新申请。", "If you have questions, reply to the review result email. You can also apply again with a different name.")}</p>
        <FormButton onClick={onBack}>{t("重新申请", "Apply again")}</FormButton>
      </div>
    );
  }
  const failed = reply.status === "failed";
  const done = reply.steps.filter((s) => s.status === "done").length;
  const width = Math.max(6, reply.steps.length ? (done / reply.steps.length) * 100 : 0);
  return (
    <div data-provision={reply.status}>
      <div style={{ display: "flex", gap: 12, alignItems: "center", marginBottom: 16 }}>
        <OrgLogo org={org} size={48} />
        <div>
          <div style={{ fontWeight: 600 }}>{org.name}</div>
          <div style={{ color: "var(--ink-3)", fontSize: 12 }}>{org.host}</div>
        </div>
      </div>
      <div style={{ height: 6, borderRadius: 3, background: "var(--line)", overflow: "hidden" }}>
        <div role="progressbar" aria-valuenow={Math.round(width)} className="provision-progressbar" style={{ width: width + "%", background: failed ? "var(--danger)" : "var(--brand)" }} />
      </div>
      <ul style={{ listStyle: "none", padding: 0, margin: "16px 0" }}>
        {reply.steps.map((s) => (
          <li key={s.key} data-step-status={s.status} style={{ display: "flex", gap: 8, alignItems: "center", padding: "4px 0", fontSize: 14 }}>
            <span style={{ width: 16, textAlign: "center" }}>{s.status === "running" ? <FormSpinner size={12} /> : MARK[s.status]}</span>
            {s.label}
          </li>
        ))}
      </ul>
      {reply.status === "active" && <div>{t("开通完成，用时 {s} 秒", "Ready in {s} s", { s: fixed((reply.elapsed_ms ?? 0) / 1000, 1) })}</div>}
      {!failed && reply.status !== "active" && <div className="provision-note">{t("正在为你开通专属服务器，通常不到 10 秒…", "Setting up your dedicated server — usually under 10 seconds…")}</div>}
      {failed && (
        <div>
          <div role="alert" style={{ color: "var(--danger)", marginBottom: 12 }}>{t("开通失败：{error}", "Setup failed: {error}", { error: reply.error ?? "" })}</div>
          <div style={{ display: "flex", gap: 8 }}>
            <FormButton onClick={() => void retryOrg(org.slug).catch(() => undefined).then(() => (setReply((r) => ({ ...r, status: "provisioning" })), setRound((n) => n + 1)))}>{t("重试", "Retry")}</FormButton>
            <FormButton kind="ghost" onClick={release}>{t("取消并释放地址", "Cancel and release address")}</FormButton>
          </div>
        </div>
      )}
    </div>
  );
}
