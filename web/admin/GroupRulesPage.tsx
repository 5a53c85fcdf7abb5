// Group controls: who may create groups, the size limit, who may @everyone and the recall limit.
// The server enforces them; members' apps read the same record.
import { useEffect, useState } from "react";
import { manageApi, type AdminIdentity } from "../chat/people/DirectoryClient";
import { t, tx } from "../shell/i18n";
import { fieldStyle } from "../shell/ui";
import { ChoiceCards, MovedNote, PolicyFrame, PolicySection, SaveBar, footnote, usePolicyRecord } from "./PolicyKit";
import { fieldNumber } from "./policyModel";

export interface GroupRules {
  create_group: "all" | "admins";
  max_members: number;
  mention_all: "group" | "group_admins" | "org_admins";
  recall_minutes: number;
}

interface RulesReply {
  rules: GroupRules;
  can_edit: boolean;
  version?: string;
}

export const GROUP_SIZES = [0, 50, 100, 200, 500, 1000, 2000];
export const MAX_CUSTOM_SIZE = 100_000;
const RECALLS: Array<[number, () => string]> = [
  [2, () => t("2 分钟", "2 minutes")],
  [10, () => t("10 分钟", "10 minutes")],
  [60, () => t("1 小时", "1 hour")],
  [1440, () => t("24 小时", "24 hours")],
  [10080, () => t("7 天", "7 days")],
  [0, () => t("不限", "No limit")],
];

/** Custom sizes outside 3 to 100000 (0 is "no limit") keep Save disabled. */
export const customSizeBlocked = (n: number) => n > 0 && (n < 3 || n > MAX_CUSTOM_SIZE);

