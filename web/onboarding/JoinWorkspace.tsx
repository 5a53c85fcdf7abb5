// Arriving at a workspace: the invitation link screen and the join request screen.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { locale, t, tx } from "../shell/i18n";
import {
  type CloudOrg,
  type InvitePreview,
  type JoinRequestState,
  type PublicOrg,
  acceptInvite,
  cloudLogout,
  cloudSession,
  enterOrg,
  joinRequestState,
  localizeServerMessage,
  previewInvite,
  publicOrg,
  submitJoinRequest,
  withdrawJoinRequest,
} from "./cloud";
import { FormButton, FormError, FormSpinner, LinkButton, OrgHeader, OrgLogo, Title, errText, go } from "./FormAtoms";
import { OtherWorkspaces } from "./WorkspaceRows";
import { VerifyThenName } from "./SignInSteps";
import "./onboarding.css";

export const JOIN_POLL_MS = 5_000;

export function JoinInvite({ token }: { token: string }) {
  const [preview, setPreview] = useState<InvitePreview | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [step, setStep] = useState<"landing" | "email" | "joining">("landing");
  const [error, setError] = useState("");
  const [session, setSession] = useState(() => cloudSession());

  useEffect(() => {
    let live = true;
    previewInvite(token).then(
      (r) => {
        if (!live) return;
        if (r.problem || !r.org) setProblem(r.problem || t("邀请无效", "Invalid invite"));
        else setPreview(r);
      },
      (err: unknown) => live && setProblem(errText(err) || t("邀请无效", "Invalid invite")),
    );
    return () => {
      live = false;
    };
  }, [token]);

  const join = async () => {
    setStep("joining");
    setError("");
    try {
      await acceptInvite(token);
      await enterOrg(preview!.org!.slug);
    } catch (err) {
      setError(errText(err));
      setSession(cloudSession());
      setStep("landing");
    }
  };

  if (problem !== null) {
    return (
      <div style={{ textAlign: "center" }}>
        <div style={{ fontSize: 40 }}>⌛</div>
        <Title title={t("邀请不可用", "Invite unavailable")} sub={problem} />
        <FormButton onClick={() => go("#/signin")}>{t("去登录", "Go to sign in")}</FormButton>
      </div>
    );
  }
  if (!preview?.org) return <FormSpinner />;
  const org = preview.org;
  if (step === "email") {
    return (
      <VerifyThenName
        title={t("加入 {name}", "Join {name}", { name: org.name })}
        sub={t("验证你的邮箱。第一次使用会自动创建账户，无需密码。", "Verify your email. First-timers get an account automatically — no password needed.")}
        allowContinue={false}
        onDone={() => void join()}
      />
    );
  }
  return (
    <div style={{ textAlign: "center" }}>
      <OrgLogo org={org} size={72} />
      <div style={{ margin: "12px 0 4px", color: "var(--ink-2)" }}>
        {preview.inviter ? tx("{inviter} 邀请你加入", "{inviter} invited you to join", { inviter: <b key="i">{preview.inviter}</b> }) : t("你受邀加入", "You’re invited to join")}
      </div>
      <h1 style={{ fontSize: 22, margin: "4px 0" }}>{org.name}</h1>
      <div style={{ color: "var(--ink-3)", fontSize: 13 }}>
        {org.host} · {t("{n} 位成员", "{n} members", { n: preview.members ?? 0 })}
      </div>
      {preview.email_hint && <div className="join-invite-note">{t("此邀请发给 {email}，请用该邮箱加入", "This invite was sent to {email}. Join with that email.", { email: preview.email_hint })}</div>}
      <div style={{ marginTop: 20, display: "grid", gap: 8 }}>
        {session ? (
          <>
            <FormButton busy={step === "joining"} onClick={() => void join()}>{t("以 {email} 加入", "Join as {email}", { email: session.user.email })}</FormButton>
            <LinkButton onClick={() => void cloudLogout().then(() => (setSession(null), setStep("email")))}>{t("用其他邮箱加入", "Join with a different email")}</LinkButton>
          </>
        ) : (
          <FormButton onClick={() => setStep("email")}>{t("接受邀请", "Accept invite")}</FormButton>
        )}
      </div>
      <FormError>{error}</FormError>
    </div>
  );
}

interface JoinRequestProps {
  slug: string;
  email: string;
  sub: ReactNode;
  orgs: CloudOrg[];
  busy: string | null;
  onEnter: (slug: string) => void;
}

