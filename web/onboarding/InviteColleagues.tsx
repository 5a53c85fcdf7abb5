// The last step of a new workspace: its invite link and e-mail invitations, then entering it.
import { useEffect, useState } from "react";
import { t } from "../shell/i18n";
import { type CloudOrg, createInviteLink, enterOrg, inviteEmails, parseEmails } from "./cloud";
import { FormButton, FormError, FormInput, Title, copyText, errText } from "./FormAtoms";
import "./onboarding.css";

export function InviteColleagues({ org }: { org: CloudOrg }) {
  const [link, setLink] = useState("");
  const [copied, setCopied] = useState(false);
  const [text, setText] = useState("");
  const [sent, setSent] = useState<number | null>(null);
  const [invited, setInvited] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const [entering, setEntering] = useState(false);
  const [error, setError] = useState("");
  const found = parseEmails(text);

  useEffect(() => {
    createInviteLink(org.slug, { expires_in_days: 7, max_uses: null }).then((r) => setLink(r.url), (err: unknown) => setError(errText(err)));
  }, [org.slug]);

  const send = async () => {
    setBusy(true);
    setError("");
    try {
      const r = await inviteEmails(org.slug, found);
      const ok = r.results.filter((x) => x.status === "sent").map((x) => x.email);
      setInvited((list) => [...list, ...ok.filter((e) => !list.includes(e))]);
      setSent(ok.length);
      setText("");
    } catch (err) {
      setError(errText(err));
    } finally {
      setBusy(false);
    }
  };
  const enter = async () => {
    setEntering(true);
    setError("");
    try {
      await enterOrg(org.slug);
    } catch (err) {
      setError(errText(err));
      setEntering(false);
    }
  };

  return (
    <div>
      <Title title={t("邀请同事加入", "Invite your colleagues")} sub={t("「{name}」已经开好了。拉上同事一起用，也可以之后在 我 → 组织管理 里邀请。", "“{name}” is ready. Bring your colleagues in now, or invite them later from Me → Organization.", { name: org.name })} />
      <label style={{ fontSize: 13 }}>{t("邀请链接（7 天内有效）", "Invite link (valid for 7 days)")}</label>
      <div style={{ display: "flex", gap: 8 }}>
        <FormInput readOnly aria-label={t("邀请链接（7 天内有效）", "Invite link (valid for 7 days)")} value={link || t("生成中…", "Generating…")} />
        <FormButton kind="ghost" disabled={!link} onClick={() => void copyText(link).then(() => (setCopied(true), setTimeout(() => setCopied(false), 1800)))}>
          {copied ? t("已复制", "Copied") : t("复制", "Copy")}
        </FormButton>
      </div>
      <div style={{ fontSize: 13, margin: "20px 0 6px" }}>{t("或者发邮件邀请", "Or invite by email")}</div>
      <textarea
        aria-label={t("或者发邮件邀请", "Or invite by email")}
        placeholder={t("同事的邮箱，多个用逗号或换行分隔", "Colleagues’ emails, separated by commas or new lines") + "\nli@company.com, wang@company.com"}
        value={text}
        onChange={(e) => (setText(e.target.value), setSent(null))}
        className="onboarding-textarea" style={{ minHeight: 90 }}
      />
      <div style={{ display: "flex", justifyContent: "space-between", alignItems: "center", marginTop: 6 }}>
        <span style={{ fontSize: 12, color: "var(--ink-3)" }} data-email-count>
          {sent !== null ? t("已发送 {n} 封邀请", "{n} invite(s) sent", { n: sent }) : t("识别到 {n} 个邮箱", "{n} email(s) found", { n: found.length })}
        </span>
        <FormButton busy={busy} disabled={!found.length} onClick={() => void send()}>{t("发送邀请", "Send invites")}</FormButton>
      </div>
      {invited.length > 0 && <div className="invite-colleagues-done">✓ {t("已邀请：{list}", "Invited: {list}", { list: invited.join(t("、", ", ")) })}</div>}
      <FormError>{error}</FormError>
      <div style={{ display: "flex", gap: 8, marginTop: 12 }}>
        <FormButton busy={entering} onClick={() => void enter()}>{t("进入 {name}", "Open {name}", { name: org.name })}</FormButton>
        {!invited.length && <FormButton kind="ghost" disabled={entering} onClick={() => void enter()}>{t("跳过，以后再邀请", "Skip, invite later")}</FormButton>}
      </div>
    </div>
  );
}
