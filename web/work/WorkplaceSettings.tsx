// Workplace settings: the admins (the organisation's creator always is one) and the review viewers.
// The service refuses the save for anyone who is not an admin.
import { useState } from "react";
import { t } from "../shell/i18n";
import { Button, ErrorState, LoadingBlock, displayName, errorText, toast } from "../shell/ui";
import { PeoplePicker } from "../shell/PeoplePicker";
import { emitWorkChanged, settingsApi, useWorkQuery } from "./WorkApi";
import "./work.css";

const section = { padding: "16px 0", borderTop: "1px solid var(--line)", display: "flex", flexDirection: "column", gap: 8 } as const;
const note = { fontSize: 13, color: "var(--ink-2)", margin: 0 } as const;

interface Picks {
  admins: string[];
  viewers: string[];
}
const sameIds = (a: string[], b: string[]) => a.length === b.length && [...a].sort().join("\n") === [...b].sort().join("\n");
const samePicks = (a: Picks, b: Picks) => sameIds(a.admins, b.admins) && sameIds(a.viewers, b.viewers);

export function WorkplaceSettings() {
  const q = useWorkQuery(settingsApi.get, []);
  // The user's picks, with the stored value they started from; none until something is picked, so
  // reloads (every "work:changed" of any screen) never throw them away.
  const [edit, setEdit] = useState<(Picks & { base: Picks }) | null>(null);
  const [busy, setBusy] = useState(false);
  const builtin = q.data?.builtin_admins ?? [];

  if (!q.data) return q.loading ? <LoadingBlock /> : <ErrorState error={q.error as { status?: number; message?: string }} onRetry={q.reload} />;

  const stored: Picks = { admins: (q.data.admins ?? []).filter((id) => !builtin.includes(id)), viewers: q.data.review_viewers ?? [] };
  const { admins, viewers } = edit ?? stored;
  const movedOn = edit !== null && !samePicks(edit.base, stored);
  const pick = (patch: Partial<Picks>) => setEdit((e) => ({ ...(e ?? { ...stored, base: stored }), ...patch }));

  const save = async () => {
    setBusy(true);
    try {
      await settingsApi.put({ admins, review_viewers: viewers });
      toast(t("已保存", "Saved"));
      setEdit(null);
      emitWorkChanged();
    } catch (err) {
      toast(errorText(err), "err");
    } finally {
      setBusy(false);
    }
  };

  return (
    <div style={{ maxWidth: 720, padding: "24px 32px", display: "flex", flexDirection: "column" }}>
      <h1 style={{ fontSize: 20, fontWeight: 600, margin: "0 0 12px" }}>{t("工作台设置", "Workplace settings")}</h1>
      {movedOn && (
        <div role="note" className="workplace-settings-note">
          <span style={{ flex: 1 }}>{t("已保存的设置刚被别人改过。你的修改还没保存，保存后以你现在看到的为准。", "Someone else just changed the saved settings. Your changes aren’t saved yet; saving keeps what you see now.")}</span>
          <Button size="sm" kind="plain" onClick={() => setEdit(null)}>{t("放弃我的修改", "Discard my changes")}</Button>
        </div>
      )}
      <section style={section}>
        <h2 style={{ fontSize: 15, margin: 0 }}>{t("管理员", "Admins")}</h2>
        <p style={note}>
          {t("管理审批模板、工作台设置；审批流里的「管理员」节点。组织创建者始终是管理员：", "Manage approval templates and workplace settings; the Admin step in approval flows. The organization creator is always an admin: ")}
          <span data-testid="builtin-admins">{builtin.length ? builtin.map((id) => displayName(id)).join(t("、", ", ")) : "—"}</span>
        </p>
        <PeoplePicker value={admins} onChange={(ids) => pick({ admins: ids })} exclude={builtin} placeholder={t("添加管理员", "Add admin")} />
      </section>
      <section style={section}>
        <h2 style={{ fontSize: 15, margin: 0 }}>{t("复盘查看人", "Review viewers")}</h2>
        <p style={note}>
          {t("老板、项目负责人：能发起复盘周期、查看所有模块、跨模块汇总、评审。普通员工只能看到自己被分配的模块。", "Managers and project leads: can start review cycles, see all modules, cross-module summaries and review. Other employees only see their assigned modules.")}
        </p>
        <PeoplePicker value={viewers} onChange={(ids) => pick({ viewers: ids })} placeholder={t("添加复盘查看人", "Add review viewer")} />
      </section>
      <section style={section}>
        <h2 style={{ fontSize: 15, margin: 0 }}>{t("直属主管与部门", "Managers and departments")}</h2>
        <p style={note}>
          {t("已统一到「管理后台 → 组织架构」：审批的「直属主管」节点按成员的直属上级找人，没设置时找部门负责人，再没有由管理员审批。", "Now managed under Admin console → Org structure: the Direct manager step uses each member’s manager, then the department head, then an admin.")}
        </p>
        <a href="#/admin/structure" style={{ color: "var(--brand)", fontSize: 13 }}>{t("去组织架构 ›", "Go to org structure ›")}</a>
      </section>
      <div style={{ paddingTop: 16, borderTop: "1px solid var(--line)" }}>
        <Button kind="primary" busy={busy} onClick={() => void save()}>
          {t("保存设置", "Save settings")}
        </Button>
      </div>
    </div>
  );
}