export function JoinRequest({ slug, email, sub, orgs, busy, onEnter }: JoinRequestProps) {
  const [org, setOrg] = useState<PublicOrg | null>(null);
  const [state, setState] = useState<JoinRequestState | null>(null);
  const [note, setNote] = useState("");
  const [working, setWorking] = useState(false);
  const [error, setError] = useState("");
  const entering = useRef(false);
  const name = org?.name || slug;

  const load = useCallback(async () => {
    const next = await joinRequestState(slug);
    setState(next);
    if (next.member && !entering.current) {
      entering.current = true;
      try {
        await enterOrg(slug);
      } catch (err) {
        setError(errText(err));
        entering.current = false;
      }
    }
  }, [slug]);

  useEffect(() => {
    publicOrg(slug).then((r) => setOrg(r.org), () => undefined);
    load().catch((err: unknown) => setError(errText(err)));
  }, [slug, load]);

  const pending = state?.request?.status === "pending" && !state.member;
  // Approved but not in yet: the workspace may still be making the account, so entering is tried again.
  const admitted = !!state?.member;
  const [watchEnded, setWatchEnded] = useState(false);
  useEffect(() => {
    if ((!pending && !admitted) || watchEnded) return;
    // Other failures are retried on the next round; a lost session or workspace ends the watch.
    const id = setInterval(
      () =>
        void load().catch((err: unknown) => {
          const status = (err as { status?: number }).status;
          if (status === 401 || status === 403 || status === 404) {
            setWatchEnded(true);
            setError(errText(err));
          }
        }),
      JOIN_POLL_MS,
    );
    return () => clearInterval(id);
  }, [pending, admitted, watchEnded, load]);

  const act = async (work: () => Promise<unknown>) => {
    setWorking(true);
    setError("");
    try {
      await work();
      await load();
    } catch (err) {
      setError(errText(err));
    } finally {
      setWorking(false);
    }
  };

  // Admitted, the spinner stays while entering is tried.
  let body: ReactNode = <FormSpinner />;
  const req = state?.request;
  if (state && pending) {
    body = (
      <div>
        <Title title={t("已提交，等待「{name}」管理员通过", "Submitted. Waiting for a “{name}” admin to approve", { name })} />
        <p style={{ fontSize: 14, lineHeight: 1.7 }}>
          {t("通过后这里会自动进入。关掉页面也没关系：通过后会发邮件给 {email}，点邮件里的链接或重新登录就能进。", "You’ll be taken in automatically once approved. It’s fine to close this page: we’ll email {email} when you’re approved, and you can open the link or sign in again.", { email })}
        </p>
        {req?.note && <p style={{ fontSize: 13, color: "var(--ink-3)" }}>{t("你的留言：{note}", "Your message: {note}", { note: req.note })}</p>}
        <FormButton kind="ghost" busy={working} onClick={() => void act(() => withdrawJoinRequest(slug))}>{t("撤回申请", "Withdraw request")}</FormButton>
      </div>
    );
  } else if (state && req?.status === "rejected" && state.blocked?.code === "COOLDOWN") {
    const date = req.retry_at ? new Date(req.retry_at).toLocaleDateString(locale) : "";
    body = (
      <div>
        <Title title={t("申请没有通过", "Your request wasn’t approved")} />
        {req.decision_note && <p style={{ fontSize: 13 }}>{t("管理员说明：{note}", "Admin’s note: {note}", { note: req.decision_note })}</p>}
        <p style={{ fontSize: 14 }}>{t("{date} 之后可以再申请；也可以直接请管理员邀请你。", "You can apply again after {date}, or ask an admin to invite you directly.", { date })}</p>
      </div>
    );
  } else if (state?.can_apply) {
    body = (
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (!working) void act(() => submitJoinRequest(slug, note.trim()));
        }}
      >
        <Title title={t("申请加入「{name}」", "Request to join “{name}”", { name })} />
        {req?.status === "expired" && <p style={{ fontSize: 13 }}>{t("上次的申请 30 天没人处理，已过期，可以重新提交。", "Your last request wasn’t handled within 30 days and expired. You can submit again.")}</p>}
        <textarea
          aria-label={t("留言给管理员（选填）", "Message to the admin (optional)")}
          placeholder={t("写上部门或谁让你来的，管理员更快通过", "Mention your team or who sent you. Admins approve faster.")}
          maxLength={200}
          value={note}
          onChange={(e) => setNote(e.target.value)}
          className="onboarding-textarea"
        />
        <FormButton type="submit" busy={working} style={{ width: "100%", marginTop: 8 }}>{t("提交申请", "Submit request")}</FormButton>
      </form>
    );
  } else if (state && !admitted) {
    body = (
      <div>
        <Title title={t("还不是「{name}」的成员", "Not a member of “{name}” yet", { name })} />
        <p style={{ fontSize: 14 }}>
          {state.blocked?.code === "REQUESTS_OFF"
            ? t("你还不是「{slug}」的成员，请让管理员邀请你（发邀请链接或按邮箱邀请）。", "You’re not a member of “{slug}” yet. Ask an admin to invite you (by link or email).", { slug: name })
            : localizeServerMessage(state.blocked?.message ?? "", state.blocked?.code)}
        </p>
      </div>
    );
  }
  return (
    <div>
      <div style={{ fontSize: 13, color: "var(--ink-3)", marginBottom: 12 }}>{sub}</div>
      {org && <OrgHeader org={org} />}
      {body}
      <FormError>{error}</FormError>
      <OtherWorkspaces orgs={orgs} except={slug} onEnter={onEnter} busy={busy} />
    </div>
  );
}

