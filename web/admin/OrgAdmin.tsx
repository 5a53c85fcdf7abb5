// The workspace administration dialog: header with plan and seats, and the tabs for members and
// join requests, invitations, partner workspaces, the AI service and settings.
import { lazy, Suspense, useCallback, useEffect, useMemo, useState } from "react";
import { OrgLogo } from "../onboarding/FormAtoms";
import { ConfirmDialog, DialogFrame } from "../shell/dialogs";
import { t } from "../shell/i18n";
import { Button, errorText, fieldStyle, Modal, Tag, useMobileBack } from "../shell/ui";
import { useLatest } from "../shell/useLatest";
import { LoadedList } from "./ListFailure";
import { OrgInvites } from "./OrgInvites";
import { dayText, orgApi, personName, planLabel, roleLabel, seatsNearlyFull, type Billing, type JoinRequest, type OrgApi, type OrgMember, type OrgSettings } from "./orgAdminApi";
import { errorLine, hint, sectionTitle } from "./orgAdminStyles";
import { OrgSettingsTab } from "./OrgSettings";
import "./admin.css";

export type OrgAdminTab = "members" | "invites" | "links" | "assist" | "settings";

export const ORG_ADMIN_TABS: Array<{ id: OrgAdminTab; label: () => string }> = [
  { id: "members", label: () => t("成员", "Member") },
  { id: "invites", label: () => t("邀请", "Invite") },
  { id: "links", label: () => t("协作组织", "Partner organizations") },
  { id: "assist", label: () => t("AI 服务", "AI service") },
  { id: "settings", label: () => t("设置", "Settings") },
];

// Loaded the first time their tab opens, then kept.
const OrgLinks = lazy(() => import("./OrgLinks"));
const AssistAdmin = lazy(() => import("./AssistAdmin"));

export interface OrgAdminProps {
  slug: string;
  role: string;
  initialTab?: OrgAdminTab;
  onClose: () => void;
}

export default function OrgAdmin({ slug, role, initialTab = "members", onClose }: OrgAdminProps) {
  const calls = useMemo(() => orgApi(slug), [slug]);
  const [tab, setTab] = useState<OrgAdminTab>(ORG_ADMIN_TABS.some((x) => x.id === initialTab) ? initialTab : "members");
  const [seen, setSeen] = useState<ReadonlySet<OrgAdminTab>>(() => new Set([tab]));
  const [settings, setSettings] = useState<OrgSettings | null>(null);
  const [billing, setBilling] = useState<Billing | null>(null);
  const [loadError, setLoadError] = useState("");
  useMobileBack(onClose);

  const refresh = useCallback(() => {
    calls.settings().then((s) => (setSettings(s), setLoadError("")), (err: unknown) => setLoadError(errorText(err)));
    calls.billing().then(setBilling, () => undefined);
  }, [calls]);
  useEffect(refresh, [refresh]);

  const org = settings?.org;
  const title = (
    <span data-org-admin-header style={{ display: "flex", alignItems: "center", gap: 10, minWidth: 0 }}>
      <OrgLogo org={{ slug, name: org?.name ?? slug, avatar: org?.avatar }} size={28} />
      <span style={{ minWidth: 0, overflow: "hidden", textOverflow: "ellipsis" }}>
        {org?.name ?? t("组织管理", "Organization")}
        <span style={{ marginLeft: 8, fontSize: 12, fontWeight: 400, color: "var(--ink-3)" }}>
          {org?.host}
          {billing && ` · ${planLabel(billing.plan)} · ${t("席位", "Seats")} ${billing.seats_used}${billing.seat_limit !== null ? ` / ${billing.seat_limit}` : ""}`}
        </span>
      </span>
    </span>
  );

  return (
    <Modal title={title} onClose={onClose} width={720}>
      <div data-org-admin-dialog={slug} data-tab={tab}>
        {billing && seatsNearlyFull(billing) && (
          <div data-seat-warning style={{ padding: "8px 12px", marginBottom: 12, borderRadius: 8, background: "rgba(245,158,11,.12)", color: "#b45309", fontSize: 13 }}>
            {t("席位快满了（{used}/{limit}）。满员后新同事无法加入，升级团队版不限人数。", "Seats are almost full ({used}/{limit}). New colleagues can’t join once full; upgrade to Team for unlimited seats.", { used: billing.seats_used, limit: billing.seat_limit ?? 0 })}
          </div>
        )}
        <div role="tablist" style={{ display: "flex", alignItems: "center", gap: 4, borderBottom: "1px solid var(--line)", marginBottom: 12, flexWrap: "wrap" }}>
          {ORG_ADMIN_TABS.map((x) => (
            <button key={x.id} type="button" role="tab" aria-selected={tab === x.id} onClick={() => {
                setTab(x.id);
                setSeen((s) => (s.has(x.id) ? s : new Set(s).add(x.id)));
              }}
              className="org-admin-tab" style={{ color: tab === x.id ? "var(--brand)" : "var(--ink-2)", borderBottom: tab === x.id ? "2px solid var(--brand)" : "2px solid transparent" }}>
              {x.label()}
            </button>
          ))}
          <span style={{ flex: 1 }} />
          <button type="button" onClick={() => ((location.hash = "#/admin/structure"), onClose())}
            style={{ border: "none", background: "none", font: "inherit", fontSize: 13, color: "var(--brand)", cursor: "pointer" }}>
            {t("组织架构 ↗", "Org structure ↗")}
          </button>
        </div>
        {tab === "members" && <MembersTab calls={calls} myRole={role} onChange={refresh} />}
        {tab === "invites" && <OrgInvites calls={calls} />}
        <Suspense fallback={null}>
          {seen.has("links") && <div hidden={tab !== "links"}><OrgLinks slug={slug} /></div>}
          {seen.has("assist") && <div hidden={tab !== "assist"}><AssistAdmin slug={slug} /></div>}
        </Suspense>
        {tab === "settings" && (settings
          ? <OrgSettingsTab calls={calls} slug={slug} myRole={role} settings={settings} billing={billing} onChange={refresh} />
          : <div style={errorLine}>{loadError}</div>)}
      </div>
    </Modal>
  );
}

