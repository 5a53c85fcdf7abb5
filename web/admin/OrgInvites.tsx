// The invitations tab: a link with its validity, uses and role; invitations by e-mail; the active list.
import { useState } from "react";
import { parseEmails } from "../onboarding/cloud";
import { copyText, FormButton, FormInput } from "../onboarding/FormAtoms";
import { t } from "../shell/i18n";
import { useLatest } from "../shell/useLatest";
import { LoadedList } from "./ListFailure";
import { Button, errorText, fieldStyle, Tag, useFlash } from "../shell/ui";
import { dayText, type EmailInviteResult, type OrgApi } from "./orgAdminApi";
import { errorLine, hint, sectionTitle } from "./orgAdminStyles";
import "./admin.css";

const VALIDITY: Array<[number | null, () => string]> = [
  [1, () => t("1 天内有效", "Valid for 1 day")],
  [7, () => t("7 天内有效", "Valid for 7 days")],
  [30, () => t("30 天内有效", "Valid for 30 days")],
  [null, () => t("永久有效", "Never expires")],
];
const USES: Array<[number | null, () => string]> = [
  [null, () => t("不限次数", "Unlimited uses")],
  [1, () => t("仅 1 次", "1 use")],
  [10, () => t("10 次", "10 uses")],
  [50, () => t("50 次", "50 uses")],
];

const select = { ...fieldStyle, width: "auto" };

function Choice<T extends number | null | string>({ label, value, options, onChange, disabled }: { label: string; value: T; options: Array<[T, () => string]>; onChange: (v: T) => void; disabled?: boolean }) {
  const index = options.findIndex(([v]) => v === value);
  return (
    <select aria-label={label} value={index} disabled={disabled} onChange={(e) => onChange(options[Number(e.target.value)]![0])} style={select}>
      {options.map(([, text], i) => <option key={i} value={i}>{text()}</option>)}
    </select>
  );
}

function CopyButton({ text, label = t("复制", "Copy") }: { text: string; label?: string }) {
  const [copied, flash] = useFlash(2000);
  return <Button size="sm" onClick={() => void copyText(text).then(() => flash(t("已复制", "Copied")))}>{copied || label}</Button>;
}

