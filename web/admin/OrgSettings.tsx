// The settings tab: name and avatar, how people join, plan and verification, and deleting the workspace.
import { useCallback, useEffect, useRef, useState } from "react";
import { FormButton, FormInput, OrgLogo } from "../onboarding/FormAtoms";
import { t } from "../shell/i18n";
import { Switch } from "../shell/dialogs";
import { Button, errorText, fieldStyle } from "../shell/ui";
import { AVATAR_TYPES, dayText, isPublicDomain, planLabel, requestStateLabel, type Billing, type OrgApi, type OrgSettings, type PlanRequest } from "./orgAdminApi";
import { errorLine, hint, sectionTitle } from "./orgAdminStyles";
import "./admin.css";

interface Props {
  calls: OrgApi;
  slug: string;
  myRole: string;
  settings: OrgSettings;
  billing: Billing | null;
  onChange: () => void;
}

const row = { display: "flex", alignItems: "center", gap: 12, padding: "8px 0" } as const;

export function OrgSettingsTab({ calls, slug, myRole, settings, billing, onChange }: Props) {
  const { org, my_domain: domain } = settings;
  const [name, setName] = useState(org.name);
  const [joinRequests, setJoinRequests] = useState(settings.settings.allow_join_requests);
  const [domainJoin, setDomainJoin] = useState(settings.settings.allow_domain_join);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const file = useRef<HTMLInputElement>(null);
  const publicDomain = isPublicDomain(domain);

  useEffect(() => {
    setJoinRequests(settings.settings.allow_join_requests);
    setDomainJoin(settings.settings.allow_domain_join);
  }, [settings]);

  const save = async (work: () => Promise<unknown>, undo?: () => void) => {
    setBusy(true);
    setResult(null);
    try {
      await work();
      setResult({ ok: true, text: t("已保存", "Saved") });
      onChange();
    } catch (err) {
      undo?.();
      setResult({ ok: false, text: errorText(err) });
    } finally {
      setBusy(false);
    }
  };

  const pickAvatar = (f: File | undefined) => {
    if (file.current) file.current.value = "";
    if (!f) return;
    // Refused here, before anything is sent; the server checks the content again.
    if (!AVATAR_TYPES.includes(f.type)) return setResult({ ok: false, text: t("头像只能是 PNG、JPEG、WebP 或 GIF 图片", "The photo must be a PNG, JPEG, WebP or GIF image") });
    void save(() => calls.avatar(f));
  };

  const trimmed = name.trim();
  const allowed = settings.settings.approved_domains;
  return (
    <div data-org-settings>
      <div style={{ ...sectionTitle, marginTop: 0 }}>{t("基本信息", "Basic info")}</div>
      <div style={row}>
        <OrgLogo org={{ slug, name: org.name, avatar: org.avatar }} size={56} />
        <span style={{ fontSize: 13 }}>{t("更换头像｜企业", "Change photo")}</span>
        <Button size="sm" disabled={busy} onClick={() => file.current?.click()}>{t("更换", "Change")}</Button>
        <input ref={file} type="file" hidden aria-label={t("更换头像｜企业", "Change photo")} accept={AVATAR_TYPES.join(",")} onChange={(e) => pickAvatar(e.target.files?.[0])} />
      </div>
      <div style={row}>
        <FormInput aria-label={t("组织名称", "Workspace name")} maxLength={40} value={name} onChange={(e) => setName(e.target.value)} style={{ height: 36, flex: 1 }} />
        <FormButton disabled={busy || trimmed === org.name || trimmed.length < 2} onClick={() => void save(() => calls.patch({ name: trimmed }))} style={{ height: 36 }}>{t("保存", "Save")}</FormButton>
      </div>
      <div style={hint}>
        {t("空间地址 {host}（不能修改）· 账号格式 @名字:{server} · 默认群：{rooms}", "Workspace address {host} (can’t be changed) · Account format @name:{server} · Default groups: {rooms}", { host: org.host, server: org.server_name, rooms: settings.default_rooms.join(t("、", ", ")) })}
      </div>

      <div style={sectionTitle}>{t("加入方式", "How people join")}</div>
      <div style={row}>
        <div style={{ flex: 1 }}>
          <div style={{ fontSize: 14 }}>{t("在企业地址上申请加入", "Request to join at the workspace address")}</div>
          <div style={hint}>
            {joinRequests
              ? t("同事打开 {host} 验证邮箱后可以申请，管理员通过后加入。", "Colleagues who open {host} and verify their email can request to join; they’re in once an admin approves.", { host: org.host })
              : t("已关闭：只能由管理员邀请加入。", "Off: people can only join by admin invite.")}
          </div>
        </div>
        <Switch on={joinRequests} label={t("在企业地址上申请加入", "Request to join at the workspace address")} disabled={busy}
          onChange={(on) => {
            setJoinRequests(on);
            void save(() => calls.patch({ allow_join_requests: on }), () => setJoinRequests(!on));
          }} />
      </div>
      <div style={row}>
        <div style={{ flex: 1 }}>
          <div style={{ fontSize: 14 }}>{t("同邮箱域名自动通过", "Auto-approve my email domain")}</div>
          <div style={hint}>
            {publicDomain
              ? t("你的邮箱域名 {d} 是公共邮箱，不能开启。", "Your email domain {d} is a public email provider, so this can’t be turned on.", { d: domain })
              : t("开启后，用 @{d} 邮箱验证过的人在企业地址上直接加入，不用审批。", "When on, anyone who verifies an @{d} email at the workspace address joins right away, without approval.", { d: domain })}
          </div>
          {allowed.length > 0 && <div style={hint}>{t("已允许：", "Allowed: ")}{allowed.map((d) => "@" + d).join(t("、", ", "))}</div>}
        </div>
        <Switch on={domainJoin} label={t("同邮箱域名自动通过", "Auto-approve my email domain")} disabled={busy || (publicDomain && !domainJoin)}
          onChange={(on) => {
            setDomainJoin(on);
            void save(() => calls.patch({ allow_domain_join: on, approved_domains: on ? [domain] : [] }), () => setDomainJoin(!on));
          }} />
      </div>
      {result && <div role={result.ok ? "status" : "alert"} data-settings-result className="org-settings-result" style={{ color: result.ok ? "var(--ink-3)" : "var(--danger)" }}>{result.text}</div>}

      <PlanSection calls={calls} billing={billing} onChange={onChange} />
      {myRole === "owner" && <DeleteSection calls={calls} slug={slug} />}
    </div>
  );
}

