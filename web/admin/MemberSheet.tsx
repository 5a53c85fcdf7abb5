// One member's profile in a side sheet: the fields an admin keeps, direct reports, and the
// account actions (deactivate with handover, restore, reset sign-in, hand over).
import { useEffect, useRef, useState } from "react";
import { manageApi, type AdminIdentity, type DirectoryModel } from "../chat/people/DirectoryClient";
import { t } from "../shell/i18n";
import { PeoplePicker } from "../shell/PeoplePicker";
import { Avatar, Button, Spinner, Tag, errorText, fieldStyle, plainButton, toast, useIsMobile } from "../shell/ui";
import { ConsoleConfirm, FormField } from "./ConsoleKit";
import { DeptPicker } from "./DeptPicker";
import { HandoverDialog } from "./HandoverDialog";
import { pathText } from "./structureModel";
import type { MemberRow } from "./MemberTable";
import "./admin.css";

const TEXTS = ["title", "employee_no", "hire_date", "location", "phone", "email"] as const;
type Form = Record<(typeof TEXTS)[number], string> & { depts: string[]; manager: string[] };

export const formOf = (r: MemberRow): Form => ({ title: r.title ?? "", employee_no: r.employee_no ?? "", hire_date: r.hire_date ?? "", location: r.location ?? "", phone: r.phone ?? "", email: r.email ?? "", depts: r.depts.map((d) => d.id), manager: r.manager ? [r.manager] : [] });

/** Whether the form differs from what was loaded; typing a value back counts as no change. */
export const formChanged = (a: Form, b: Form) => TEXTS.some((k) => a[k] !== b[k]) || a.depts.join("\n") !== b.depts.join("\n") || (a.manager[0] ?? "") !== (b.manager[0] ?? "");

