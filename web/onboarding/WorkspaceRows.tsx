// The rows of the workspace choice: one workspace with its action, and the list of the other workspaces.
import { t } from "../shell/i18n";
import type { CloudOrg, PublicOrg } from "./cloud";
import { FormSpinner, OrgLogo } from "./FormAtoms";
import "./onboarding.css";

export const ROLE: Record<string, () => string> = { owner: () => t("创建者", "Owner"), admin: () => t("管理员", "Admin") };

export function orgAction(org: CloudOrg): string {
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

export function Row({ org, hint, action, disabled, busy, onClick }: { org: PublicOrg; hint?: string; action: string; disabled: boolean; busy: boolean; onClick?: () => void }) {
  return (
    <button
      type="button"
      data-org={org.slug}
      disabled={disabled || !onClick}
      onClick={onClick}
      className="row-org" style={{ cursor: disabled || !onClick ? "default" : "pointer" }}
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