// ---- members tab: join requests above the member list ---------------------------------------

function MembersTab({ calls, myRole, onChange }: { calls: OrgApi; myRole: string; onChange: () => void }) {
  const requests = useLatest(() => calls.joinRequests(), [calls]);
  const members = useLatest(() => calls.members().then((r) => r.members), [calls]);
  const [error, setError] = useState("");

  const changed = async () => {
    onChange();
    await Promise.all([requests.reload(), members.reload()]);
  };

  return (
    <div>
      {error && <div role="alert" style={errorLine}>{error}</div>}
      <LoadedList list={requests}>{(data) => data.requests.length > 0 && <JoinRequests calls={calls} data={data} setError={setError} onDecided={changed} />}</LoadedList>
      <LoadedList list={members}>{(list) => <MemberList calls={calls} members={list} myRole={myRole} setError={setError} onChanged={changed} />}</LoadedList>
    </div>
  );
}

function JoinRequests({ calls, data, setError, onDecided }: { calls: OrgApi; data: { requests: JoinRequest[]; seats_left: number | null }; setError: (e: string) => void; onDecided: () => Promise<void> }) {
  const [picked, setSelected] = useState<string[]>([]);
  const [declining, setDeclining] = useState<string[] | null>(null);
  const [busy, setBusy] = useState(false);
  const { requests, seats_left: left } = data;
  // Only what is still listed stays selected.
  const selected = picked.filter((id) => requests.some((q) => q.id === id));

  const decide = async (ids: string[], approve: boolean, note?: string) => {
    setBusy(true);
    setError("");
    try {
      const reply = await calls.decide(ids, approve, note);
      if (reply.error) setError(reply.error);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
    await onDecided();
  };

  const toggle = (id: string) => setSelected((s) => (s.includes(id) ? s.filter((x) => x !== id) : [...s, id]));

  return (
    <section data-join-requests style={{ marginBottom: 16 }}>
      <div style={{ ...sectionTitle, marginTop: 0 }}>{t("待审批 {n}", "Pending approval: {n}", { n: requests.length })}</div>
      <div style={hint}>{t("在企业地址上申请加入的人", "People who requested to join at your workspace address")}</div>
      {left !== null && left < requests.length && (
        <div data-seats-left style={{ ...errorLine, color: "#b45309" }}>
          {left === 0
            ? t("席位已满，升级套餐后才能通过。", "No seats left. Upgrade the plan before approving.")
            : t("席位只剩 {n} 个，通过前请先升级套餐或停用不用的账号。", "Only {n} seat(s) left. Upgrade or deactivate unused accounts before approving.", { n: left })}
        </div>
      )}
      {requests.map((q) => {
        const name = personName(q);
        return (
          <div key={q.id} data-join-request={q.email} className="join-requests-join-request">
            <input type="checkbox" aria-label={t("选择 {name}", "Select {name}", { name })} checked={selected.includes(q.id)} onChange={() => toggle(q.id)} style={{ marginTop: 4 }} />
            <div style={{ flex: 1, minWidth: 0, fontSize: 13 }}>
              <div style={{ display: "flex", alignItems: "center", gap: 6 }}>
                <span style={{ fontWeight: 500 }}>{name}</span>
                {q.public_email && <Tag tone="amber">{t("公共邮箱", "Public email")}</Tag>}
              </div>
              <div style={{ color: "var(--ink-3)", fontSize: 12 }}>{q.email} · {dayText(q.created_at)}</div>
              {q.public_email && <div style={hint}>{t("gmail、qq、163 等公共邮箱，不能证明是本公司的人，请多看一眼", "A public email provider (Gmail, QQ, 163…). It doesn’t prove they work here, so take a closer look")}</div>}
              {q.note && <div style={{ marginTop: 2 }}>{q.note}</div>}
            </div>
            <Button size="sm" disabled={busy} onClick={() => setDeclining([q.id])}>{t("拒绝", "Decline")}</Button>
            <Button size="sm" kind="primary" disabled={busy} onClick={() => void decide([q.id], true)}>{t("通过", "Approve")}</Button>
          </div>
        );
      })}
      {selected.length > 0 && (
        <div style={{ display: "flex", justifyContent: "flex-end", gap: 8, marginTop: 8 }}>
          <Button size="sm" disabled={busy} onClick={() => setDeclining(selected)}>{t("拒绝所选", "Decline selected")}</Button>
          <Button size="sm" kind="primary" disabled={busy} onClick={() => void decide(selected, true)}>{t("通过所选（{n}）", "Approve selected ({n})", { n: selected.length })}</Button>
        </div>
      )}
      {declining && (
        <DeclineDialog count={declining.length} onCancel={() => setDeclining(null)}
          onDecline={(note) => {
            const ids = declining;
            setDeclining(null);
            void decide(ids, false, note);
          }} />
      )}
    </section>
  );
}

function DeclineDialog({ count, onCancel, onDecline }: { count: number; onCancel: () => void; onDecline: (note?: string) => void }) {
  const [note, setNote] = useState("");
  const title = count > 1 ? t("拒绝 {n} 个申请？", "Decline {n} requests?", { n: count }) : t("拒绝这个申请？", "Decline this request?");
  return (
    <DialogFrame onClose={onCancel} label={title}>
      <div style={{ fontSize: 16, fontWeight: 600, padding: "20px 20px 8px" }}>{title}</div>
      <div style={{ padding: "0 20px", fontSize: 14, color: "var(--ink-2)", lineHeight: 1.6 }}>
        {t("对方会收到邮件，7 天内不能再申请。", "They’ll get an email and can’t apply again for 7 days.")}
        <textarea aria-label={t("原因（选填，会写进给对方的邮件）", "Reason (optional, included in the email to them)")} placeholder={t("原因（选填，会写进给对方的邮件）", "Reason (optional, included in the email to them)")}
          maxLength={200} rows={3} value={note} onChange={(e) => setNote(e.target.value)} className="decline-dialog-field" style={{ ...fieldStyle, height: "auto", padding: 8, boxSizing: "border-box" }} />
      </div>
      <div style={{ display: "flex", justifyContent: "flex-end", gap: 8, padding: "12px 20px 16px" }}>
        <Button onClick={onCancel}>{t("取消", "Cancel")}</Button>
        <Button kind="danger" onClick={() => onDecline(note.trim() || undefined)}>{t("拒绝", "Decline")}</Button>
      </div>
    </DialogFrame>
  );
}

// Actions only on active others who are not the owner; on administrators only when I am the owner.
export const canManage = (m: OrgMember, myRole: string) => !m.me && m.role !== "owner" && m.status === "active" && (m.role === "member" || myRole === "owner");

function MemberList({ calls, members, myRole, setError, onChanged }: { calls: OrgApi; members: OrgMember[]; myRole: string; setError: (e: string) => void; onChanged: () => Promise<unknown> }) {
  const [query, setQuery] = useState("");
  const [busy, setBusy] = useState("");
  const confirm = ConfirmDialog();
  const q = query.trim().toLowerCase();
  const shown = q ? members.filter((m) => m.name.toLowerCase().includes(q) || m.email.includes(q)) : members;
  const active = members.filter((m) => m.status === "active").length;
  const off = members.length - active;

  const act = async (m: OrgMember, work: () => Promise<unknown>) => {
    setBusy(m.user_id);
    setError("");
    try {
      await work();
      await onChanged();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy("");
    }
  };

  const deactivate = async (m: OrgMember) => {
    const name = personName(m);
    const ok = await confirm.ask({
      title: t("停用 {name}？", "Deactivate {name}?", { name }),
      body: t("停用后对方会立刻被登出所有设备、退出所有群聊，不能再登录本组织；历史消息保留。停用的账号不能恢复，之后如需重新加入，需要重新邀请（会是一个新账号）。", "Once deactivated, they’re signed out of all devices, leave all group chats and can’t sign in to this organization; history is kept. Deactivated accounts can’t be restored; to rejoin they need a new invite (as a new account)."),
      danger: true,
      ok: t("停用", "Deactivate"),
    });
    if (ok) await act(m, () => calls.deactivate(m.user_id));
  };

  return (
    <section data-members>
      <div style={{ display: "flex", alignItems: "center", gap: 12, marginBottom: 8 }}>
        <input type="search" aria-label={t("搜索名字或邮箱", "Search name or email")} placeholder={t("搜索名字或邮箱", "Search name or email")} value={query} onChange={(e) => setQuery(e.target.value)} style={{ ...fieldStyle, flex: 1 }} />
        <span data-member-count style={{ fontSize: 12, color: "var(--ink-3)", whiteSpace: "nowrap" }}>
          {t("{n} 位成员", "{n} members", { n: active })}
          {off > 0 && t("，{n} 位已停用", ", {n} deactivated", { n: off })}
        </span>
      </div>
      {shown.map((m) => {
        const name = personName(m);
        const deactivated = m.status !== "active";
        return (
          <div key={m.user_id} data-member={m.email} className="org-admin-member" style={{ opacity: deactivated ? 0.6 : 1 }}>
            <span aria-hidden className="member-list-avatar">{name.charAt(0).toUpperCase()}</span>
            <div style={{ flex: 1, minWidth: 0, fontSize: 13 }}>
              <div style={{ display: "flex", alignItems: "center", gap: 6 }}>
                <span>{name}{m.me && t("（我）", " (me)")}</span>
                {m.role !== "member" && <Tag tone={m.role === "owner" ? "amber" : "blue"}>{roleLabel(m.role)}</Tag>}
                {deactivated && <Tag>{t("已停用", "Deactivated")}</Tag>}
              </div>
              <div style={{ fontSize: 12, color: "var(--ink-3)" }}>
                {m.email} · {deactivated ? t("已停用", "Deactivated") : t("{date} 加入", "Joined {date}", { date: dayText(m.joined_at) })}
              </div>
            </div>
            {canManage(m, myRole) && (
              <>
                <Button size="sm" disabled={busy === m.user_id} onClick={() => void act(m, () => calls.setRole(m.user_id, m.role === "admin" ? "member" : "admin"))}>
                  {m.role === "admin" ? t("取消管理员", "Remove admin") : t("设为管理员", "Make admin")}
                </Button>
                <Button size="sm" kind="danger" disabled={busy === m.user_id} onClick={() => void deactivate(m)}>{t("停用", "Deactivate")}</Button>
              </>
            )}
          </div>
        );
      })}
      {confirm.element}
    </section>
  );
}
