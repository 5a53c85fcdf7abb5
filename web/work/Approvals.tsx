// The approvals app: the new request tab (one sentence or a template), the new request form, the
// boxes beside the selected request, and the template screens for admins. Every record lives on
// the work service; the client neither runs the flow nor checks forms.
import { useState } from "react";
import { t } from "../shell/i18n";
import { AiBadge, Button, EmptyState, ErrorState, LoadingBlock, Tag, displayName, fieldStyle, relativeTime, useIsMobile } from "../shell/ui";
import { AppIcon, APPROVAL_STATUS } from "../shell/workplaceTags";
import { RequestDetail } from "./ApprovalDetail";
import { NewRequest } from "./ApprovalForm";
import { ApprovalTemplates } from "./ApprovalTemplates";
import { AUTOFILL_KEY, OneSentence } from "./OneSentence";
import type { ApprovalTemplate } from "./approvalValues";
import { approvalApi, useWorkQuery, type WorkMe } from "./WorkApi";
import "./work.css";

type Box = "todo" | "done" | "mine" | "cc";
const BOXES: Box[] = ["todo", "done", "mine", "cc"];

// text-pairs
const TABS: { key: "apply" | Box; zh: string; en: string }[] = [
  { key: "apply", zh: "发起申请", en: "New request" },
  { key: "todo", zh: "待我审批", en: "To approve" },
  { key: "done", zh: "我已审批", en: "Approved by me" },
  { key: "mine", zh: "我发起的", en: "My requests" },
  { key: "cc", zh: "抄送我", en: "CC’d to me" },
];

export function Approvals({ sub, go, me }: { sub: string[]; go: (path: string) => void; me?: WorkMe }) {
  const mobile = useIsMobile();
  const [head, id] = sub;
  if (head === "templates") return <ApprovalTemplates onBack={() => go("apply")} />;
  if (head === "i" && id) return <RequestDetail id={id} onBack={() => window.history.back()} />;
  if (head === "new" && id) return <NewRequest templateId={id} onBack={() => window.history.back()} onSubmitted={(created) => go(`mine/${encodeURIComponent(created)}`)} />;
  const tab: "apply" | Box = BOXES.includes(head as Box) ? (head as Box) : "apply";
  const badge = (key: string) => (key === "todo" ? me?.counts?.approval?.todo ?? 0 : key === "cc" ? me?.counts?.approval?.cc_unread ?? 0 : 0);
  return (
    <div style={{ display: "flex", flexDirection: "column", height: "100%", minHeight: 0 }}>
      {!mobile && (
        <header style={{ display: "flex", alignItems: "center", gap: 10, padding: "16px 24px 8px" }}>
          <AppIcon icon="approval" color="#f59e0b" size={28} />
          <strong style={{ fontSize: 18, flex: 1 }}>{t("审批", "Approvals")}</strong>
          {me?.roles?.admin && <Button size="sm" onClick={() => go("templates")}>{t("管理审批模板", "Manage templates")}</Button>}
        </header>
      )}
      <div role="tablist" style={{ display: "flex", gap: 4, padding: "0 24px", borderBottom: "1px solid var(--line)", overflowX: "auto" }}>
        {TABS.map((x) => (
          <button key={x.key} role="tab" type="button" aria-selected={tab === x.key} onClick={() => go(x.key)} className="approvals-tab">
            {t(x.zh, x.en) /* text-pairs */}
            {badge(x.key) > 0 && <span className="approvals-tab-badge">{badge(x.key) > 99 ? "99+" : badge(x.key)}</span>}
          </button>
        ))}
      </div>
      {tab === "apply" ? (
        <div style={{ flex: 1, minHeight: 0, overflow: "auto" }}>
          <ApplyTab go={go} />
        </div>
      ) : mobile && id ? (
        <div style={{ flex: 1, minHeight: 0 }}>
          <RequestDetail key={id} id={id} onBack={() => go(tab)} />
        </div>
      ) : (
        <div style={{ flex: 1, minHeight: 0, display: "flex" }}>
          <div style={{ width: mobile ? "100%" : 380, flex: "none", overflowY: "auto", borderRight: mobile ? "none" : "1px solid var(--line)" }}>
            <BoxList box={tab} selected={id} go={go} />
          </div>
          {!mobile && (
            <div style={{ flex: 1, minWidth: 0 }}>
              {id ? <RequestDetail key={id} id={id} /> : <EmptyState icon="📋" title={t("选择左侧的一条审批查看详情", "Select a request on the left to see details")} />}
            </div>
          )}
        </div>
      )}
    </div>
  );
}

// text-pairs
const EXAMPLES: [string, string][] = [
  ["下周一请年假 3 天回国", "3 days of annual leave from next Monday to go home"],
  ["采购 2 台显示器 预算 3000 元 给设计组", "Buy 2 monitors for the design team, budget 3000"],
  ["《星火投放框架协议》盖合同章 2 份", "Stamp 2 copies of the Spark ads framework agreement"],
];

