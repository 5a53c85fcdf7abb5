// What the administration dialog reads and writes under /orgs/{slug}/ of the cloud service.
import { api } from "../onboarding/cloud";
import { t } from "../shell/i18n";
import { isoDate } from "../shell/ui";

export type Role = "owner" | "admin" | "member";

export interface OrgSettings {
  org: { name: string; host: string; server_name: string; avatar: string | null; slug: string };
  settings: { allow_domain_join: boolean; allow_join_requests: boolean; approved_domains: string[] };
  my_domain: string;
  default_rooms: string[];
}

export interface Billing {
  plan: string;
  seats_used: number;
  seat_limit: number | null;
  charge: { state: string; reason: string };
}

export interface JoinRequest {
  id: string;
  name: string;
  email: string;
  public_email: boolean;
  note: string;
  created_at: string | null;
}

export interface OrgMember {
  user_id: string;
  name: string;
  email: string;
  role: Role;
  status: string;
  joined_at: string | null;
  me: boolean;
}

export interface OrgInvite {
  id: string;
  kind: "link" | "email";
  email: string | null;
  uses: number;
  max_uses: number | null;
  role: Role;
  by: string;
  created_at: string | null;
  expires_at: string | null;
  expired: boolean;
}

export interface PlanRequest {
  id: number;
  kind: "seat_increase" | "verification";
  kind_name: string;
  status: "pending" | "approved" | "rejected";
  payload: Record<string, unknown>;
  decision_note: string;
  created_at: string | null;
}

export interface EmailInviteResult {
  email: string;
  status: "sent" | "already_member" | "link";
  url?: string;
}

const base = (slug: string) => `/orgs/${encodeURIComponent(slug)}`;

export const orgApi = (slug: string) => ({
  settings: () => api<OrgSettings>("GET", `${base(slug)}/settings`),
  billing: () => api<Billing>("GET", `${base(slug)}/billing`),
  joinRequests: () => api<{ requests: JoinRequest[]; seats_left: number | null }>("GET", `${base(slug)}/join-requests`),
  decide: (ids: string[], approve: boolean, note?: string) => api<{ error?: string }>("POST", `${base(slug)}/join-requests/decide`, note ? { ids, approve, note } : { ids, approve }),
  members: () => api<{ members: OrgMember[] }>("GET", `${base(slug)}/members`),
  deactivate: (userId: string) => api("POST", `${base(slug)}/members/${encodeURIComponent(userId)}/deactivate`),
  setRole: (userId: string, role: "admin" | "member") => api("POST", `${base(slug)}/members/${encodeURIComponent(userId)}/role`, { role }),
  invites: () => api<{ invites: OrgInvite[] }>("GET", `${base(slug)}/invites`),
  createLink: (expires_in_days: number | null, max_uses: number | null, role: "member" | "admin") => api<{ url: string }>("POST", `${base(slug)}/invites`, { kind: "link", expires_in_days, max_uses, role }),
  inviteEmails: (emails: string[], role: "member" | "admin") => api<{ results: EmailInviteResult[] }>("POST", `${base(slug)}/invites`, { kind: "email", emails, role }),
  revoke: (id: string) => api("DELETE", `${base(slug)}/invites/${encodeURIComponent(id)}`),
  patch: (body: Record<string, unknown>) => api("PATCH", base(slug), body),
  avatar: (file: Blob) => api("PUT", `${base(slug)}/avatar`, undefined, { raw: file }),
  remove: () => api("DELETE", base(slug), { confirm: slug }),
  requests: () => api<{ requests: PlanRequest[] }>("GET", `${base(slug)}/requests`),
  request: (body: Record<string, unknown>) => api("POST", `${base(slug)}/requests`, body),
});

export type OrgApi = ReturnType<typeof orgApi>;

const PUBLIC_MAIL = ["gmail.", "googlemail.", "outlook.", "hotmail.", "live.", "yahoo.", "icloud.", "qq.", "163.", "126.", "foxmail.", "sina.", "proton."];

export const isPublicDomain = (domain: string) => PUBLIC_MAIL.some((p) => domain.toLowerCase().startsWith(p));

export const AVATAR_TYPES = ["image/png", "image/jpeg", "image/webp", "image/gif"];

export function roleLabel(role: string): string {
  if (role === "owner") return t("创建者", "Owner");
  if (role === "admin") return t("管理员", "Admin");
  return t("成员", "Member");
}

export function planLabel(plan: string): string {
  const labels: Record<string, () => string> = {
    free: () => t("免费版", "Free"),
    team: () => t("团队版", "Team"),
    business: () => t("商业版", "Business"),
    enterprise: () => t("企业版", "Enterprise"),
  };
  return labels[plan]?.() ?? plan;
}

export function requestStateLabel(status: string): string {
  if (status === "pending") return t("审核中", "In review");
  if (status === "approved") return t("已通过", "Approved");
  if (status === "rejected") return t("未通过", "Rejected");
  return status;
}

/** A server time as the local year-month-day; "—" when absent or unreadable. */
export function dayText(at: string | null | undefined): string {
  const ms = at ? Date.parse(at) : NaN;
  return Number.isFinite(ms) ? isoDate(ms) : "—";
}

/** The name to show, or the e-mail's local part when there is none. */
export const personName = (p: { name?: string; email?: string }) => p.name?.trim() || (p.email ?? "").split("@")[0] || "";

/** Seats are almost gone once 80 % of a set limit is used. */
export const seatsNearlyFull = (b: Pick<Billing, "seats_used" | "seat_limit"> | null) => Boolean(b && b.seat_limit !== null && b.seats_used >= b.seat_limit * 0.8);
