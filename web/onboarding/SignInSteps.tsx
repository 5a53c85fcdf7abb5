// The e-mail code step and the name step, shared by sign-in, workspace creation and invitations.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { isDesktopHost } from "../shell/platform";
import { hostBridge, invoke } from "../shell/hostBridge";
import { routeSnapshot } from "../shell/route";
import { t, tx } from "../shell/i18n";
import { type CloudUser, cloudConfig, cloudSession, oauthStart, randomSecret, sendCode, setCloudSession, updateMyName, verifyCode } from "./cloud";
import { FormButton, FormError, FormInput, LinkButton, Title, errText, useAction } from "./FormAtoms";
import "./onboarding.css";

export const PLAUSIBLE_EMAIL = /^\S+@\S+\.\S+$/;
const RESEND_S = 60;

function useProviders(): string[] {
  const [providers, setProviders] = useState<string[]>([]);
  useEffect(() => {
    let live = true;
    void cloudConfig().then((c) => live && setProviders(c?.providers ?? []));
    return () => {
      live = false;
    };
  }, []);
  return providers;
}

// Inside the desktop host the provider's pages open in the system browser; the host listens on a
// loopback port for the one return that carries this sign-in's own random state, and hands the
// code back here, where the verifier stayed.
async function startOAuth(provider: string): Promise<void> {
  const route = routeSnapshot() || "#/";
  if (isDesktopHost) {
    const state = randomSecret();
    const { port } = await invoke<{ port: number }>("oauth_listen", { state });
    const { redirect } = await oauthStart(provider, route, { port, state });
    await invoke("open_external", { url: redirect });
    return;
  }
  const { redirect } = await oauthStart(provider, route);
  location.assign(redirect);
}

/** The desktop host's OAuth return becomes the same route a browser comes back on. */
export function listenForOAuthReturn(): () => void {
  const host = hostBridge();
  if (!host) return () => undefined;
  let stop: (() => void) | null = null;
  let gone = false;
  void host
    .listen("oauth-return", (payload) => {
      const p = payload as { code?: string; return?: string } | null;
      if (!p?.code) return;
      location.hash = "#/auth/done/" + encodeURIComponent(p.code) + (p.return ? "/" + encodeURIComponent(p.return) : "");
    })
    .then((off) => (gone ? off() : (stop = off)));
  return () => {
    gone = true;
    stop?.();
  };
}

export interface EmailStepProps {
  title: ReactNode;
  sub: ReactNode;
  allowContinue: boolean;
  onDone: (user: CloudUser, isNew: boolean) => void;
  /** Back here after the cloud refused the session: the address to fill in and why. */
  refused?: Refused | null;
}

export interface Refused {
  email: string;
  reason: string;
}

