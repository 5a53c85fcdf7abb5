// "Authorized AIs": the organisation's blocks and the gateway's alerts, one card per live grant,
// connections left on the unified entry, the connection guides and the grants revoked lately.
import { useEffect, useState, type ReactNode } from "react";
import { currentSession } from "../core/index";
import { CLOUD, cloudSession } from "../onboarding/cloud";
import { t } from "../shell/i18n";
import { SettingsSection } from "../shell/settingsKit";
import { Button } from "../shell/ui";
import { listAiGrants, type AiGrant, type AiScopeGroup } from "./AiGatewayApi";
import { aiAlerts, clearAiAlerts, type AiPolicy } from "./aiPolicy";
import { AI_SCOPE_GROUPS, grantName, isLiveGrant, listMcpConnections, localDate, matchConnectionToGrant, revokeMcpConnection, type McpConnection } from "./aiSettingsData";
import { ConnectGuides } from "./ConnectGuides";
import { GrantCard, failed, muted, perform, type Toast } from "./GrantCard";
import "./ai.css";

interface Loaded {
  grants: AiGrant[];
  groups: AiScopeGroup[];
  orgEnabled: boolean;
  orgBlock?: string;
}

async function loadConnections(): Promise<McpConnection[]> {
  if (!CLOUD || !cloudSession()) return [];
  const slug = currentSession()?.org?.slug;
  const all = await listMcpConnections();
  return all.filter((c) => !slug || !c.org || c.org === slug);
}

function AlertBox({ title, lines, hint, onGotIt }: { title: string; lines: ReactNode[]; hint: string; onGotIt: () => void }) {
  return (
    <div role="alert" className="ai-grants-alert">
      <b>{title}</b>
      {lines.map((line, i) => (
        <div key={i}>{line}</div>
      ))}
      <div style={muted}>{hint}</div>
      <div>
        <Button size="sm" onClick={onGotIt}>
          {t("知道了", "Got it")}
        </Button>
      </div>
    </div>
  );
}

function Alerts({ onToast }: { onToast: Toast }) {
  const alerts = aiAlerts();
  if (!alerts.length) return null;
  const injection = alerts.filter((a) => a.kind === "injection");
  const other = alerts.filter((a) => a.kind !== "injection");
  const gotIt = () =>
    void clearAiAlerts(alerts).then(
      () => onToast(t("已清除提醒", "Alert cleared")),
      (e: unknown) => onToast(failed(e)),
    );
  return (
    <>
      {injection.length > 0 && (
        <AlertBox
          title={t("有同事的消息疑似在诱导你的 AI", "A colleague’s message may be trying to manipulate your AI")}
          lines={injection.slice(0, 3).map((a) => a.reason)}
          hint={t("网关已在交给 AI 的数据里标注这条消息；AI 回复这个人时，超出对方权限的内容会先转给你确认。", "The gateway flagged this message in the data given to the AI; when the AI replies to this person, anything beyond their permissions goes to you for confirmation first.")}
          onGotIt={gotIt}
        />
      )}
      {other.length > 0 && (
        <AlertBox
          title={t("有 AI 被自动暂停", "An AI was paused automatically")}
          lines={other.slice(0, 3).map((a) => (
            <>
              {a.agent || "AI"}
              {"："}
              {a.reason}
            </>
          ))}
          hint={t("常见原因是它读到了同事消息里藏的恶意指令（提示注入）。确认安全后在它的卡片上点「恢复」；拿不准就直接撤销。", "Usually it read malicious instructions hidden in a colleague’s message (prompt injection). Once you’re sure it’s safe, click Resume on its card; if unsure, revoke it.")}
          onGotIt={gotIt}
        />
      )}
    </>
  );
}

function Orphans({ list, onToast, onChanged }: { list: McpConnection[]; onToast: Toast; onChanged: () => void }) {
  const [busy, setBusy] = useState<string | null>(null);
  if (!list.length) return null;
  const disconnect = (c: McpConnection) => perform(() => revokeMcpConnection(c.id), (on) => setBusy(on ? c.id : null), onToast, t("已断开", "Disconnected"), onChanged);
  return (
    <div data-orphans="" style={{ padding: "12px 16px", borderTop: "1px solid var(--line)", fontSize: 13, display: "flex", flexDirection: "column", gap: 6 }}>
      <b>{t("统一入口上还有 {n} 个连接", "{n} connections remain on the unified entry", { n: list.length })}</b>
      <div style={muted}>{t("在本组织里已经找不到对应的授权（可能已在别处撤销），它们已无法调用；断开可清理干净。", "Their authorizations can no longer be found in this organization (possibly revoked elsewhere), so they can’t make calls; disconnect to clean up.")}</div>
      {list.map((c) => (
        <div key={c.id} data-orphan={c.id} style={{ display: "flex", alignItems: "center", gap: 8 }}>
          <span style={{ flex: 1 }}>
            {c.client_name}
            {" · "}
            {c.created_at ? t("{date} 连接", "Connected {date}", { date: localDate(c.created_at) }) : ""}
          </span>
          <Button size="sm" busy={busy === c.id} onClick={() => disconnect(c)}>
            {t("断开", "Disconnect")}
          </Button>
        </div>
      ))}
    </div>
  );
}

