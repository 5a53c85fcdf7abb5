// Member visibility: who sees whom in the org chart, which profile fields, search and direct chats.
import { manageApi, useDirectory, type AdminIdentity } from "../chat/people/DirectoryClient";
import { t, tx } from "../shell/i18n";
import { fieldStyle } from "../shell/ui";
import { DeptPicker } from "./DeptPicker";
import { ChoiceCards, MovedNote, PolicyFrame, PolicySection, SaveBar, footnote, usePolicyRecord } from "./PolicyKit";
import "./admin.css";

interface Visibility {
  tree: "all" | "dept" | "custom";
  tree_depts: string[];
  fields: Record<string, string>;
  search: "same" | "all";
  dm_invisible: "allow" | "deny";
}

interface VisibilityReply {
  settings: Visibility;
  fields: Record<string, string>;
  levels: Record<string, string>;
  can_edit: boolean;
  version?: string;
}

export default function VisibilityPage({ role }: { role: AdminIdentity }) {
  const rec = usePolicyRecord<VisibilityReply, Visibility>(() => manageApi.visibility() as Promise<unknown> as Promise<VisibilityReply>, (r) => structuredClone(r.settings), "visibility");
  const model = useDirectory();
  const canEdit = rec.reply?.can_edit === true;
  const edit = rec.edit;
  const disabled = !canEdit || rec.saving;
  const dirty = JSON.stringify(rec.loaded) !== JSON.stringify(edit);
  const treeAll = edit?.tree === "all";
  return (
    <PolicyFrame
      role={role}
      canEdit={canEdit}
      error={rec.error}
      ready={!!edit}
      intro={tx(
        "决定员工在通讯录、组织架构、搜人时能看到谁、看到哪些资料。{ai}；AI 替员工回复别人（代答）时，只给双方都能看的。管理员不受这些限制。",
        "Controls who and what employees can see in contacts, the org chart and search. {ai}; when an AI replies to others for an employee, it only uses what both sides can see. Admins aren’t limited by these settings.",
        { ai: <b key="ai">{t("员工的 AI 自动继承本人的视野", "An employee’s AI automatically has the same view as the employee")}</b> },
      )}
      viewOnly={t("你只能查看，修改需要「成员可见性」管理权限（找超级管理员授予）。", "You can only view this; changing it requires Member visibility admin rights (ask a super admin).")}
      notice={
        <MovedNote
          moved={rec.moved}
          labels={{ tree: t("组织架构可见范围", "Org chart visibility"), tree_depts: t("选择全员都能看到的部门", "Choose departments everyone can see"), fields: t("字段可见范围", "Field visibility"), search: t("搜人范围", "Search scope"), dm_invisible: t("主动发起会话", "Starting conversations") }}
        />
      }
      footer={<SaveBar dirty={dirty} saving={rec.saving} onRevert={rec.revert} onSave={() => edit && void rec.save(() => manageApi.putVisibility({ ...edit, version: rec.reply?.version }), t("已保存，立即生效", "Saved, effective immediately"))} />}
    >
      {edit && rec.reply && (
        <>
          <PolicySection title={t("组织架构可见范围", "Org chart visibility")} hint={t("上下级 = 所在部门的下级部门、上级部门的成员、直属上级和直接下属。", "Up and down = sub-departments of their department, members of parent departments, their manager and direct reports.")}>
            <ChoiceCards
              label={t("组织架构可见范围", "Org chart visibility")}
              value={edit.tree}
              disabled={disabled}
              onChange={(tree) => rec.setEdit({ tree })}
              opts={[
                ["all", t("全员可见", "Visible to everyone")],
                ["dept", t("只看本部门及上下级", "Own department and up/down only")],
                ["custom", t("本部门及上下级 + 指定部门", "Own department and up/down + specific departments"), t("例如让全员都能看到「行政」「IT 支持」", "e.g. let everyone see Admin and IT support")],
              ]}
            />
            {edit.tree === "custom" && model && (
              <div style={{ marginTop: 8 }}>
                <div style={{ fontSize: 13, marginBottom: 4 }}>{t("选择全员都能看到的部门", "Choose departments everyone can see")}</div>
                <DeptPicker org={model} multi value={edit.tree_depts} onChange={(ids) => !disabled && rec.setEdit({ tree_depts: ids.filter((id): id is string => id !== null) })} placeholder={t("选择部门", "Choose departments")} />
              </div>
            )}
          </PolicySection>
          <PolicySection title={t("字段可见范围", "Field visibility")} hint={t("本人和能管理此人的管理员总能看到。", "The person and admins who manage them can always see these.")}>
            {Object.entries(rec.reply.fields).map(([key, label]) => (
              <div key={key} style={{ display: "flex", alignItems: "center", gap: 8, padding: "4px 0", fontSize: 14 }}>
                <span style={{ flex: 1 }}>{label}</span>
                <select
                  aria-label={t("{label}可见范围", "{label} visibility", { label })}
                  disabled={disabled}
                  value={edit.fields[key] ?? ""}
                  onChange={(e) => rec.setEdit({ fields: { ...edit.fields, [key]: e.target.value } })}
                  style={{ ...fieldStyle, width: "auto" }}
                >
                  {Object.entries(rec.reply!.levels).map(([lv, text]) => (
                    <option key={lv} value={lv}>
                      {text}
                    </option>
                  ))}
                </select>
              </div>
            ))}
          </PolicySection>
          <PolicySection title={t("搜人范围", "Search scope")} hint={t("发起聊天、@人、AI 找人时能搜到谁。", "Who can be found when starting chats, @mentioning or when AI looks people up.")}>
            <ChoiceCards
              label={t("搜人范围", "Search scope")}
              value={edit.search}
              disabled={disabled || treeAll}
              onChange={(search) => rec.setEdit({ search })}
              opts={[
                ["same", t("与架构可见范围一致", "Same as org chart visibility")],
                ["all", t("全员都能搜到", "Everyone can be found"), t("架构上看不到的人也能按名字搜到并联系", "People not visible in the org chart can still be found by name and contacted")],
              ]}
            />
            {treeAll && <div className="visibility-page-hint">{t("架构全员可见时，全员都能搜到。", "When the org chart is visible to everyone, everyone can be found.")}</div>}
          </PolicySection>
          <PolicySection
            title={t("主动发起会话", "Starting conversations")}
            hint={t(
              "能否主动私聊架构上看不到的人。对方先找你、或已在同一个群里的不受影响；AI 替员工发消息同样适用。",
              "Whether people can start direct chats with people they can’t see in the org chart. Doesn’t affect people who contact you first or who share a group; also applies to AI messaging for employees.",
            )}
          >
            <ChoiceCards
              label={t("主动发起会话", "Starting conversations")}
              value={edit.dm_invisible}
              disabled={disabled || treeAll}
              onChange={(dm_invisible) => rec.setEdit({ dm_invisible })}
              opts={[
                ["allow", t("允许", "Allow")],
                ["deny", t("不允许", "Don’t allow")],
              ]}
            />
          </PolicySection>
          <p style={footnote}>
            {t(
              "也可以对你的 AI 说：「手机号只给管理员看」「员工只能看到本部门」——AI 会生成委托卡，你批准后生效，记入审计日志。",
              "You can also tell your AI: “Only admins can see phone numbers” or “Employees only see their own department” — it creates a request card that takes effect once you approve and is recorded in the audit log.",
            )}
          </p>
        </>
      )}
    </PolicyFrame>
  );
}
