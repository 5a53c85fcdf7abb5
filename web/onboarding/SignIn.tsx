// The cloud sign-in screen: e-mail code or workspace address, then the choice of a workspace.
import { useEffect, useState } from "react";
import { t } from "../shell/i18n";
import {
  type CloudOrg,
  type MeReply,
  type PublicOrg,
  cloudConfig,
  cloudLogout,
  cloudSession,
  enterOrg,
  findWorkspaces,
  joinOrg,
  me,
  publicOrg,
  setCloudSession,
} from "./cloud";
import { FormButton, FormError, FormInput, FormSpinner, LinkButton, OrgLogo, Title, errText, go, useAction } from "./FormAtoms";
import { JoinRequest } from "./JoinWorkspace";
import { PLAUSIBLE_EMAIL, VerifyThenName } from "./SignInSteps";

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

export function OrgHeader({ org }: { org: PublicOrg }) {
  return (
    <div style={{ display: "flex", gap: 12, alignItems: "center", marginBottom: 16 }}>
      <OrgLogo org={org} />
      <div>
        <div style={{ fontWeight: 600 }}>{org.name}</div>
        {org.host && <div style={{ color: "var(--ink-3)", fontSize: 12 }}>{org.host}</div>}
      </div>
    </div>
  );
}

export function SignIn({ preset }: { preset?: string }) {
  const [state, setState] = useState<State>(cloudSession() ? "pick" : preset ? "email" : "start");
  const [target, setTarget] = useState<PublicOrg | null>(null);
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

  if (state === "pick") return <Pick target={slug} onSwitch={switchAccount} />;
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

const ROLE: Record<string, () => string> = { owner: () => t("创建者", "Owner"), admin: () => t("管理员", "Admin") };

function orgAction(org: CloudOrg): string {
  if (org.member_status !== "active") return t("已停用", "Deactivated");
  switch (org.status) {
    case "active":
      return t("进入", "Open");
    case "provisioning":
      return t("开通中", "Setting up");
    case "pending_review":
      return t("审核中", "In review");
    case "rejected":
      return t("未通过", "Not approved");
    default:
      return t("不可用", "Unavailable");
  }
}

function Row({ org, hint, action, disabled, busy, onClick }: { org: PublicOrg; hint?: string; action: string; disabled: boolean; busy: boolean; onClick?: () => void }) {
  return (
    <button
      type="button"
      data-org={org.slug}
      disabled={disabled || !onClick}
      onClick={onClick}
      style={{ display: "flex", alignItems: "center", gap: 12, width: "100%", padding: "10px 12px", border: "1px solid var(--line)", borderRadius: 10, background: "var(--surface)", color: "var(--ink)", font: "inherit", textAlign: "left", cursor: disabled || !onClick ? "default" : "pointer", marginBottom: 8 }}
    >
      <OrgLogo org={org} />
      <span style={{ flex: 1, minWidth: 0 }}>
        <span style={{ display: "block", fontWeight: 600 }}>{org.name}</span>
        <span style={{ display: "block", color: "var(--ink-3)", fontSize: 12 }}>{hint}</span>
      </span>
      <span style={{ color: disabled || !onClick ? "var(--ink-3)" : "var(--brand)", fontSize: 13 }}>{busy ? <FormSpinner /> : action}</span>
    </button>
  );
}

/** The user's active workspaces, each with an "Open" action. */
export function OtherWorkspaces({ orgs, except, onEnter, busy }: { orgs: CloudOrg[]; except?: string; onEnter: (slug: string) => void; busy: string | null }) {
  const list = orgs.filter((o) => o.slug !== except && o.status === "active" && o.member_status === "active");
  if (!list.length) return null;
  return (
    <div style={{ marginTop: 24 }}>
      <div style={{ fontSize: 13, color: "var(--ink-3)", marginBottom: 8 }}>{t("你的其他企业空间", "Your other workspaces")}</div>
      {list.map((o) => (
        <Row key={o.slug} org={o} hint={o.host} action={t("进入", "Open")} disabled={busy !== null} busy={busy === o.slug} onClick={() => onEnter(o.slug)} />
      ))}
    </div>
  );
}

function Pick({ target, onSwitch }: { target?: string; onSwitch: () => void }) {
  const [data, setData] = useState<MeReply | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState("");
  const [asked, setAsked] = useState<string | null>(null);

  const enter = async (slug: string, join = false) => {
    setBusy(slug);
    setError("");
    try {
      if (join) await joinOrg(slug);
      await enterOrg(slug);
    } catch (err) {
      setError(errText(err));
      setBusy(null);
    }
  };

  useEffect(() => {
    let live = true;
    me().then(
      (r) => {
        if (!live) return;
        const session = cloudSession();
        if (session && !session.user.email) void setCloudSession({ ...session, user: r.user });
        setData(r);
        if (!target) return;
        const own = r.orgs.find((o) => o.slug === target);
        if (own?.member_status === "active" && own.status === "active") void enter(target);
        else if (!own && r.joinable.some((o) => o.slug === target)) void enter(target, true);
        else if (!own) setAsked(target);
      },
      (err: unknown) => live && setError(errText(err)),
    );
    return () => {
      live = false;
    };
  }, [target]);

  if (!data) return error ? <FormError>{error}</FormError> : <FormSpinner />;
  const email = data.user?.email ?? cloudSession()?.user.email ?? "";
  const sub = (
    <>
      {t("当前账户：{email}", "Signed in as {email}", { email })} · <LinkButton onClick={onSwitch}>{t("换一个", "Switch")}</LinkButton>
    </>
  );
  if (asked) return <JoinRequest slug={asked} email={email} sub={sub} orgs={data.orgs} onEnter={(s) => void enter(s)} busy={busy} />;

  const off = busy !== null;
  const active = data.orgs.some((o) => o.member_status === "active");
  const invited = data.joinable.some((o) => o.via === "email_invite");
  const none = !data.orgs.length && !data.requested.length && !data.joinable.length;
  const role = (o: CloudOrg) => (o.role && ROLE[o.role] ? " · " + ROLE[o.role]!() : "");
  return (
    <div>
      <Title title={active ? t("选择企业空间", "Choose a workspace") : t("还没有加入任何企业空间", "You haven’t joined any workspace yet")} sub={sub} />
      {data.orgs.map((o) => (
        <Row key={o.slug} org={o} hint={o.host + role(o)} action={orgAction(o)} disabled={off} busy={busy === o.slug} onClick={o.member_status === "active" && o.status === "active" ? () => void enter(o.slug) : undefined} />
      ))}
      {data.requested.map((o) => (
        <Row key={o.slug} org={o} hint={t("等管理员通过", "Waiting for an admin")} action={t("申请中", "Requested")} disabled={off} busy={false} onClick={() => go("#/o/" + encodeURIComponent(o.slug))} />
      ))}
      {data.joinable.length > 0 && (
        <div style={{ fontSize: 13, color: "var(--ink-3)", margin: "16px 0 8px" }}>{invited ? t("邀请你加入的", "Invited to join") : t("你可以加入的", "You can join")}</div>
      )}
      {data.joinable.map((o) => (
        <Row key={o.slug} org={o} hint={o.via === "domain" ? t("同邮箱域名可直接加入", "Open to your email domain") : t("已邀请你", "You’re invited")} action={t("加入", "Join")} disabled={off} busy={busy === o.slug} onClick={() => void enter(o.slug, true)} />
      ))}
      {none && <FormButton onClick={() => go("#/create")}>{t("创建企业空间", "Create a workspace")}</FormButton>}
      <FormError>{error}</FormError>
    </div>
  );
}