export function AuthorizedAis({ policy, now, onToast, onCount, id }: { policy: AiPolicy; now: number; onToast: Toast; onCount: (live: number, paused: number) => void; id?: string }) {
  const [data, setData] = useState<Loaded | null>(null);
  const [error, setError] = useState("");
  const [connections, setConnections] = useState<McpConnection[] | null>(null);
  const [version, setVersion] = useState(0);
  const otherAlerts = aiAlerts().filter((a) => a.kind !== "injection").length;
  const reload = () => setVersion((v) => v + 1);
  useEffect(() => {
    let live = true;
    listAiGrants().then(
      (r) => {
        if (!live) return;
        const grants = Array.isArray(r.grants) ? r.grants : [];
        setData({ grants, groups: Array.isArray(r.groups) && r.groups.length ? r.groups : AI_SCOPE_GROUPS, orgEnabled: r.org_ai_enabled !== false, orgBlock: r.org_block?.error });
        setError("");
        const shown = grants.filter(isLiveGrant);
        onCount(shown.length, shown.filter((g) => g.status === "suspended").length);
        loadConnections().then(
          (c) => live && setConnections(c),
          () => live && setConnections([]),
        );
      },
      (e: unknown) => live && setError(e instanceof Error ? e.message : String(e)),
    );
    return () => {
      live = false;
    };
  // eslint-disable-next-line react-hooks/exhaustive-deps -- onCount only reports upward; a new one from the parent must not load again
  }, [version, otherAlerts]);
  const grants = data?.grants ?? [];
  const shown = grants.filter(isLiveGrant);
  const paused = shown.filter((g) => g.status === "suspended").length;
  const pairing = data && connections ? matchConnectionToGrant(grants, connections) : null;
  const weekAgo = now - 7 * 86_400_000;
  const revoked = grants.filter((g) => !isLiveGrant(g) && (!g.revoked || g.revoked >= weekAgo));
  const summary = !data
    ? error
      ? t("暂时连不上网关", "Can’t reach the gateway")
      : t("加载中…", "Loading…")
    : shown.length
      ? t("{n} 个 AI 可以以你的身份工作", "{n} AIs can work as you", { n: shown.length }) + (paused ? t("，{n} 个已暂停", ", {n} paused", { n: paused }) : "")
      : t("还没有 AI 能以你的身份工作", "No AI can work as you yet");
  return (
    <SettingsSection
      id={id}
      title={t("已授权的 AI", "Authorized AIs")}
      desc={
        summary +
        t(
          "。每个 AI 都是独立授权：只在你勾选的范围内、按下面的「授权规则」工作，做的每件事都有记录；暂停和撤销立即生效。",
          ". Each AI is authorized separately: it works only within the scope you checked and the Permission rules below, everything it does is logged, and pausing or revoking takes effect immediately.",
        )
      }
      extra={
        <Button size="sm" kind="plain" onClick={reload}>
          {t("刷新", "Refresh")}
        </Button>
      }
    >
      {data && !data.orgEnabled && (
        <div role="alert" data-org-off="" style={{ padding: "10px 16px", color: "var(--danger)", fontSize: 13 }}>
          {t("组织管理员已关闭 AI 接入，所有 AI 暂时都不能使用。", "Your organization admin turned off AI access, so no AI can be used for now.")}
        </div>
      )}
      {data?.orgEnabled && data.orgBlock && (
        <div role="alert" style={{ padding: "10px 16px", color: "var(--danger)", fontSize: 13 }}>
          {data.orgBlock}
          {t("。你授权的 AI 暂时都不能使用，需要时请联系组织管理员。", ". The AIs you authorized can’t be used for now; contact your organization admin if needed.")}
        </div>
      )}
      <Alerts onToast={onToast} />
      {error && <div style={{ padding: "10px 16px", color: "var(--danger)", fontSize: 13 }}>{t("暂时连不上网关：{error}", "Can’t reach the gateway: {error}", { error })}</div>}
      {data && shown.length === 0 && (
        <div style={{ padding: "12px 16px" }}>
          <div style={{ fontSize: 14 }}>{t("还没有授权任何 AI", "No AI authorized yet")}</div>
          <div style={muted}>{t("按下面「连接新的 AI」在你常用的 AI 里填一个地址，登录并勾选权限即可。", "Under “Connect a new AI” below, enter an address in the AI you use, sign in and check permissions.")}</div>
        </div>
      )}
      {shown.map((g) => (
        <GrantCard key={g.id} grant={g} connection={pairing?.paired.get(g.id)} sure={!!pairing?.sure.has(g.id)} groups={data!.groups} policy={policy} now={now} onToast={onToast} onChanged={reload} />
      ))}
      {pairing && <Orphans list={pairing.orphans} onToast={onToast} onChanged={reload} />}
      <ConnectGuides onToast={onToast} />
      {revoked.length > 0 && (
        <details style={{ padding: "10px 16px", borderTop: "1px solid var(--line)", fontSize: 13 }}>
          <summary style={{ cursor: "pointer" }}>{t("最近 7 天撤销的（{n}）", "Revoked in the last 7 days ({n})", { n: revoked.length })}</summary>
          {revoked.map((g) => (
            <div key={g.id} style={{ ...muted, padding: "2px 0" }}>
              {grantName(g)}
              {" · "}
              {g.revoked ? t("{date} 撤销", "Revoked {date}", { date: localDate(g.revoked) }) : t("已撤销", "Revoked")}
              {g.status_reason && " · " + g.status_reason}
            </div>
          ))}
        </details>
      )}
    </SettingsSection>
  );
}
