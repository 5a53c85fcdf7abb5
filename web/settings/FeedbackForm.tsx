// The feedback form of the about page; it posts to the cloud service with the version and platform.
import { useState } from "react";
import { currentSession } from "../core/index";
import { api, cloudSession } from "../onboarding/cloud";
import { t } from "../shell/i18n";
import { clientPlatform } from "../shell/platform";
import { SettingsSection } from "../shell/settingsKit";
import { Button, errorText, fieldStyle } from "../shell/ui";
import { routeWithoutQuery, shortVersion } from "./summaries";

export const FEEDBACK_MAX = 4000;

export interface FeedbackRecord {
  text: string;
  email?: string;
  version: string;
  route: string;
  platform: string;
  org?: string;
  ua: string;
}

export function feedbackRecord(text: string, email: string, version: string, signedIn: boolean): FeedbackRecord {
  const record: FeedbackRecord = { text, version: shortVersion(version), route: routeWithoutQuery(location.hash), platform: clientPlatform, ua: navigator.userAgent };
  if (!signedIn && email.trim()) record.email = email.trim();
  const org = currentSession()?.org?.slug;
  if (org) record.org = org;
  return record;
}

export function FeedbackForm({ version, onSent }: { version: string; onSent: () => void }) {
  const [text, setText] = useState("");
  const [email, setEmail] = useState("");
  const [error, setError] = useState("");
  const [sending, setSending] = useState(false);
  const signedIn = cloudSession() !== null;
  const short = text.trim().length < 2;

  const send = async () => {
    setSending(true);
    setError("");
    try {
      await api("POST", "/feedback", feedbackRecord(text, email, version, signedIn));
      setText("");
      onSent();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setSending(false);
    }
  };

  return (
    <SettingsSection title={t("反馈问题", "Send feedback")}>
      <div style={{ padding: 16, display: "flex", flexDirection: "column", gap: 10 }}>
        <textarea
          aria-label={t("反馈问题", "Send feedback")}
          rows={4}
          maxLength={FEEDBACK_MAX}
          value={text}
          onChange={(e) => setText(e.target.value)}
          placeholder={t("遇到了什么问题、想要什么功能？会自动带上版本号和平台，方便我们排查", "What went wrong, or what would you like? Your version and platform are included automatically to help us investigate")}
          style={{ ...fieldStyle, height: "auto", resize: "vertical", padding: 10 }}
        />
        {!signedIn && <input type="email" aria-label={t("联系邮箱（选填）", "Contact email (optional)")} placeholder={t("联系邮箱（选填）", "Contact email (optional)")} value={email} onChange={(e) => setEmail(e.target.value)} style={fieldStyle} />}
        {error && <div role="alert" style={{ color: "var(--danger)", fontSize: 13 }}>{error}</div>}
        <div style={{ display: "flex", alignItems: "center", gap: 10 }}>
          <Button kind="primary" disabled={sending || short} onClick={() => void send()}>
            {sending ? t("发送中…", "Sending…") : t("发送", "Send")}
          </Button>
          {text.length > 0 && short && <span style={{ fontSize: 12, color: "var(--ink-3)" }}>{t("至少写 2 个字", "Write at least 2 characters")}</span>}
        </div>
      </div>
    </SettingsSection>
  );
}
