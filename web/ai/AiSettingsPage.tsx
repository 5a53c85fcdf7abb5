// The "AI assistant" page of the personal settings: an overview, the switch that pauses every AI,
// the section bar and the sections themselves, with scrolling to a section given in the route.
import { useCallback, useEffect, useRef, useState } from "react";
import { AiServiceSection } from "../settings/AppearancePage";
import { t } from "../shell/i18n";
import { chatRoute } from "../shell/route";
import { SettingsPage, SettingsRow, SettingsSection, SettingsSwitch, useSettingsToast } from "../shell/settingsKit";
import { Button, useClientVersion, useHashRoute, useNow } from "../shell/ui";
import { aiActivityLog } from "./AiGatewayApi";
import { AuthorizedAis } from "./AiGrants";
import { aiInboxPending, getAiPolicy, saveAiPolicy, type AiPolicyPatch } from "./aiPolicy";
import { DataProtection, KeyContacts, PermissionRules } from "./AiRules";
import { AI_SETTINGS_SECTIONS, doneLastDay, flowRuleLabels, isFlowAsk, logActionLabel, logDecisionLabel, logTime, sectionLabel, type AiActivityItem, type AiSettingsSection } from "./aiSettingsData";
import { TasksForAiSection } from "./AiTasks";
import { OrgAiControls } from "./OrgAiControls";
import "./ai.css";

const TOAST_MS = 2200;
const muted = { fontSize: 12, color: "var(--ink-3)" } as const;
const sectionId = (s: string) => "me-ai-" + s;

function scrollToSection(section: string): void {
  document.getElementById(sectionId(section))?.scrollIntoView({ block: "start" });
}

/** Finds the section's element (it may mount late), scrolls to it, and once more if nothing moved. */
export function useSectionScroll(section: string | undefined): void {
  useEffect(() => {
    if (!section) return;
    let tries = 0;
    let timer: ReturnType<typeof setTimeout>;
    const attempt = () => {
      const el = document.getElementById(sectionId(section));
      if (!el) {
        if (tries++ < 29) timer = setTimeout(attempt, 100);
        return;
      }
      el.scrollIntoView({ block: "start" });
      const scroller = el.closest("[data-settings-scroll]");
      const top = scroller?.scrollTop;
      timer = setTimeout(() => {
        if (scroller && scroller.scrollTop === top) el.scrollIntoView({ block: "start" });
      }, 500);
    };
    attempt();
    return () => clearTimeout(timer);
  }, [section]);
}

// Toasts wait their turn so that two in a row are both read.
function useQueuedToast(): { say: (text: string) => void; element: ReturnType<typeof useSettingsToast>["element"] } {
  const toast = useSettingsToast(TOAST_MS);
  const { show } = toast;
  const freeAt = useRef(0);
  const say = useCallback(
    (text: string) => {
      const wait = Math.max(0, freeAt.current - Date.now());
      freeAt.current = Date.now() + wait + TOAST_MS;
      if (wait) setTimeout(() => show(text), wait);
      else show(text);
    },
    [show],
  );
  return { say, element: toast.element };
}

function Tile({ label, value, note, hot, onClick }: { label: string; value: string; note: string; hot?: boolean; onClick: () => void }) {
  return (
    <button type="button" data-tile={label} onClick={onClick} data-hot={hot || undefined} className="hover-row ai-settings-page-tile">
      <div style={muted}>{label}</div>
      <div data-tile-value="" style={{ fontSize: 22, fontWeight: 600 }}>
        {value}
      </div>
      <div style={{ ...muted, color: hot ? "#b45309" : muted.color }}>{note}</div>
    </button>
  );
}

function ActivityLog({ items, failed, onRefresh, id, now }: { items: AiActivityItem[] | null; failed: boolean; onRefresh: () => void; id: string; now: number }) {
  const [all, setAll] = useState(false);
  const list = items ?? [];
  return (
    <SettingsSection
      id={id}
      title={t("最近 AI 代我做了什么", "What AI did for me recently")}
      desc={t("每一次读取、发送、被拦截都有记录，只有你自己看得到。", "Every read, send and block is logged, and only you can see it.")}
      extra={
        <Button size="sm" kind="plain" onClick={onRefresh}>
          {t("刷新", "Refresh")}
        </Button>
      }
    >
      {failed ? (
        <div style={{ padding: 14, ...muted }}>{t("暂时连不上网关，稍后再试", "Can’t reach the gateway. Try again later")}</div>
      ) : items === null ? (
        <div style={{ padding: 14, ...muted }}>{t("加载中…", "Loading…")}</div>
      ) : list.length === 0 ? (
        <div style={{ padding: 14, ...muted }}>{t("还没有记录", "No records yet")}</div>
      ) : (
        <>
          {(all ? list : list.slice(0, 5)).map((i) => {
            const d = logDecisionLabel(i);
            const color = d.tone === "red" ? "var(--danger)" : d.tone === "amber" ? "#b45309" : "var(--ink-2)";
            return (
              <div key={i.id} data-log-item="" style={{ display: "flex", gap: 10, padding: "8px 16px", borderTop: "1px solid var(--line)", fontSize: 13 }}>
                <span style={{ color, whiteSpace: "nowrap" }}>{d.text}</span>
                <span style={{ flex: 1, minWidth: 0 }}>
                  {i.agent && i.agent + " · "}
                  {logActionLabel(i.action)}
                  {i.target && " · " + i.target}
                  {i.summary && <span style={muted}> {i.summary}</span>}
                  {isFlowAsk(i) && <span style={{ display: "block", ...muted }}>{flowRuleLabels(i)}</span>}
                </span>
                <span style={muted}>{logTime(i.ts, now)}</span>
              </div>
            );
          })}
          {list.length > 5 && (
            <div style={{ padding: "8px 16px", borderTop: "1px solid var(--line)" }}>
              <Button size="sm" kind="plain" onClick={() => setAll((v) => !v)}>
                {all ? t("收起", "Show less") : t("查看全部 {n} 条", "See all {n}", { n: list.length })}
              </Button>
            </div>
          )}
        </>
      )}
    </SettingsSection>
  );
}