function PlanSection({ calls, billing, onChange }: { calls: OrgApi; billing: Billing | null; onChange: () => void }) {
  const [requests, setRequests] = useState<PlanRequest[]>([]);
  const [form, setForm] = useState<"seats" | "verify" | null>(null);
  const [fields, setFields] = useState({ seats: "", reason: "", company: "", regNo: "", contact: "" });
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);

  const load = useCallback(() => {
    calls.requests().then((r) => setRequests(r.requests), (err: unknown) => setError(errorText(err)));
  }, [calls]);
  useEffect(load, [load]);

  const pending = (kind: string) => requests.some((q) => q.kind === kind && q.status === "pending");
  const verified = requests.find((q) => q.kind === "verification" && q.status === "approved");
  const set = (key: keyof typeof fields) => (e: { target: { value: string } }) => setFields((f) => ({ ...f, [key]: e.target.value }));

  const submit = async () => {
    setBusy(true);
    setError("");
    try {
      await calls.request(form === "seats"
        ? { kind: "seat_increase", seats: Number(fields.seats), reason: fields.reason.trim() }
        : { kind: "verification", company_name: fields.company.trim(), reg_no: fields.regNo.trim(), contact: fields.contact.trim() });
      setFields({ seats: "", reason: "", company: "", regNo: "", contact: "" });
      setForm(null);
      load();
      onChange();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const full = billing && billing.seat_limit !== null && billing.seats_used >= billing.seat_limit;
  const input = { ...fieldStyle, width: "100%", marginTop: 6, boxSizing: "border-box" } as const;
  return (
    <section data-plan>
      <div style={sectionTitle}>{t("套餐与认证", "Plan and verification")}</div>
      {billing && (
        <div style={{ fontSize: 13 }}>
          {planLabel(billing.plan)} · {t("已用", "Used")} <span style={{ color: full ? "var(--danger)" : undefined }}>{billing.seats_used}</span>
          {billing.seat_limit !== null && ` / ${billing.seat_limit}`} {t("个席位", "seats")}
          {verified && ` · ${t("已认证", "Verified")} · ${String(verified.payload.company_name ?? "")}`}
        </div>
      )}
      {billing && (
        <div style={hint}>
          {billing.charge.state === "free"
            ? t("目前免费：{reason}", "Free for now: {reason}", { reason: billing.charge.reason })
            : t("按标准价收费（{reason}）。收费功能还没开放，现在不会扣款。", "Standard pricing ({reason}). Billing isn’t live yet, so nothing is charged now.", { reason: billing.charge.reason })}
        </div>
      )}
      <div style={{ display: "flex", gap: 8, margin: "8px 0" }}>
        {billing?.seat_limit != null && (
          <Button size="sm" disabled={pending("seat_increase")} onClick={() => setForm("seats")}>
            {pending("seat_increase") ? t("席位申请审核中", "Seat request in review") : t("申请更多席位", "Request more seats")}
          </Button>
        )}
        {!verified && (
          <Button size="sm" disabled={pending("verification")} onClick={() => setForm("verify")}>
            {pending("verification") ? t("认证审核中", "Verification in review") : t("企业认证", "Company verification")}
          </Button>
        )}
      </div>
      {form && (
        <div data-plan-form={form} style={{ padding: 12, border: "1px solid var(--line)", borderRadius: 8, margin: "8px 0" }}>
          {form === "seats" ? (
            <>
              <input type="number" min={1} aria-label={t("需要多少个席位（现在 {n}）", "How many seats do you need (currently {n})", { n: billing?.seat_limit ?? 0 })} placeholder={t("需要多少个席位（现在 {n}）", "How many seats do you need (currently {n})", { n: billing?.seat_limit ?? 0 })} value={fields.seats} onChange={set("seats")} style={input} />
              <input aria-label={t("用途（选填，例如：全公司 80 人迁移过来）", "Purpose (optional, e.g. moving the whole 80-person company over)")} placeholder={t("用途（选填，例如：全公司 80 人迁移过来）", "Purpose (optional, e.g. moving the whole 80-person company over)")} value={fields.reason} onChange={set("reason")} style={input} />
            </>
          ) : (
            <>
              <input aria-label={t("公司全称（与营业执照一致）", "Full company name (as on the business license)")} placeholder={t("公司全称（与营业执照一致）", "Full company name (as on the business license)")} value={fields.company} onChange={set("company")} style={input} />
              <input aria-label={t("统一社会信用代码 / 公司注册号", "Unified social credit code / company registration number")} placeholder={t("统一社会信用代码 / 公司注册号", "Unified social credit code / company registration number")} value={fields.regNo} onChange={set("regNo")} style={input} />
              <input aria-label={t("联系人与电话（选填）", "Contact and phone (optional)")} placeholder={t("联系人与电话（选填）", "Contact and phone (optional)")} value={fields.contact} onChange={set("contact")} style={input} />
            </>
          )}
          <div style={{ display: "flex", justifyContent: "flex-end", gap: 8, marginTop: 8 }}>
            <Button size="sm" onClick={() => setForm(null)}>{t("取消", "Cancel")}</Button>
            <Button size="sm" kind="primary" busy={busy} onClick={() => void submit()}>{t("提交给平台审核", "Submit for platform review")}</Button>
          </div>
        </div>
      )}
      {error && <div role="alert" style={errorLine}>{error}</div>}
      {requests.slice(0, 5).map((q) => (
        <div key={q.id} data-plan-request={q.kind} style={{ display: "flex", gap: 8, fontSize: 12, padding: "4px 0" }}>
          <span style={{ flex: 1 }}>
            {q.kind_name}
            {q.kind === "seat_increase" && t("：{n} 个", ": {n}", { n: String(q.payload.seats ?? "") })}
            {q.decision_note && ` · ${q.decision_note}`}
          </span>
          <span style={{ color: q.status === "approved" ? "#059669" : q.status === "rejected" ? "var(--danger)" : "#b45309" }}>{requestStateLabel(q.status)}</span>
          <span style={{ color: "var(--ink-3)" }}>{dayText(q.created_at)}</span>
        </div>
      ))}
    </section>
  );
}

function DeleteSection({ calls, slug }: { calls: OrgApi; slug: string }) {
  const [open, setOpen] = useState(false);
  const [typed, setTyped] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const remove = async () => {
    setBusy(true);
    setError("");
    try {
      await calls.remove();
      location.reload();
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };
  return (
    <section data-delete-org style={{ marginTop: 16, paddingTop: 8, borderTop: "1px solid var(--line)" }}>
      <div style={{ ...sectionTitle, color: "var(--danger)" }}>{t("删除企业空间", "Delete workspace")}</div>
      <div style={hint}>{t("删除服务器和全部聊天记录、文件，所有成员立即无法登录，不可恢复。只有创建者可以操作。", "Deletes the server and all chats and files; all members immediately lose access. This can’t be undone. Only the owner can do this.")}</div>
      {!open ? (
        <Button size="sm" kind="danger" onClick={() => setOpen(true)} style={{ marginTop: 8 }}>{t("删除…", "Delete…")}</Button>
      ) : (
        <div style={{ display: "flex", gap: 8, marginTop: 8 }}>
          <FormInput aria-label={t("输入 {slug} 确认", "Type {slug} to confirm", { slug })} placeholder={t("输入 {slug} 确认", "Type {slug} to confirm", { slug })} value={typed} onChange={(e) => setTyped(e.target.value)} style={{ height: 36, flex: 1 }} />
          <FormButton kind="danger" busy={busy} disabled={typed !== slug} onClick={() => void remove()} style={{ height: 36 }}>{t("永久删除", "Delete permanently")}</FormButton>
        </div>
      )}
      {error && <div role="alert" style={errorLine}>{error}</div>}
    </section>
  );
}
