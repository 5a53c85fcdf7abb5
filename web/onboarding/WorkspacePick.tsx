// Choosing a workspace after the cloud sign-in: open, join, or ask to join the one asked for.
import { useEffect, useState } from "react";
import { t } from "../shell/i18n";
import { type CloudOrg, type MeReply, cloudSession, enterOrg, joinOrg, me, sessionRefused, setCloudSession } from "./cloud";
import { FormButton, FormError, FormSpinner, LinkButton, Title, errText, go } from "./FormAtoms";
import { JoinRequest } from "./JoinWorkspace";
import type { Refused } from "./SignInSteps";
import { OtherWorkspaces, orgAction, ROLE, Row } from "./WorkspaceRows";

export { OtherWorkspaces };

export function WorkspacePick({ target, onSwitch, onRefused }: { target?: string; onSwitch: () => void; onRefused: (refused: Refused) => void }) {
  const [data, setData] = useState<MeReply | null>(null);
  // Read now: a refused session is cleared before its error arrives here.
  const [known] = useState(() => cloudSession()?.user.email ?? "");
  const fail = (err: unknown) => {
    if (sessionRefused(err)) onRefused({ email: data?.user?.email || known, reason: errText(err) });
    else setError(errText(err));
  };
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
      setBusy(null);
      fail(err);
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
      (err: unknown) => live && fail(err),
    );
    return () => {
      live = false;
    };
  // eslint-disable-next-line react-hooks/exhaustive-deps -- read once per target workspace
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