export default function AiSettingsPage({ onBack, section }: { onBack?: () => void; section?: string }) {
  useClientVersion();
  const now = useNow(60_000);
  const { go } = useHashRoute();
  const toast = useQueuedToast();
  const policy = getAiPolicy();
  const pending = aiInboxPending();
  const pendingIds = pending.map((d) => d.id).join(",");
  const [activity, setActivity] = useState<AiActivityItem[] | null>(null);
  const [activityFailed, setActivityFailed] = useState(false);
  const [grants, setGrants] = useState<{ live: number; paused: number } | null>(null);
  const [orgShown, setOrgShown] = useState(false);

  const loadActivity = useCallback(() => {
    aiActivityLog(100).then(
      (items) => {
        setActivity(items as unknown as AiActivityItem[]);
        setActivityFailed(false);
      },
      () => setActivityFailed(true),
    );
  }, []);
  // A decision taken elsewhere changes the pending list, and with it the log.
  useEffect(() => loadActivity(), [loadActivity, pendingIds]);
  useSectionScroll(section);

  const { say } = toast;
  const save = useCallback(
    (patch: AiPolicyPatch, ok = t("已保存，立即生效", "Saved. Takes effect now")) => {
      // Both outcomes are told in the toast.
      void saveAiPolicy(patch).then(
        () => say(ok),
        () => say(t("保存失败，请重试", "Couldn’t save. Please try again")),
      );
    },
    [say],
  );
  const sections = AI_SETTINGS_SECTIONS.filter((s) => s !== "org" || orgShown);
  const done = activity ? String(doneLastDay(activity, now)) : "–";

  return (
    <SettingsPage title={t("AI 助理", "AI assistant")} subtitle={t("让 Claude、ChatGPT 等你常用的 AI 以你的身份办事", "Let Claude, ChatGPT and other AIs you use work on your behalf")} onBack={onBack}>
      <div style={{ display: "flex", gap: 10, flexWrap: "wrap" }}>
        <Tile label={t("已连接的 AI", "Connected AIs")} value={grants ? String(grants.live) : "–"} note={grants?.paused ? t("{n} 个已暂停", "{n} paused", { n: grants.paused }) : ""} onClick={() => scrollToSection("apps")} />
        <Tile
          label={t("待你确认", "Awaiting approval")}
          value={String(pending.length)}
          hot={pending.length > 0}
          note={pending.length > 0 ? t("点这里去处理", "Click to review") : t("没有待办", "Nothing pending")}
          onClick={() => go("ai")}
        />
        <Tile label={t("AI 代你做了", "Done by AI")} value={done} note={activityFailed ? t("暂时连不上网关", "Can’t reach the gateway") : t("近 24 小时", "Last 24 hours")} onClick={() => scrollToSection("audit")} />
      </div>
      <SettingsSection tone={policy.paused ? "danger" : undefined}>
        <SettingsRow
          danger={policy.paused}
          title={policy.paused ? t("已暂停所有 AI", "All AI paused") : t("暂停所有 AI", "Pause all AI")}
          desc={
            policy.paused
              ? t("所有 AI 现在都不能以你的名义发消息、建群、拉人或做其他写操作，只能读。", "No AI can send messages, create groups, add people or make other changes as you right now. Read-only.")
              : t("出了问题一键停下：所有 AI 的写操作立即被拦截，随时可以恢复。", "Stop everything in one tap: all AI write actions are blocked right away. You can resume anytime.")
          }
        >
          <SettingsSwitch on={policy.paused} danger label={t("暂停所有 AI", "Pause all AI")} onChange={(on) => void save({ paused: on }, on ? t("已暂停所有 AI 的写操作", "All AI write actions paused") : t("已恢复｜AI", "Resumed"))} />
        </SettingsRow>
      </SettingsSection>
      <nav aria-label={t("AI 助理分区", "AI assistant sections")} style={{ display: "flex", gap: 6, flexWrap: "wrap" }}>
        {sections.map((s) => (
          <button key={s} type="button" data-section-button={s} onClick={() => scrollToSection(s)} className="ai-settings-section-chip" style={{ background: section === s ? "var(--brand-soft)" : "var(--surface)" }}>
            {sectionLabel(s as AiSettingsSection)}
          </button>
        ))}
      </nav>
      <AuthorizedAis id={sectionId("apps")} policy={policy} now={now} onToast={toast.say} onCount={(live, paused) => setGrants({ live, paused })} />
      <TasksForAiSection id={sectionId("tasks")} onToast={toast.say} onOpenRoom={(roomId, eventId) => (location.hash = chatRoute(roomId, eventId))} />
      <PermissionRules id={sectionId("rules")} policy={policy} save={save} />
      <DataProtection id={sectionId("flow")} policy={policy} save={save} />
      <KeyContacts id={sectionId("vip")} policy={policy} save={save} />
      <ActivityLog id={sectionId("audit")} items={activity} failed={activityFailed} onRefresh={loadActivity} now={now} />
      <OrgAiControls id={sectionId("org")} onToast={toast.say} onVisible={setOrgShown} />
      <AiServiceSection id={sectionId("service")} onToast={toast.say} />
      {toast.element}
    </SettingsPage>
  );
}