export function EmailCodeStep({ title, sub, allowContinue, onDone, refused }: EmailStepProps) {
  const existing = cloudSession();
  const [state, setState] = useState<"continue" | "email" | "code">(existing && allowContinue ? "continue" : "email");
  const [email, setEmail] = useState(refused?.email ?? "");
  const [code, setCode] = useState("");
  const [devCode, setDevCode] = useState<string | null>(null);
  const { busy, error, setError, run } = useAction();
  useEffect(() => {
    if (refused?.reason) setError(refused.reason);
  }, [refused, setError]);
  const [left, setLeft] = useState(0);
  const providers = useProviders();
  const codeRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (left <= 0) return;
    const id = setTimeout(() => setLeft((n) => n - 1), 1000);
    return () => clearTimeout(id);
  }, [left]);

  const send = () =>
    run(async () => {
      const r = await sendCode(email.trim());
      setDevCode(r.dev_code ?? null);
      setState("code");
      setLeft(RESEND_S);
    });

  // A refused code is cleared so that the next one can be typed.
  const verify = (digits: string) =>
    run(
      async () => {
        const r = await verifyCode(email.trim(), digits);
        onDone(r.user, r.is_new);
      },
      () => {
        setCode("");
        codeRef.current?.focus();
      },
    );

  const [inBrowser, setInBrowser] = useState(false);
  const oauth = (provider: string) => {
    setError("");
    startOAuth(provider).then(
      () => setInBrowser(isDesktopHost),
      (err: unknown) => setError(errText(err)),
    );
  };

  if (state === "continue" && existing) {
    return (
      <div>
        <Title title={title} sub={sub} />
        <FormButton style={{ width: "100%" }} onClick={() => onDone(existing.user, false)}>
          {t("以 {email} 继续", "Continue as {email}", { email: existing.user.email })}
        </FormButton>
        <div style={{ marginTop: 12, textAlign: "center" }}>
          <LinkButton onClick={() => void setCloudSession(null).then(() => setState("email"))}>{t("使用其他邮箱", "Use a different email")}</LinkButton>
        </div>
      </div>
    );
  }

  if (state === "code") {
    return (
      <div>
        <LinkButton onClick={() => setState("email")}>← {t("改邮箱", "Change email")}</LinkButton>
        <Title title={t("查收验证码", "Check your email")} sub={tx("我们向 {email} 发送了 6 位验证码，10 分钟内有效。", "We sent a 6-digit code to {email}. It’s valid for 10 minutes.", { email: <b key="e">{email.trim()}</b> })} />
        {devCode && (
          <div style={{ fontSize: 13, marginBottom: 8 }}>
            {t("测试环境未接发信服务，验证码：", "Test environment without email delivery. Code: ")}
            <b data-dev-code>{devCode}</b>
          </div>
        )}
        <FormInput
          ref={codeRef}
          autoFocus
          inputMode="numeric"
          autoComplete="one-time-code"
          aria-label={t("验证码", "Verification code")}
          placeholder={t("验证码", "Verification code")}
          value={code}
          disabled={busy}
          style={{ fontSize: 20, letterSpacing: 6, textAlign: "center" }}
          onChange={(e) => {
            const digits = e.target.value.replace(/\D/g, "").slice(0, 6);
            setCode(digits);
            if (digits.length === 6) void verify(digits);
          }}
        />
        <FormError>{error}</FormError>
        <div style={{ fontSize: 13, color: "var(--ink-3)", display: "flex", justifyContent: "space-between", gap: 8 }}>
          <span>{busy ? t("验证中", "Verifying") : null}</span>
          {left > 0 ? (
            <span>{t("{n} 秒后可重新发送", "Resend in {n}s", { n: left })}</span>
          ) : (
            <LinkButton onClick={() => void send()}>{t("重新发送", "Resend code")}</LinkButton>
          )}
        </div>
        <div className="email-code-step-hint">{t("收不到？看看垃圾邮件箱，或确认邮箱拼写。", "Didn’t get it? Check your spam folder, or make sure the address is spelled correctly.")}</div>
      </div>
    );
  }

  return (
    <form
      onSubmit={(e) => {
        e.preventDefault();
        if (PLAUSIBLE_EMAIL.test(email.trim()) && !busy) void send();
      }}
    >
      <Title title={title} sub={sub} />
      <FormInput
        type="email"
        autoFocus
        aria-label={t("工作邮箱", "Work email")}
        placeholder="name@company.com"
        value={email}
        onChange={(e) => setEmail(e.target.value)}
      />
      <FormError>{error}</FormError>
      <FormButton type="submit" style={{ width: "100%" }} busy={busy} disabled={!PLAUSIBLE_EMAIL.test(email.trim())}>
        {t("继续", "Continue")}
      </FormButton>
      {(providers.includes("google") || providers.includes("microsoft")) && (
        <>
          <div style={{ textAlign: "center", color: "var(--ink-3)", fontSize: 12, margin: "14px 0" }}>{t("或", "or")}</div>
          <div style={{ display: "grid", gap: 8 }}>
            {providers.includes("google") && <FormButton kind="ghost" onClick={() => oauth("google")}>{t("使用 Google 账号", "Continue with Google")}</FormButton>}
            {providers.includes("microsoft") && <FormButton kind="ghost" onClick={() => oauth("microsoft")}>{t("使用 Microsoft 账号", "Continue with Microsoft")}</FormButton>}
          </div>
          {inBrowser && <div role="status" className="email-code-step-status">{t("已在浏览器中打开登录页面，完成后会自动回到这里", "The sign-in page opened in your browser. You’ll come back here once you’re done")}</div>}
        </>
      )}
      <div style={{ fontSize: 12, color: "var(--ink-3)", marginTop: 16, lineHeight: 1.6 }}>
        {t("继续即表示同意《服务条款》和《隐私政策》。新邮箱会自动创建账户，无需密码。", "By continuing you agree to the Terms of Service and Privacy Policy. A new email creates an account automatically — no password needed.")}
      </div>
    </form>
  );
}

export function NameStep({ onDone }: { onDone: (user: CloudUser) => void }) {
  const [name, setName] = useState("");
  const { busy, error, run } = useAction();
  const submit = () => run(async () => onDone(await updateMyName(name.trim())));
  return (
    <form
      onSubmit={(e) => {
        e.preventDefault();
        if (name.trim() && !busy) void submit();
      }}
    >
      <Title title={t("你叫什么名字？", "What’s your name?")} sub={t("同事在消息和通讯录里看到的名字，之后可以改。", "This is the name colleagues see in messages and the directory. You can change it later.")} />
      <FormInput autoFocus aria-label={t("名字", "Name")} placeholder={t("例如：张伟", "e.g. Alex Chen")} maxLength={40} value={name} onChange={(e) => setName(e.target.value)} />
      <FormError>{error}</FormError>
      <FormButton type="submit" style={{ width: "100%" }} busy={busy} disabled={!name.trim()}>
        {t("继续", "Continue")}
      </FormButton>
    </form>
  );
}

/** The e-mail code step, followed by the name step when the account has no name yet. */
export function VerifyThenName(props: EmailStepProps) {
  const [named, setNamed] = useState<{ isNew: boolean } | null>(null);
  if (named) return <NameStep onDone={(user) => props.onDone(user, named.isNew)} />;
  return <EmailCodeStep {...props} onDone={(user, isNew) => (user.name ? props.onDone(user, isNew) : setNamed({ isNew }))} />;
}