export function OrgInvites({ calls }: { calls: OrgApi }) {
  const invites = useLatest(() => calls.invites().then((r) => r.invites), [calls]);
  const [error, setError] = useState("");
  const [days, setDays] = useState<number | null>(7);
  const [uses, setUses] = useState<number | null>(null);
  const [role, setRole] = useState<"member" | "admin">("member");
  const [link, setLink] = useState("");
  const [creating, setCreating] = useState(false);
  const [copied, flash] = useFlash(2000);
  const [emailText, setEmailText] = useState("");
  const [emailRole, setEmailRole] = useState<"member" | "admin">("member");
  const [sending, setSending] = useState(false);
  const [results, setResults] = useState<EmailInviteResult[] | null>(null);
  const found = parseEmails(emailText);

  const load = () => void invites.reload();

  // An administrator link must not travel: the form holds it to one use and a week at most.
  const adminLink = role === "admin";
  const chosenDays = adminLink && (days === null || days > 7) ? 7 : days;
  const chosenUses = adminLink ? 1 : uses;

  const create = async () => {
    setCreating(true);
    setError("");
    try {
      const { url } = await calls.createLink(chosenDays, chosenUses, role);
      setLink(url);
      await copyText(url);
      flash(t("已复制", "Copied"));
      load();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setCreating(false);
    }
  };

  const send = async () => {
    setSending(true);
    setError("");
    try {
      const r = await calls.inviteEmails(found, emailRole);
      setResults(r.results);
      setEmailText("");
      load();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setSending(false);
    }
  };

  const count = (status: string) => results?.filter((x) => x.status === status).length ?? 0;
  const summary = results && [
    count("sent") > 0 && t("已发送 {n} 封邀请", "{n} invite(s) sent", { n: count("sent") }),
    count("link") > 0 && t("{n} 封邮件没发出（发信服务未开通），请把下面的专属链接发给对方", "{n} email(s) weren’t sent (email service not set up); send them the personal links below", { n: count("link") }),
    count("already_member") > 0 && t("{n} 人已是成员", "{n} already members", { n: count("already_member") }),
  ].filter(Boolean).join(t("，", "; "));

  const roleOptions: Array<["member" | "admin", () => string]> = [
    ["member", () => t("加入后为成员", "Join as member")],
    ["admin", () => t("加入后为管理员", "Join as admin")],
  ];

  return (
    <div data-invites>
      {error && <div role="alert" style={errorLine}>{error}</div>}
      <div style={{ ...sectionTitle, marginTop: 0 }}>{t("邀请链接", "Invite link")}</div>
      <div style={hint}>{t("任何拿到链接的人都能加入，发到可信的群或私聊里。可随时撤销。", "Anyone with the link can join; share it in trusted groups or direct chats. You can revoke it anytime.")}</div>
      <div style={{ display: "flex", flexWrap: "wrap", gap: 8, margin: "8px 0" }}>
        <Choice label={t("有效期", "Validity")} value={chosenDays} options={adminLink ? VALIDITY.filter(([d]) => d !== null && d <= 7) : VALIDITY} onChange={setDays} />
        <Choice label={t("使用次数", "Uses")} value={chosenUses} options={adminLink ? USES.filter(([u]) => u === 1) : USES} onChange={setUses} disabled={adminLink} />
        <Choice label={t("角色", "Role")} value={role} options={roleOptions} onChange={setRole} />
        <FormButton busy={creating} onClick={() => void create()} style={{ height: 36 }}>{t("生成并复制", "Create and copy")}</FormButton>
      </div>
      {link && (
        <div style={{ display: "flex", gap: 8, alignItems: "center" }}>
          <FormInput readOnly aria-label={t("邀请链接", "Invite link")} value={link} style={{ height: 36 }} />
          <Button size="sm" onClick={() => void copyText(link).then(() => flash(t("已复制", "Copied")))}>{copied || t("复制", "Copy")}</Button>
        </div>
      )}

      <div style={sectionTitle}>{t("按邮箱邀请", "Invite by email")}</div>
      <div style={hint}>{t("邀请只能由该邮箱本人接受，7 天内有效。", "Only the person with that email can accept; valid for 7 days.")}</div>
      <textarea aria-label={t("按邮箱邀请", "Invite by email")} rows={3} value={emailText} onChange={(e) => setEmailText(e.target.value)}
        placeholder="zhang.san@company.com, li.si@company.com" className="org-invites-field" style={{ ...fieldStyle, height: "auto", padding: 8, boxSizing: "border-box" }} />
      <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
        <span style={{ ...hint, flex: 1 }}>{t("识别到 {n} 个邮箱", "{n} email(s) found", { n: found.length })}</span>
        <Choice label={t("角色", "Role")} value={emailRole} options={roleOptions} onChange={setEmailRole} />
        <FormButton busy={sending} disabled={!found.length} onClick={() => void send()} style={{ height: 36 }}>{t("发送邀请", "Send invites")}</FormButton>
      </div>
      {summary && <div data-invite-summary style={{ fontSize: 13, margin: "8px 0" }}>{summary}</div>}
      {results?.filter((x) => x.status === "link" && x.url).map((x) => (
        <div key={x.email} data-personal-link={x.email} style={{ display: "flex", alignItems: "center", gap: 8, fontSize: 13, padding: "4px 0" }}>
          <span style={{ flex: 1 }}>{x.email}</span>
          <CopyButton text={x.url!} label={t("复制专属链接", "Copy personal link")} />
        </div>
      ))}

      <div style={sectionTitle}>{t("有效的邀请", "Active invites")}</div>
      <LoadedList list={invites}>
        {(list) => (list.length === 0 ? <div style={hint}>{t("暂无", "None")}</div> : list.map((inv) => (
            <div key={inv.id} data-invite={inv.id} className="org-invites-invite">
              <Tag tone={inv.kind === "link" ? "blue" : "gray"}>{inv.kind === "link" ? t("链接", "Link") : t("邮箱", "Email")}</Tag>
              <div style={{ flex: 1, minWidth: 0 }}>
                <div>
                  {inv.kind === "email" ? inv.email : t("已使用 {n} 次", "Used {n} times", { n: inv.uses }) + (inv.max_uses !== null ? ` / ${inv.max_uses}` : "")}
                  {inv.role === "admin" && ` · ${t("管理员", "Admin")}`}
                </div>
                <div style={hint}>
                  {t("{name} 创建于 {date}", "Created by {name} on {date}", { name: inv.by, date: dayText(inv.created_at) })}
                  {" · "}
                  {inv.expired ? t("已过期", "Expired") : inv.expires_at ? t("{date} 到期", "Expires {date}", { date: dayText(inv.expires_at) }) : t("永久有效", "Never expires")}
                </div>
              </div>
              <Button size="sm" onClick={() => void calls.revoke(inv.id).then(load, (err: unknown) => setError(errorText(err)))}>{t("撤销｜收回", "Revoke")}</Button>
            </div>
        )))}
      </LoadedList>
    </div>
  );
}
