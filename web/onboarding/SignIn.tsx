// The cloud sign-in screen: e-mail code or workspace address, then the choice of a workspace.
import { useEffect, useState } from "react";
import { t } from "../shell/i18n";
import { type PublicOrg, cloudConfig, cloudLogout, cloudSession, findWorkspaces, publicOrg } from "./cloud";
import { FormButton, FormError, FormInput, LinkButton, OrgHeader, Title, go, useAction } from "./FormAtoms";
import { WorkspacePick } from "./WorkspacePick";
import { PLAUSIBLE_EMAIL, type Refused, VerifyThenName } from "./SignInSteps";

type State = "start" | "address" | "email" | "pick" | "find";

export function useBrandDomain(): string {
  const [domain, setDomain] = useState("…");
  useEffect(() => {
    void cloudConfig().then((c) => c?.brand_domain && setDomain(c.brand_domain));
  }, []);
  return domain;
}

/** What the address field keeps of a typed address or URL: the first label of the host. */
export function addressLabel(text: string): string {
  return text.trim().toLowerCase().replace(/^https?:\/\//, "").split(/[./:]/)[0] ?? "";
}

export { OrgHeader };

export function SignIn({ preset }: { preset?: string }) {
  const [state, setState] = useState<State>(cloudSession() ? "pick" : preset ? "email" : "start");
  const [target, setTarget] = useState<PublicOrg | null>(null);
  const [refused, setRefused] = useState<Refused | null>(null);
  const slug = target?.slug ?? preset;

  useEffect(() => {
    if (!preset) return;
    let live = true;
    publicOrg(preset).then((r) => live && setTarget(r.org), () => undefined);
    return () => {
      live = false;
    };
  }, [preset]);

  const switchAccount = () => void cloudLogout().then(() => setState("start"));
  const footer = (
    <div style={{ marginTop: 24, display: "flex", justifyContent: "space-between", fontSize: 13 }}>
      <LinkButton onClick={() => setState("find")}>{t("找不到你的企业空间？", "Can’t find your workspace?")}</LinkButton>
      <LinkButton onClick={() => go("#/create")}>{t("创建企业空间", "Create a workspace")}</LinkButton>
    </div>
  );

  if (state === "pick") {
    const back = (r: Refused) => (setRefused(r), setState(slug ? "email" : "start"));
    return <WorkspacePick target={slug} onSwitch={switchAccount} onRefused={back} />;
  }
  if (state === "find") return <Find onBack={() => setState("start")} />;
  if (state === "address") {
    return (
      <>
        <Address onFound={(org) => (setTarget(org), setState(cloudSession() ? "pick" : "email"))} onBack={() => setState("start")} />
        {footer}
      </>
    );
  }
  if (state === "email") {
    return (
      <>
        {target && <OrgHeader org={target} />}
        <VerifyThenName
          title={target ? t("登录 {name}", "Sign in to {name}", { name: target.name }) : t("登录", "Sign in")}
          sub={t("用你在该空间的工作邮箱登录。", "Sign in with the work email you use in this workspace.")}
          allowContinue={false}
          refused={refused}
          onDone={() => setState("pick")}
        />
        {footer}
      </>
    );
  }
  return (
    <>
      <VerifyThenName
        title={t("登录", "Sign in")}
        sub={t("输入工作邮箱，我们会列出你所在的企业空间。", "Enter your work email and we’ll list the workspaces you belong to.")}
        allowContinue={false}
        refused={refused}
        onDone={() => setState("pick")}
      />
      <div style={{ textAlign: "center", color: "var(--ink-3)", fontSize: 12, margin: "16px 0 8px" }}>{t("或", "or")}</div>
      <FormButton kind="ghost" style={{ width: "100%" }} onClick={() => setState("address")}>
        {t("输入企业空间地址", "Enter workspace address")}
      </FormButton>
      {footer}
    </>
  );
}

function Address({ onFound, onBack }: { onFound: (org: PublicOrg) => void; onBack: () => void }) {
  const [text, setText] = useState("");
  const { busy, error, run } = useAction();
  const domain = useBrandDomain();
  const label = addressLabel(text);
  const submit = () => run(async () => onFound((await publicOrg(label)).org));
  return (
    <form
      onSubmit={(e) => {
        e.preventDefault();
        if (label.length >= 3 && !busy) void submit();
      }}
    >
      <LinkButton onClick={onBack}>← {t("用邮箱查找", "Find by email")}</LinkButton>
      <Title title={t("输入企业空间地址", "Enter workspace address")} sub={t("地址一般是公司英文名，可以问问管理员。", "Usually your company’s name in English. Ask your admin if unsure.")} />
      <div style={{ display: "flex", alignItems: "center", gap: 6 }}>
        <FormInput autoFocus aria-label={t("空间地址", "Workspace address")} value={text} onChange={(e) => setText(e.target.value)} />
        <span style={{ color: "var(--ink-3)", whiteSpace: "nowrap" }}>.{domain}</span>
      </div>
      <FormError>{error}</FormError>
      <FormButton type="submit" style={{ width: "100%" }} busy={busy} disabled={label.length < 3}>
        {t("继续", "Continue")}
      </FormButton>
    </form>
  );
}

function Find({ onBack }: { onBack: () => void }) {
  const [email, setEmail] = useState("");
  const [sent, setSent] = useState(false);
  const { busy, error, run } = useAction();
  if (sent) {
    return (
      <div>
        <Title title={t("查收邮件", "Check your email")} sub={t("如果 {email} 加入过企业空间，我们已把空间列表发到这个邮箱。", "If {email} belongs to any workspaces, we’ve sent the list to that address.", { email: email.trim() })} />
        <FormButton kind="ghost" onClick={onBack}>{t("返回登录", "Back to sign in")}</FormButton>
      </div>
    );
  }
  const submit = () =>
    run(async () => {
      await findWorkspaces(email.trim());
      setSent(true);
    });
  return (
    <form
      onSubmit={(e) => {
        e.preventDefault();
        if (PLAUSIBLE_EMAIL.test(email.trim()) && !busy) void submit();
      }}
    >
      <LinkButton onClick={onBack}>← {t("返回", "Back")}</LinkButton>
      <Title title={t("找回企业空间", "Find your workspaces")} sub={t("输入邮箱，我们会把你加入的所有企业空间发给你。", "Enter your email and we’ll send you every workspace you’ve joined.")} />
      <FormInput type="email" autoFocus aria-label={t("工作邮箱", "Work email")} value={email} onChange={(e) => setEmail(e.target.value)} />
      <FormError>{error}</FormError>
      <FormButton type="submit" busy={busy} disabled={!PLAUSIBLE_EMAIL.test(email.trim())} style={{ width: "100%" }}>
        {t("发送", "Send")}
      </FormButton>
    </form>
  );
}
