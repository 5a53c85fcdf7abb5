// Data security: the global watermark, switched at once, with a preview drawn from the admin's own mark.
import { useState } from "react";
import { manageApi, type AdminIdentity } from "../chat/people/DirectoryClient";
import { t } from "../shell/i18n";
import { SettingsSwitch } from "../shell/settingsKit";
import { errorText, toast } from "../shell/ui";
import { PolicyFrame, PolicySection, footnote, usePolicyRecord } from "./PolicyKit";
import { previewTile } from "./policyModel";
import "./admin.css";

interface SecurityReply {
  settings: { watermark: boolean };
  can_edit: boolean;
  sample: string;
}

function Bubble({ own = false, text }: { own?: boolean; text: string }) {
  return <div className="security-bubble" style={{ alignSelf: own ? "flex-end" : "flex-start", background: own ? "var(--brand-soft, rgba(51,112,255,.12))" : "var(--surface)" }}>{text}</div>;
}

export default function SecurityPage({ role }: { role: AdminIdentity }) {
  const rec = usePolicyRecord<SecurityReply, { watermark: boolean }>(() => manageApi.security() as Promise<unknown> as Promise<SecurityReply>, (r) => ({ ...r.settings }));
  const [busy, setBusy] = useState(false);
  const canEdit = rec.reply?.can_edit === true;
  const on = rec.reply?.settings.watermark === true;
  const flip = async () => {
    setBusy(true);
    try {
      await manageApi.putSecurity({ watermark: !on });
      toast(on ? t("已关闭全局水印", "Global watermark turned off") : t("已开启全局水印，成员客户端几秒内生效", "Global watermark turned on; members’ apps update within seconds"));
      rec.reload();
    } catch (e) {
      toast(errorText(e), "err");
    } finally {
      setBusy(false);
    }
  };
  return (
    <PolicyFrame
      role={role}
      canEdit={canEdit}
      error={rec.error}
      ready={!!rec.reply}
      intro={t("防止聊天记录、文件、内部系统被截屏外传。", "Discourages leaking chats, files and internal tools via screenshots.")}
      viewOnly={t("你只能查看，修改需要「数据安全」管理权限（找超级管理员授予）。", "You can only view this; changing it requires Data security admin rights (ask a super admin).")}
    >
      <PolicySection
        title={t("全局水印", "Global watermark")}
        hint={t(
          "开启后，所有成员的桌面端、手机端和网页版都会在聊天、网盘预览、站点页面上叠加半透明的「姓名 + 账号后四位」。成员自己不能关闭。",
          "When on, every member’s desktop, mobile and web app overlays a semi-transparent “name + last four of account” on chats, Drive previews and site pages. Members can’t turn it off.",
        )}
      >
        <div style={{ display: "flex", alignItems: "center", gap: 12 }}>
          <div style={{ flex: 1 }}>
            <div data-watermark-state style={{ fontSize: 14, fontWeight: 600 }}>{on ? t("已开启", "On") : t("未开启", "Off")}</div>
            <div style={{ fontSize: 12, color: "var(--ink-3)", marginTop: 2 }}>
              {t("截图里能看出是谁的屏幕，便于追溯；它是威慑和追溯手段，挡不住拍照或拷贝文字。", "Screenshots show whose screen it was, which helps tracing; it’s a deterrent and tracing tool, and can’t stop photos or copied text.")}
            </div>
          </div>
          <SettingsSwitch on={on} label={t("全局水印", "Global watermark")} disabled={!canEdit || busy} onChange={() => void flip()} />
        </div>
        <div style={{ fontSize: 13, fontWeight: 500, margin: "16px 0 6px" }}>{t("效果预览（以你自己为例）", "Preview (using you as an example)")}</div>
        <div data-watermark-preview className="security-page-watermark-preview" style={{ backgroundImage: `url("${previewTile(rec.reply?.sample ?? "")}")` }}>
          <Bubble text={t("项目周会改到周四下午三点", "The weekly project meeting moved to Thursday 3 PM")} />
          <Bubble own text={t("收到，我同步给客户", "Got it, I’ll update the client")} />
          <Bubble text={t("报价单在群文件里", "The quote is in the group files")} />
        </div>
      </PolicySection>
      <p style={footnote}>{t("修改会记入审计日志。成员客户端几秒到几分钟内生效（切回窗口时立即刷新）。", "Changes are recorded in the audit log. Members’ apps update within seconds to minutes (immediately when they switch back to the window).")}</p>
    </PolicyFrame>
  );
}