export default function GroupRulesPage({ role }: { role: AdminIdentity }) {
  const rec = usePolicyRecord<RulesReply, GroupRules>(() => manageApi.rules() as Promise<unknown> as Promise<RulesReply>, (r) => ({ ...r.rules }), "rules");
  const [custom, setCustom] = useState(false);
  const loadedMax = rec.reply?.rules.max_members;
  // Edits kept over a reload may hold a custom size of their own.
  const shownMax = rec.edit?.max_members;
  useEffect(() => {
    if (shownMax !== undefined) setCustom(!GROUP_SIZES.includes(shownMax));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- set again per reply only, not per keystroke
  }, [rec.reply]);
  const canEdit = rec.reply?.can_edit === true;
  const edit = rec.edit;
  const disabled = !canEdit || rec.saving;
  const dirty = JSON.stringify(rec.loaded) !== JSON.stringify(edit);
  const loadedRecall = rec.reply?.rules.recall_minutes;
  const recalls = loadedRecall !== undefined && !RECALLS.some(([n]) => n === loadedRecall) ? [...RECALLS, [loadedRecall, () => t("{n} 分钟", "{n} min", { n: loadedRecall })] as [number, () => string]] : RECALLS;
  const control = { ...fieldStyle, width: "auto" };

  return (
    <PolicyFrame
      role={role}
      canEdit={canEdit}
      error={rec.error}
      ready={!!edit}
      intro={tx(
        "对全组织所有群生效，由服务器执行（改客户端、经 AI 调接口都绕不过去）。单聊不受影响；{admins}建群、拉人不受「谁能建群」「人数上限」限制，全员群、大群由管理员来建。",
        "Applies to every group in the organization and is enforced by the server (modified clients or AI API calls can’t get around it). Direct chats aren’t affected; {admins} aren’t limited by “Who can create groups” or “Size limit”, so admins create all-hands and large groups.",
        { admins: <b key="a">{t("组织管理员", "Organization admins")}</b> },
      )}
      viewOnly={t("你只能查看，修改需要「群管控」管理权限（找超级管理员授予）。", "You can only view this; changing it requires Group controls admin rights (ask a super admin).")}
      notice={
        <MovedNote
          moved={rec.moved}
          labels={{ create_group: t("谁能建群", "Who can create groups"), max_members: t("普通群人数上限", "Group size limit"), mention_all: t("谁能 @所有人", "Who can @everyone"), recall_minutes: t("撤回时限", "Recall time limit") }}
        />
      }
      footer={
        <SaveBar
          dirty={dirty}
          saving={rec.saving}
          blocked={!!edit && custom && customSizeBlocked(edit.max_members)}
          onRevert={() => {
            rec.revert();
            if (loadedMax !== undefined) setCustom(!GROUP_SIZES.includes(loadedMax));
          }}
          onSave={() => edit && void rec.save(() => manageApi.putRules({ ...edit, version: rec.reply?.version }), t("已保存，立即生效", "Saved, effective immediately"))}
        />
      }
    >
      {edit && (
        <>
          <PolicySection title={t("谁能建群", "Who can create groups")} hint={t("关掉后，普通成员的「发起群聊」会被拒绝（会议临时群也算群）。", "When off, regular members can’t start group chats (temporary meeting groups count as groups).")}>
            <ChoiceCards
              label={t("谁能建群", "Who can create groups")}
              value={edit.create_group}
              disabled={disabled}
              onChange={(create_group) => rec.setEdit({ create_group })}
              opts={[
                ["all", t("所有成员", "All members")],
                ["admins", t("仅组织管理员", "Organization admins only"), t("成员需要群时找管理员建，或在已有群里沟通", "Members ask admins to create groups or use existing ones")],
              ]}
            />
          </PolicySection>
          <PolicySection title={t("普通群人数上限", "Group size limit")} hint={t("已加入和已邀请的人都算。超过的群不会被解散，只是不能再拉人。", "Joined and invited people both count. Larger groups aren’t disbanded; they just can’t add more people.")}>
            <div style={{ display: "flex", gap: 8, alignItems: "center", flexWrap: "wrap" }}>
              <select
                aria-label={t("人数上限", "Size limit")}
                disabled={disabled}
                value={custom ? "custom" : String(edit.max_members)}
                onChange={(e) => {
                  if (e.target.value === "custom") setCustom(true);
                  else {
                    setCustom(false);
                    rec.setEdit({ max_members: Number(e.target.value) });
                  }
                }}
                style={control}
              >
                {GROUP_SIZES.map((n) => (
                  <option key={n} value={String(n)}>
                    {n === 0 ? t("不限", "No limit") : t("{n} 人", "{n} people", { n })}
                  </option>
                ))}
                <option value="custom">{t("自定义…", "Custom…")}</option>
              </select>
              {custom && (
                <input
                  type="number"
                  min={3}
                  max={MAX_CUSTOM_SIZE}
                  aria-label={t("自定义人数", "Custom size")}
                  placeholder={t("人数", "People")}
                  disabled={disabled}
                  value={edit.max_members === 0 ? "" : String(edit.max_members)}
                  onChange={(e) => rec.setEdit({ max_members: fieldNumber(e.target.value, true) })}
                  style={{ ...fieldStyle, width: 120 }}
                />
              )}
            </div>
            {custom && customSizeBlocked(edit.max_members) && (
              <div role="alert" style={{ fontSize: 12, color: "var(--danger)", marginTop: 6 }}>
                {t("自定义人数要在 3 到 {max} 之间", "A custom size must be between 3 and {max}", { max: MAX_CUSTOM_SIZE })}
              </div>
            )}
          </PolicySection>
          <PolicySection title={t("谁能 @所有人", "Who can @everyone")} hint={t("@所有人 会给每个人发提醒。纯文字「@所有人」不算。", "@everyone notifies everyone. Plain text “@所有人” doesn’t count.")}>
            <ChoiceCards
              label={t("谁能 @所有人", "Who can @everyone")}
              value={edit.mention_all}
              disabled={disabled}
              onChange={(mention_all) => rec.setEdit({ mention_all })}
              opts={[
                ["group", t("按各群设置", "Per-group setting"), t("默认群主和群管理员可以；群主可以在群设置里放开给所有成员", "By default the owner and group admins can; owners can open it to all members in group settings")],
                ["group_admins", t("仅群主和群管理员", "Owner and group admins only"), t("各群不能再放开给普通成员", "Groups can’t open it to regular members")],
                ["org_admins", t("仅组织管理员", "Organization admins only"), t("群主也不行，适合大公司控制打扰", "Not even owners; suits large companies that want fewer interruptions")],
              ]}
            />
          </PolicySection>
          <PolicySection title={t("撤回时限", "Recall time limit")} hint={t("成员撤回自己消息的时间限制；群主和群管理员撤回别人的消息不受影响。", "How long members can recall their own messages; owners and group admins recalling others’ messages aren’t affected.")}>
            <select aria-label={t("撤回时限", "Recall time limit")} disabled={disabled} value={String(edit.recall_minutes)} onChange={(e) => rec.setEdit({ recall_minutes: Number(e.target.value) })} style={control}>
              {recalls.map(([n, label]) => (
                <option key={n} value={String(n)}>
                  {label()}
                </option>
              ))}
            </select>
          </PolicySection>
          <p style={footnote}>
            {t(
              "也可以直接对你的 AI 说：「把撤回时限改成 10 分钟」「以后只有管理员能建群」——AI 会生成委托卡，你批准后生效，记入审计日志。",
              "You can also tell your AI: “Set the recall limit to 10 minutes” or “From now on only admins can create groups” — it creates a request card that takes effect once you approve and is recorded in the audit log.",
            )}
          </p>
        </>
      )}
    </PolicyFrame>
  );
}