export function MemberSheet({ org, role, userId, onClose, onChanged, onOpenUser }: { org: DirectoryModel; role: AdminIdentity; userId: string; onClose: () => void; onChanged: () => void; onOpenUser: (id: string) => void }) {
  const mobile = useIsMobile();
  const [row, setRow] = useState<MemberRow | null>(null);
  const [missing, setMissing] = useState(false);
  const [loadError, setLoadError] = useState("");
  const [form, setForm] = useState<Form | null>(null);
  const [saveError, setSaveError] = useState("");
  const [busy, setBusy] = useState(false);
  const [confirm, setConfirm] = useState<"enable" | "reset-login" | null>(null);
  const [reason, setReason] = useState("");
  const [handover, setHandover] = useState<"disable" | "handover" | null>(null);
  const layer = useRef(false);
  layer.current = confirm !== null || handover !== null;
  const canEdit = role.perms.includes("member");
  const canStatus = role.perms.includes("status");

  useEffect(() => {
    let live = true;
    setRow(null);
    setMissing(false);
    manageApi.members({ user: userId, status: "", limit: 1 }).then(
      (r) => {
        if (!live) return;
        const found = ((r.members as MemberRow[] | undefined) ?? []).find((m) => m.user_id === userId);
        if (!found) setMissing(true);
        else {
          setRow(found);
          setForm(formOf(found));
        }
      },
      (e: unknown) => live && setLoadError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [userId]);

  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    // Caught before the console's own Escape; left alone while a confirmation or the handover is open.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || layer.current) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      closeRef.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  const name = row?.name || org.byUser.get(userId)?.n || userId;
  const dirty = !!row && !!form && formChanged(form, formOf(row));

  const save = async () => {
    if (!row || !form) return;
    setBusy(true);
    setSaveError("");
    const depts = form.depts.filter(Boolean);
    try {
      await manageApi.updateMember(userId, { title: form.title, depts, manager: form.manager[0] ?? null, employee_no: form.employee_no, hire_date: form.hire_date, location: form.location, phone: form.phone, email: form.email });
      toast(t("已保存", "Saved"));
      const saved: MemberRow = { ...row, ...form, manager: form.manager[0] ?? null, depts: depts.map((id) => ({ id, path: pathText(org, id).replace(/ \/ /g, "/") })) };
      setRow(saved);
      setForm(formOf(saved));
      onChanged();
    } catch (e) {
      setSaveError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const runStatus = async () => {
    if (!confirm) return;
    setBusy(true);
    try {
      await manageApi.status(userId, confirm, reason.trim() || undefined);
      toast(confirm === "enable" ? t("已恢复，对方可以重新登录", "Restored; they can sign in again") : t("已重置登录，对方所有设备需重新登录", "Sign-in reset; all their devices need to sign in again"));
      if (confirm === "enable" && row) setRow({ ...row, status: "active" });
      setConfirm(null);
      setReason("");
      onChanged();
    } catch (e) {
      toast(errorText(e), "err");
    } finally {
      setBusy(false);
    }
  };

  const reports = org.people.filter((p) => p.m === userId).slice(0, 30);
  const set = (patch: Partial<Form>) => form && setForm({ ...form, ...patch });
  const text = (k: (typeof TEXTS)[number], label: string, max: number, extra: { placeholder?: string; type?: string } = {}) => (
    <FormField label={label}>
      <input value={form?.[k] ?? ""} maxLength={max} disabled={!canEdit} type={extra.type ?? "text"} placeholder={extra.placeholder} onChange={(e) => set({ [k]: e.target.value })} style={fieldStyle} data-field={k} />
    </FormField>
  );

  return (
    <div data-console-layer onPointerDown={(e) => e.target === e.currentTarget && !layer.current && onClose()} className="member-sheet-console-layer">
      <aside role="dialog" aria-label={t("成员资料", "Member profile")} className="member-sheet-dialog" style={{ width: mobile ? "100%" : 440 }}>
        <header style={{ display: "flex", gap: 10, alignItems: "center", padding: 16, borderBottom: "1px solid var(--line)" }}>
          <Avatar id={userId} name={name} size={40} />
          <div style={{ flex: 1, minWidth: 0 }}>
            <div style={{ display: "flex", gap: 6, alignItems: "center", fontSize: 15, fontWeight: 600 }}>
              {name}
              {row?.status === "disabled" && <Tag tone="red">{t("已停用", "Deactivated")}</Tag>}
            </div>
            <div style={{ fontSize: 12, color: "var(--ink-3)", userSelect: "text" }}>{userId}</div>
          </div>
          <button type="button" aria-label={t("关闭", "Close")} onClick={onClose} style={{ ...plainButton, fontSize: 20 }}>
            ×
          </button>
        </header>
        <div style={{ flex: 1, overflowY: "auto", padding: 16, display: "flex", flexDirection: "column", gap: 12 }}>
          {loadError ? (
            <div style={{ color: "var(--danger)", fontSize: 13 }}>{loadError}</div>
          ) : missing ? (
            <div style={{ color: "var(--ink-3)", fontSize: 13 }}>{t("找不到这个成员，或不在你的管理范围内", "Member not found, or outside your management scope")}</div>
          ) : !row || !form ? (
            <Spinner />
          ) : (
            <>
              {saveError && (
                <div role="alert" style={{ color: "var(--danger)", fontSize: 13 }}>
                  {saveError}
                </div>
              )}
              {text("title", t("职位", "Title"), 40, { placeholder: t("例如：前端工程师", "e.g. Frontend engineer") })}
              <div style={{ display: "flex", flexDirection: "column", gap: 4, fontSize: 13 }}>
                <span style={{ fontWeight: 500 }}>{t("部门", "Departments")}</span>
                {canEdit ? <DeptPicker org={org} multi value={form.depts} onChange={(v) => set({ depts: v.filter((x): x is string => x !== null) })} placeholder={t("添加部门", "Add department")} /> : <span>{row.depts.map((d) => d.path).join(t("、", ", ")) || "—"}</span>}
                <span className="hint-text">{t("可属于多个部门，第一个是主部门（审批找负责人、通讯录默认显示用它）", "Can be in several departments; the first is primary (used for approvals and shown in the directory by default)")}</span>
              </div>
              <div style={{ display: "flex", flexDirection: "column", gap: 4, fontSize: 13 }}>
                <span style={{ fontWeight: 500 }}>{t("直属上级", "Manager")}</span>
                {canEdit ? <PeoplePicker single value={form.manager} onChange={(v) => set({ manager: v })} exclude={[userId]} placeholder={t("搜索同事", "Search colleagues")} /> : <span>{row.manager_name || "—"}</span>}
                <span className="hint-text">{t("审批「直属主管」节点找这个人；不设则找部门负责人", "The Direct manager approval step uses this person; if unset, the department head is used")}</span>
              </div>
              {text("employee_no", t("工号", "Employee ID"), 32)}
              {text("hire_date", t("入职日期", "Start date"), 10, { type: "date" })}
              {text("location", t("工作地点", "Work location"), 40, { placeholder: t("例如：Singapore", "e.g. Singapore") })}
              {text("phone", t("手机号", "Phone"), 32, { type: "tel", placeholder: "+86 138 0000 0000" })}
              {text("email", t("邮箱", "Email"), 120, { type: "email", placeholder: "name@example.com" })}
              <div className="hint-text">{t("谁能看到手机号、邮箱、工号等由「成员可见性」决定，本人和管理员总能看到。", "Member visibility controls who can see phone, email and employee ID; the person and admins can always see them.")}</div>
              <section>
                <div style={{ fontSize: 13, fontWeight: 500, marginBottom: 6 }}>{t("直接下属（{n}）", "Direct reports ({n})", { n: reports.length })}</div>
                <div style={{ display: "flex", flexWrap: "wrap", gap: 6 }}>
                  {reports.map((p) => (
                    <button key={p.u} type="button" onClick={() => onOpenUser(p.u)} className="member-sheet-dept-chip">
                      {p.n || p.u}
                    </button>
                  ))}
                </div>
              </section>
              {canStatus && (
                <section aria-label={t("账号", "Account")}>
                  <div style={{ fontSize: 13, fontWeight: 500, marginBottom: 6 }}>{t("账号", "Account")}</div>
                  <div style={{ display: "flex", gap: 8, flexWrap: "wrap" }}>
                    {row.status === "active" ? (
                      <>
                        <Button kind="danger" size="sm" onClick={() => setHandover("disable")}>
                          {t("停用并交接…", "Deactivate and hand over…")}
                        </Button>
                        <Button size="sm" onClick={() => setConfirm("reset-login")}>
                          {t("重置登录", "Reset sign-in")}
                        </Button>
                      </>
                    ) : (
                      <>
                        <Button size="sm" onClick={() => setConfirm("enable")}>
                          {t("恢复账号", "Restore account")}
                        </Button>
                        <Button size="sm" onClick={() => setHandover("handover")}>
                          {t("交接", "Hand over")}
                        </Button>
                      </>
                    )}
                  </div>
                  <div style={{ fontSize: 12, color: "var(--ink-3)", marginTop: 6, lineHeight: 1.6 }}>
                    {t(
                      "停用（离职）：先列出他名下的设备、AI 授权、群、网盘和站点，一次登出、吊销并转给接手人；之后不能再登录、从通讯录隐藏，资料和聊天记录保留，可随时恢复。重置登录：所有设备（含已授权的 AI）立即失效，需要重新登录，适合手机丢失或账号可能泄露时。",
                      "Deactivate (offboarding): first lists their devices, AI authorizations, groups, Drive and sites, then signs out, revokes and hands over to a successor in one go; afterwards they can’t sign in and are hidden from the directory, while profile and chat history are kept and can be restored anytime. Reset sign-in: all devices (including authorized AIs) stop working immediately and must sign in again — useful if a phone is lost or the account may be compromised.",
                    )}
                  </div>
                </section>
              )}
            </>
          )}
        </div>
        {canEdit && row && (
          <footer style={{ display: "flex", justifyContent: "flex-end", gap: 8, padding: 12, borderTop: "1px solid var(--line)" }}>
            <Button onClick={onClose}>{t("关闭", "Close")}</Button>
            <Button kind="primary" busy={busy && !confirm} disabled={!dirty} onClick={() => void save()}>
              {t("保存", "Save")}
            </Button>
          </footer>
        )}
      </aside>
      {confirm && (
        <ConsoleConfirm
          title={confirm === "enable" ? t("恢复 {name}？", "Restore {name}?", { name }) : t("重置 {name} 的登录？", "Reset {name}’s sign-in?", { name })}
          body={confirm === "enable" ? t("恢复后对方可以重新登录，通讯录里重新出现。", "After restoring, they can sign in again and reappear in the directory.") : t("对方所有已登录的设备（包括授权的 AI）会立即失效，需要重新登录。账号本身不受影响。", "All their signed-in devices (including authorized AIs) stop working immediately and must sign in again. The account itself isn’t affected.")}
          ok={confirm === "enable" ? t("恢复", "Restore") : t("重置登录", "Reset sign-in")}
          danger={confirm === "reset-login"}
          busy={busy}
          onOk={() => void runStatus()}
          onCancel={() => {
            setConfirm(null);
            setReason("");
          }}
          extra={confirm === "reset-login" ? <input value={reason} maxLength={200} onChange={(e) => setReason(e.target.value)} placeholder={t("原因（可选，记入审计日志）", "Reason (optional, recorded in the audit log)")} style={{ ...fieldStyle, width: "100%" }} /> : undefined}
        />
      )}
      {handover && (
        <HandoverDialog
          userId={userId}
          name={name}
          mode={handover}
          onClose={() => setHandover(null)}
          onDone={() => {
            if (handover === "disable" && row) setRow({ ...row, status: "disabled" });
            onChanged();
          }}
        />
      )}
    </div>
  );
}