function ApplyTab({ go }: { go: (path: string) => void }) {
  const templates = useWorkQuery(() => approvalApi.templates() as Promise<ApprovalTemplate[]>, []);
  const [seed, setSeed] = useState(0);
  const [example, setExample] = useState("");
  const groups = new Map<string, ApprovalTemplate[]>();
  for (const tpl of templates.data ?? []) {
    const key = tpl.category || t("其他", "Other");
    groups.set(key, [...(groups.get(key) ?? []), tpl]);
  }
  const pick = (tpl: ApprovalTemplate) => {
    sessionStorage.removeItem(AUTOFILL_KEY);
    go(`new/${encodeURIComponent(tpl.id)}`);
  };
  return (
    <div style={{ padding: 24, display: "flex", flexDirection: "column", gap: 20, maxWidth: 900 }}>
      <OneSentence key={seed} initial={example} autoFocus placeholder={t("报销上周去新加坡的出租车 320 元", "Expense: taxi in Singapore last week, 320")} fallback={t("没认出要办什么，请直接选模板", "Couldn’t tell what you need. Pick a template")} onMatched={(tid) => go(`new/${encodeURIComponent(tid)}`)}>
        <div style={{ display: "flex", flexWrap: "wrap", gap: 6, marginTop: 8 }}>
          {EXAMPLES.map(([zh, en]) => (
            <button key={zh} type="button" onClick={() => { setExample(t(zh, en) /* text-pairs */); setSeed((n) => n + 1); }} className="apply-tab-chip">
              {t(zh, en) /* text-pairs */}
            </button>
          ))}
        </div>
      </OneSentence>
      {templates.data ? (
        [...groups].map(([name, list]) => (
          <section key={name}>
            <h3 style={{ fontSize: 14, margin: "0 0 8px", color: "var(--ink-2)" }}>{name}</h3>
            <div style={{ display: "grid", gridTemplateColumns: "repeat(auto-fill, minmax(200px, 1fr))", gap: 10 }}>
              {list.map((tpl) => (
                <button key={tpl.id} type="button" onClick={() => pick(tpl)} className="apply-tab-template">
                  <AppIcon icon={tpl.icon} color={tpl.color} size={36} />
                  <span style={{ display: "flex", flexDirection: "column", minWidth: 0 }}>
                    <span style={{ fontWeight: 500 }}>{tpl.name}</span>
                    <span style={{ fontSize: 12, color: "var(--ink-3)" }}>{tpl.description}</span>
                  </span>
                </button>
              ))}
            </div>
          </section>
        ))
      ) : templates.loading ? (
        <LoadingBlock />
      ) : (
        <ErrorState error={templates.error as { status?: number; message?: string }} onRetry={templates.reload} />
      )}
    </div>
  );
}

interface BoxItem {
  id: string;
  title: string;
  status: string;
  my_status?: string | null;
  cc_read?: boolean;
  summary?: [string, string][];
  applicant?: string;
  created?: number;
  current?: string[];
  ai_filled?: boolean;
}

// text-pairs
const MY_STATUS: Record<string, { tone: "green" | "red" | "gray"; zh: string; en: string }> = {
  approved: { tone: "green", zh: "已同意", en: "Approved" },
  rejected: { tone: "red", zh: "已拒绝", en: "Rejected" },
  transferred: { tone: "gray", zh: "已转交", en: "Forwarded" },
};

// text-pairs
const EMPTY: Record<Box, [string, string, string]> = {
  todo: ["🎉", "没有待你审批的", "Nothing to approve"],
  done: ["📭", "还没审批过", "You haven’t approved anything yet"],
  mine: ["📭", "还没发起过审批", "You haven’t submitted any requests"],
  cc: ["📭", "没有抄送给你的", "Nothing CC’d to you"],
};

function BoxList({ box, selected, go }: { box: Box; selected?: string; go: (path: string) => void }) {
  const [q, setQ] = useState("");
  const list = useWorkQuery(() => approvalApi.list(box, q), [box, q]);
  const names = list.data?.names ?? {};
  const items = (list.data?.items ?? []) as BoxItem[];
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 8, padding: 16 }} data-box={box}>
      <input value={q} onChange={(e) => setQ(e.target.value)} placeholder={t("搜索标题、编号、内容", "Search titles, numbers, content")} aria-label={t("搜索标题、编号、内容", "Search titles, numbers, content")} style={fieldStyle} />
      {!list.data ? (
        list.loading ? <LoadingBlock /> : <ErrorState error={list.error as { status?: number; message?: string }} onRetry={list.reload} />
      ) : items.length === 0 ? (
        <EmptyState icon={EMPTY[box][0]} title={t(EMPTY[box][1], EMPTY[box][2]) /* text-pairs */} />
      ) : (
        items.map((item) => {
          const mine = box === "done" && item.my_status ? MY_STATUS[item.my_status] : undefined;
          const status = APPROVAL_STATUS[item.status as keyof typeof APPROVAL_STATUS];
          return (
            <button key={item.id} type="button" onClick={() => go(`${box}/${encodeURIComponent(item.id)}`)} aria-current={selected === item.id || undefined} data-approval-item={item.id} className="approvals-approval-item">
              <span style={{ display: "flex", alignItems: "center", gap: 6 }}>
                {box === "cc" && item.cc_read === false && <span style={{ width: 6, height: 6, borderRadius: 3, background: "var(--danger)" }} />}
                <span style={{ flex: 1, fontWeight: 500, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{item.title}</span>
                {mine ? <Tag tone={mine.tone}>{t(mine.zh, mine.en) /* text-pairs */}</Tag> : status && <Tag tone={status.tone}>{status.label}</Tag>}
              </span>
              {(item.summary ?? []).length > 0 && <span className="box-list-hint">{(item.summary ?? []).map(([l, v]) => `${l}：${v}`).join("  ·  ")}</span>}
              <span style={{ fontSize: 12, color: "var(--ink-3)", display: "flex", gap: 8, flexWrap: "wrap" }}>
                {item.applicant && <span>{t("{name} 发起", "By {name}", { name: displayName(item.applicant, names) })}</span>}
                {item.created && <span>{relativeTime(item.created)}</span>}
                {item.status === "pending" && (item.current ?? []).length > 0 && <span>{t("等待 {names}", "Waiting for {names}", { names: (item.current ?? []).map((u) => displayName(u, names)).join(t("、", ", ")) })}</span>}
                {item.ai_filled && <AiBadge />}
              </span>
            </button>
          );
        })
      )}
    </div>
  );
}
