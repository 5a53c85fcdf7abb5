// The "#/ai-feed" page: what the user's AIs read, did, were blocked from or wait on, with today's
// statistics, filters by AI and category and the pending drafts inline.
import { useCallback, useEffect, useRef, useState, type CSSProperties } from "react";
import { roomTitle } from "../core/conversations";
import { getClient, isReady } from "../core/sessions";
import { t } from "../shell/i18n";
import { chatRoute } from "../shell/route";
import { Button } from "../shell/ui";
import { AiPageHeader, DraftCard, draftCards } from "./AiDrafts";
import { usePendingDrafts } from "./aiEntries";
import { ruleLabel } from "./aiRulesData";
import { logActionLabel } from "./aiSettingsData";
import { aiColor, dayHeading, loadFeed, mergeFeed, probeFeedStats, type FeedItem, type FeedReply, type FeedRow } from "./aiFeedData";
import "./ai.css";

// text-pairs
const CATEGORIES: Array<[string, string, string]> = [
  ["", "全部", "All"],
  ["done", "已办", "Done"],
  ["ask", "等你确认", "Awaiting you"],
  ["read", "读取", "Read"],
  ["blocked", "被拦", "Blocked"],
];

// text-pairs
const DRAFT_CHIPS: Record<string, [string, string]> = {
  pending: ["等你确认", "Awaiting you"],
  sending: ["发送中", "Sending"],
  sent: ["你已批准 · 已发出", "You approved · Sent"],
  rejected: ["你已拒绝", "You declined"],
  cancelled: ["AI 撤回了", "AI withdrew"],
  expired: ["已过期", "Expired"],
  failed: ["发送失败", "Failed to send"],
};

const AMBER = "#b45309";
const RED = "var(--danger)";

function roomName(id: string): string | null {
  const room = isReady() ? getClient().getRoom(id) : null;
  return room ? roomTitle(room) : null;
}

