// Sign-in and workspace onboarding; a stand-in until the sign-in screens land.
import { t } from "../shell/i18n";

export default function Onboarding() {
  return (
    <div style={{ padding: 32, fontFamily: "var(--font-sans)" }} data-area="onboarding">
      <h1 style={{ fontSize: 20 }}>{t("登录 {brand}", "Sign in to {brand}", { brand: "Qevo" })}</h1>
    </div>
  );
}