function FeedRowView({ row, onOpenRoom }: { row: FeedRow; onOpenRoom: (roomId: string, eventId?: string) => void }) {
  const { item } = row;
  const d = new Date(item.at);
  const time = `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
  let head: string;
  let sub = "";
  let color: string | undefined;
  if (item.category === "read") {
    const names = row.rooms.map(roomName).filter((n): n is string => !!n);
    const n = Math.max(1, row.rooms.length);
    head = t("读了 {n} 个会话", "Read {n} chats", { n }) + " " + (names.length ? names.slice(0, 6).join(t("、", ", ")) + (names.length > 6 ? t(" 等", "…") : "") : (item.target ?? ""));
  } else if (item.category === "blocked") {
    color = RED;
    const target = item.target && !/^(GET|POST) /.test(item.target) ? " · " + item.target : "";
    head = t("被拦：", "Blocked: ") + logActionLabel(item.action, item.action_label) + target;
    const rules = item.ruleKeys?.length ? item.ruleKeys.map(ruleLabel) : (item.rules ?? []);
    sub = (item.summary || item.decision_label || "") + (rules.length ? t("（触发规则：{rules}）", " (rules: {rules})", { rules: rules.join(t("、", ", ")) }) : "");
  } else {
    if (item.category === "ask") color = AMBER;
    head = logActionLabel(item.action, item.action_label) + (item.target ? " · " + item.target : "");
    sub = item.draft?.edited && item.draft.final_body ? item.draft.final_body : (item.summary ?? "");
  }
  // text-pairs
  const chip = item.draft ? DRAFT_CHIPS[item.draft.status] : item.category === "ask" ? (["在等你", "Waiting for you"] as [string, string]) : null;
  const room = item.room_id;
  const open = room ? () => onOpenRoom(room, item.event_id) : undefined;
  return (
    <div
      data-testid="feed-row"
      role={open ? "button" : undefined}
      tabIndex={open ? 0 : undefined}
      onClick={open}
      onKeyDown={(e) => open && e.key === "Enter" && open()}
      style={{ display: "flex", gap: 10, padding: "8px 4px", borderTop: "1px solid var(--line)", cursor: open ? "pointer" : undefined, fontSize: 13 }}
    >
      <span style={{ color: "var(--ink-3)", flex: "none", width: 40 }}>{time}</span>
      <span style={{ flex: "none", borderRadius: 8, padding: "0 6px", height: 18, fontSize: 11, color: "#fff", background: aiColor(item.ai) }}>{item.ai_label}</span>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ color }}>
          {head}
          {row.count > 1 && <span style={{ color: "var(--ink-3)", marginLeft: 6 }}>{t("{n} 次", "{n} times", { n: row.count })}</span>}
          {chip && <span style={{ marginLeft: 6, fontSize: 11, color: "var(--ink-3)" }}>{t(chip[0], chip[1]) /* text-pairs */}</span>}
        </div>
        {sub && <div style={{ color: "var(--ink-3)", fontSize: 12 }}>{sub}</div>}
        {item.draft?.feedback && <div style={{ color: "var(--ink-3)", fontSize: 12 }}>{t("你的反馈：{text}", "Your feedback: {text}", { text: item.draft.feedback })}</div>}
      </div>
      {open && <span style={{ color: "var(--ink-3)" }}>›</span>}
    </div>
  );
}

export default function AiFeed({ onBack, onOpenRoom, onSettings }: { onBack?: () => void; onOpenRoom?: (roomId: string, eventId?: string) => void; onSettings?: () => void }) {
  const pending = usePendingDrafts();
  const pendingIds = pending.map((d) => d.id).join(",");
  const [ai, setAi] = useState("");
  const [cat, setCat] = useState("");
  const [data, setData] = useState<FeedReply | null>(null);
  const [items, setItems] = useState<FeedItem[]>([]);
  const [cursor, setCursor] = useState<string | number | null>(null);
  const [error, setError] = useState("");
  const [more, setMore] = useState(false);
  const [, setTick] = useState(0);
  const seq = useRef(0);
  const open = onOpenRoom ?? ((roomId: string, eventId?: string) => (location.hash = chatRoute(roomId, eventId)));
  const settings = onSettings ?? (() => (location.hash = "#/me/ai/rules"));

  const reload = useCallback(() => {
    const mine = ++seq.current;
    loadFeed({ ai, cat, limit: 60 }).then(
      (r) => {
        if (mine !== seq.current) return;
        setData(r);
        setItems(r.items ?? []);
        setCursor(r.next ?? null);
        setError("");
      },
      (e: unknown) => mine === seq.current && setError((e instanceof Error && e.message) || t("加载失败", "Couldn’t load")),
    );
  }, [ai, cat]);
  useEffect(reload, [reload, pendingIds]);
  useEffect(() => {
    const onVisible = () => document.visibilityState === "visible" && reload();
    document.addEventListener("visibilitychange", onVisible);
    return () => document.removeEventListener("visibilitychange", onVisible);
  }, [reload]);

  const earlier = () => {
    setMore(true);
    const mine = seq.current;
    loadFeed({ ai, cat, limit: 60, before: cursor })
      .then((r) => {
        if (mine !== seq.current) return;
        setItems((old) => [...old, ...(r.items ?? [])]);
        setCursor(r.next ?? null);
      }, () => undefined)
      .finally(() => setMore(false));
  };

  const aiLabel = data?.ais?.find((a) => a.key === ai)?.label;
  const showPending = cat === "" || cat === "ask";
  const cards = showPending ? draftCards(pending).filter(({ draft }) => !ai || aiLabel === (draft.agent || "Claude") || ai === "n:" + (draft.agent || "Claude")) : [];
  const rows = mergeFeed(items);
  const stats = data?.stats;
  const link = (active: boolean, tone?: string): CSSProperties => ({ border: 0, background: "none", padding: 0, cursor: "pointer", fontSize: 12, color: tone ?? "var(--ink-2)", textDecoration: active ? "underline" : undefined });
  let lastDay = "";
  return (
    <div style={{ height: "100%", display: "flex", flexDirection: "column", minHeight: 0 }}>
      <AiPageHeader title={t("AI 动态", "AI activity")} sub={t("你的各家 AI 最近替你做了什么，只有你自己看得到", "What your AIs did for you recently; only you can see this")} onBack={onBack} onSettings={settings} />
      <div className="thin-scroll" style={{ flex: 1, overflowY: "auto", padding: 16, display: "grid", gap: 12, alignContent: "start" }}>
        <div data-testid="feed-stats" style={{ display: "flex", gap: 12, alignItems: "baseline", flexWrap: "wrap", fontSize: 13 }}>
          <span>
            {t("今天 AI 替你办了", "Done by AI today:")} <strong style={{ fontSize: 20 }}>{stats ? stats.today : "–"}</strong> {t("件", " ")}
          </span>
          <button type="button" style={link(cat === "read")} onClick={() => setCat("read")}>
            {t("读了 {n} 个会话", "Read {n} chats", { n: stats?.read_rooms ?? 0 })}
          </button>
          <button type="button" style={link(cat === "ask", pending.length > 0 ? AMBER : undefined)} onClick={() => setCat("ask")}>
            {t("{n} 件等你确认", "{n} awaiting your approval", { n: pending.length })}
          </button>
          <button type="button" style={link(cat === "blocked", stats?.blocked ? RED : undefined)} onClick={() => setCat("blocked")}>
            {t("拦下 {n} 次", "{n} blocked", { n: stats?.blocked ?? 0 })}
          </button>
          {stats?.by_ai?.length ? <span style={{ color: "var(--ink-3)", fontSize: 12 }}>{stats.by_ai.map((b) => `${b.label} ${b.n}`).join(" · ")}</span> : null}
        </div>
        {(data?.ais?.length ?? 0) > 1 && (
          <div role="group" aria-label={t("按 AI 筛选", "Filter by AI")} style={{ display: "flex", gap: 6, flexWrap: "wrap" }}>
            <Button size="sm" kind={ai === "" ? "primary" : "ghost"} onClick={() => setAi("")}>
              {t("全部 AI", "All AIs")}
            </Button>
            {data!.ais!.map((a) => (
              <Button key={a.key} size="sm" kind={ai === a.key ? "primary" : "ghost"} onClick={() => setAi(a.key)}>
                <span style={{ display: "inline-block", width: 8, height: 8, borderRadius: 4, background: aiColor(a.key), marginRight: 4 }} />
                {a.label}
              </Button>
            ))}
          </div>
        )}
        <div role="tablist" aria-label={t("按类别筛选", "Filter by category")} style={{ display: "flex", gap: 6 }}>
          {CATEGORIES.map(([key, zh, en]) => (
            <Button key={key} size="sm" role="tab" aria-selected={cat === key} kind={cat === key ? "primary" : "ghost"} onClick={() => setCat(key)}>
              {t(zh, en) /* text-pairs */}
            </Button>
          ))}
        </div>
        {cards.length > 0 && (
          <div style={{ display: "grid", gap: 8 }}>
            <div style={{ fontWeight: 600, fontSize: 13 }}>{t("等你确认", "Awaiting you")}</div>
            {cards.map(({ draft, outcome }) => (
              <DraftCard
                key={draft.id}
                draft={draft}
                outcome={outcome}
                onOpenRoom={open}
                onDecided={() => {
                  setTick((n) => n + 1);
                  setTimeout(() => {
                    reload();
                    void probeFeedStats();
                  }, 500);
                }}
              />
            ))}
          </div>
        )}
        {error ? (
          <div role="alert" style={{ color: RED, fontSize: 13 }}>
            {error}{" "}
            <Button size="sm" onClick={reload}>
              {t("重试", "Retry")}
            </Button>
          </div>
        ) : !data ? (
          [0, 1, 2, 3].map((i) => <div key={i} style={{ height: 36, borderRadius: 6, background: "var(--surface-2)" }} />)
        ) : rows.length === 0 && cards.length === 0 ? (
          <div style={{ textAlign: "center", padding: 24, color: "var(--ink-3)", fontSize: 13 }}>
            <div className="ai-feed-empty-title">{ai || cat ? t("没有符合条件的动态", "No matching activity") : t("最近 30 天你的 AI 还没替你做过事", "Your AI hasn’t done anything for you in the last 30 days")}</div>
            <div style={{ marginTop: 6 }}>{t("连上 Claude、ChatGPT 等，它们替你发消息、读会话、整理列表，都会记在这里。", "Connect Claude, ChatGPT and others; when they send messages, read chats or organize your list for you, it’s recorded here.")}</div>
            {!ai && !cat && (
              <Button kind="primary" style={{ marginTop: 12 }} onClick={() => (location.hash = "#/me/ai/apps")}>
                {t("连接我的 AI", "Connect my AI")}
              </Button>
            )}
          </div>
        ) : (
          <div>
            {rows.map((row) => {
              const day = dayHeading(row.item.at);
              const heading = day !== lastDay ? <div style={{ fontSize: 12, fontWeight: 600, color: "var(--ink-3)", padding: "10px 0 4px" }}>{day}</div> : null;
              lastDay = day;
              return (
                <div key={row.item.id}>
                  {heading}
                  <FeedRowView row={row} onOpenRoom={open} />
                </div>
              );
            })}
            {cursor !== null ? (
              <Button size="sm" disabled={more} onClick={earlier} style={{ marginTop: 8 }}>
                {more ? t("加载中…", "Loading…") : t("更早的动态", "Earlier activity")}
              </Button>
            ) : (
              <div style={{ fontSize: 12, color: "var(--ink-3)", textAlign: "center", padding: 8 }}>{t("只显示最近 30 天", "Only the last 30 days are shown")}</div>
            )}
          </div>
        )}
      </div>
    </div>
  );
}
