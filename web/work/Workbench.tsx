// The workplace hub: polls the to-do counts and roles, lays out the side navigation (or the narrow
// full-screen apps) and switches between the home page, the apps and the workplace settings.
import { lazy, Suspense, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode, type RefObject } from "react";
import { myId } from "../core/sessions";
import { t } from "../shell/i18n";
import { Spinner, Toaster, displayName, useHashRoute, useIsMobile, LoadingBlock } from "../shell/ui";
import { AppIcon } from "../shell/workplaceTags";
import { Approvals } from "./Approvals";
import { OneSentence } from "./OneSentence";
import { QuarterlyReview } from "./QuarterlyReview";
import { WorkplaceSettings } from "./WorkplaceSettings";
import { approvalApi, emitWorkChanged, fetchMe, useWorkQuery, type WorkMe } from "./WorkApi";
import "./work.css";

const GetStarted = lazy(() => import("../settings/GetStarted"));
const MeetingsPanel = lazy(() => import("../calls/MeetingsPanel").then((m) => ({ default: m.MeetingsPanel })));

export const ME_POLL_MS = 30_000;

const RICH_CSS = `
.work-rich p{margin:.15em 0}
.work-rich ul{list-style:disc;padding-left:1.4em;margin:.2em 0}
.work-rich ol{list-style:decimal;padding-left:1.4em;margin:.2em 0}
.work-rich li{margin:.1em 0}
.work-rich h3{font-size:1.1em;font-weight:600}
.work-rich h4{font-size:1em;font-weight:600}
.work-rich blockquote{border-left:3px solid var(--line);padding:0 .8em;color:var(--ink-2);margin:.2em 0}
.work-rich a{color:var(--brand);text-decoration:underline}
.work-rich b,.work-rich strong{font-weight:600}
.work-rich code{background:var(--panel);padding:0 4px;border-radius:4px;font-size:.9em}
.work-rich mark{background:#fde68a}
.work-hl{background:rgba(250,204,21,.35);border-radius:2px}
@media (prefers-color-scheme: dark){.work-rich mark{background:rgba(253,230,138,.25)}.work-hl{background:rgba(250,204,21,.25)}}
`;

export function greeting(hour: number): string {
  if (hour < 6) return t("夜深了", "Working late");
  if (hour < 11) return t("早上好", "Good morning");
  if (hour < 13) return t("中午好", "Good afternoon");
  if (hour < 18) return t("下午好", "Good afternoon");
  return t("晚上好", "Good evening");
}

export const badgeLabel = (n: number): string => (n > 99 ? "99+" : String(n));

const sum = (...n: (number | undefined)[]) => n.reduce<number>((a, b) => a + (b ?? 0), 0);

interface AppEntry {
  key: "approval" | "review" | "meetings" | "sites" | "settings";
  readonly name: string;
  readonly description: string;
  icon: string;
  color: string;
}

const entry = (key: AppEntry["key"], icon: string, color: string, name: [string, string], description: [string, string]): AppEntry => ({
  key,
  icon,
  color,
  get name() { return t(...name) /* text-pairs */; },
  get description() { return t(...description) /* text-pairs */; },
});

// text-pairs
export const APPS: AppEntry[] = [
  entry("approval", "approval", "#f59e0b", ["审批", "Approvals"], ["请假、报销、采购、用印", "Leave, expenses, purchases, seals"]),
  entry("review", "review", "#6d5efc", ["季度复盘", "Quarterly review"], ["和 AI 一起写复盘", "Write reviews with AI"]),
  entry("meetings", "meeting", "#10b981", ["会议", "Meetings"], ["约好的会议、会上领的待办", "Scheduled meetings and to-dos from them"]),
  entry("sites", "custom", "#0ea5e9", ["站点", "Sites"], ["已挪进「空间」：和文档、文件放在一起", "Moved to Spaces, alongside documents and files"]),
];
const SETTINGS_APP = entry("settings", "settings", "#64748b", ["工作台设置", "Workplace settings"], ["", ""]);

function appBadge(key: string, me: WorkMe | undefined): number {
  const c = me?.counts;
  if (key === "approval") return sum(c?.approval?.todo, c?.approval?.cc_unread);
  if (key === "review") return sum(c?.review?.todo, c?.review?.to_review);
  return 0;
}

/** GET /me on mount, on every work change, every 30 s and whenever the window shows again. */
function useWorkMe() {
  const me = useWorkQuery(fetchMe, []);
  const { reload } = me;
  useEffect(() => {
    const timer = window.setInterval(reload, ME_POLL_MS);
    const onVisible = () => document.visibilityState === "visible" && reload();
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      window.clearInterval(timer);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [reload]);
  return me.data;
}

// Covers the area from the hub's own left edge to the window's right edge.
function useEdge(ref: RefObject<HTMLElement | null>): { left: number; top: number } {
  const [edge, setEdge] = useState({ left: 0, top: 0 });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => {
      const r = el.getBoundingClientRect();
      setEdge((e) => (e.left === r.left && e.top === r.top ? e : { left: r.left, top: r.top }));
    };
    measure();
    const observer = typeof ResizeObserver !== "undefined" ? new ResizeObserver(measure) : null;
    observer?.observe(el);
    window.addEventListener("resize", measure);
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", measure);
    };
  }, [ref]);
  return edge;
}

export default function Workbench() {
  const { segments, go } = useHashRoute();
  const mobile = useIsMobile();
  const me = useWorkMe();
  const app = segments[0] === "work" ? segments[1] ?? "" : "";
  const rest = segments.slice(2);
  const host = useRef<HTMLDivElement>(null);
  const { left, top } = useEdge(host);

  useEffect(() => {
    // The sites routes moved to the drive; replacing the entry keeps Back from bouncing here.
    if (app === "sites") window.location.replace(rest.length === 0 ? "#/drive/sites" : "#/drive/site/" + rest.map(encodeURIComponent).join("/"));
  // eslint-disable-next-line react-hooks/exhaustive-deps -- rest is a new array on every render; its path is what matters
  }, [app, rest.join("/")]);

  let page: ReactNode;
  let known = true;
  if (app === "settings") page = <WorkplaceSettings />;
  else if (app === "approval") page = <Approvals sub={rest} me={me} go={(path) => go(path ? `work/approval/${path}` : "work/approval")} />;
  else if (app === "review") page = <QuarterlyReview sub={rest} me={me} go={(path) => go(path ? `work/review/${path}` : "work/review")} />;
  else if (app === "meetings") page = <MeetingsPanel go={go} />;
  else if (app === "sites" && rest.length > 0) page = null; // on its way to the drive
  else {
    known = false;
    page = <Home me={me} go={go} mobile={mobile} />;
  }
  const current = known ? [...APPS, SETTINGS_APP].find((a) => a.key === app) : undefined;

  const body = mobile ? (
    <div style={{ height: "100%", display: "flex", flexDirection: "column", minHeight: 0 }}>
      {current && (
        <header style={{ height: 48, flex: "none", display: "flex", alignItems: "center", gap: 8, padding: "0 12px", borderBottom: "1px solid var(--line)" }}>
          <button type="button" onClick={() => (rest.length > 0 ? window.history.back() : go("work"))} className="workbench-back">
            {t("‹ 返回", "‹ Back")}
          </button>
          <strong style={{ fontSize: 16 }}>{current.name}</strong>
        </header>
      )}
      <div style={{ flex: 1, minHeight: 0, overflow: "auto" }}>{page}</div>
    </div>
  ) : (
    <div style={{ position: "fixed", left, top, right: 0, bottom: 0, display: "flex", background: "var(--surface)" }}>
      <Nav me={me} app={known ? app : ""} go={go} />
      <div style={{ flex: 1, minWidth: 0, minHeight: 0, overflow: "auto" }}>{page}</div>
    </div>
  );
  return (
    <div ref={host} style={{ height: "100%", minHeight: 0 }} data-testid="workbench">
      <style>{RICH_CSS}</style>
      <Suspense fallback={<LoadingBlock />}>{body}</Suspense>
      <Toaster />
    </div>
  );
}

function CountBadge({ n, style }: { n: number; style?: CSSProperties }) {
  if (n <= 0) return null;
  return <span data-testid="work-badge" className="count-pill" style={style}>{badgeLabel(n)}</span>;
}

function Nav({ me, app, go }: { me: WorkMe | undefined; app: string; go: (path: string) => void }) {
  const item = (key: string, label: ReactNode, icon: ReactNode, onClick: () => void, badge = 0) => (
    <button
      key={key}
      type="button"
      onClick={onClick}
      aria-current={app === key || (key === "home" && !app) ? "page" : undefined}
      className="workbench-nav-item" style={{ background: app === key || (key === "home" && !app) ? "var(--panel)" : "none" }}
    >
      {icon}
      <span style={{ flex: 1 }}>{label}</span>
      <CountBadge n={badge} />
    </button>
  );
  return (
    <nav aria-label={t("工作台", "Workplace")} className="workbench-nav">
      <div style={{ fontSize: 16, fontWeight: 600, padding: "0 12px 12px" }}>{t("工作台", "Workplace")}</div>
      {item("home", t("首页", "Home"), <span style={{ width: 22, textAlign: "center" }}>⌂</span>, () => go("work"))}
      {APPS.map((a) =>
        item(a.key, a.key === "sites" ? t("站点（在空间里）", "Sites (in Spaces)") : a.name, <AppIcon icon={a.icon} color={a.color} size={22} />, () => go(a.key === "sites" ? "drive/sites" : `work/${a.key}`), appBadge(a.key, me)),
      )}
      <div style={{ flex: 1 }} />
      {me?.roles?.admin && item("settings", SETTINGS_APP.name, <AppIcon icon="settings" color={SETTINGS_APP.color} size={22} />, () => go("work/settings"))}
    </nav>
  );
}

interface CardSpec {
  title: string;
  color: string;
  count: number | undefined;
  lines: string[];
  empty: string;
  open: string;
}

function Home({ me, go, mobile }: { me: WorkMe | undefined; go: (path: string) => void; mobile: boolean }) {
  const todo = useWorkQuery(() => approvalApi.list("todo"), []);
  const c = me?.counts;
  const name = displayName(myId());
  const total = me ? sum(c?.approval?.todo, c?.review?.todo, c?.review?.to_review) : undefined;
  const todoTitles = (todo.data?.items ?? []).slice(0, 3).map((i) => String((i as { title?: unknown }).title ?? ""));
  const reviewItems = c?.review?.items ?? [];
  const rateItems = c?.review?.review_items ?? [];
  const moduleLines = (items: { cycle_name: string; name: string }[]) => items.slice(0, 3).map((i) => `${i.cycle_name} · ${i.name}`);
  const openModule = (items: { id: string }[]) => (items[0] ? `work/review/m/${encodeURIComponent(items[0].id)}` : "work/review");
  const cards: CardSpec[] = [
    { title: t("待我审批", "To approve"), color: "#f59e0b", count: me && (c?.approval?.todo ?? 0), lines: todoTitles, empty: t("没有待审批", "Nothing to approve"), open: "work/approval/todo" },
    { title: t("复盘待填", "Reviews to fill in"), color: "#6d5efc", count: me && (c?.review?.todo ?? 0), lines: moduleLines(reviewItems), empty: t("没有要填的复盘", "No reviews to fill in"), open: openModule(reviewItems) },
    me?.roles?.review_viewer
      ? { title: t("复盘待评审", "Reviews to assess"), color: "#3b82f6", count: c?.review?.to_review ?? 0, lines: moduleLines(rateItems), empty: t("没有待评审", "Nothing to review"), open: openModule(rateItems) }
      : { title: t("抄送我", "CC’d to me"), color: "#3b82f6", count: me && (c?.approval?.cc_unread ?? 0), lines: [], empty: t("没有未读抄送", "No unread CCs"), open: "work/approval/cc" },
  ];
  return (
    <div style={{ maxWidth: 960, margin: "0 auto", padding: mobile ? 16 : "32px 32px 24px", display: "flex", flexDirection: "column", gap: 20 }}>
      <div>
        <h1 style={{ fontSize: 22, fontWeight: 600, margin: 0 }}>{greeting(new Date().getHours())}，{name}</h1>
        <div style={{ marginTop: 6, color: "var(--ink-2)", fontSize: 14 }} data-testid="work-summary">
          {total === undefined
            ? t("正在加载待办…", "Loading to-dos…")
            : total > 0
              ? t("你有 {n} 件事要处理", "You have {n} things to handle", { n: total })
              : t("待办都清空了，享受一下 ☕", "All clear. Enjoy ☕")}
        </div>
      </div>
      <Suspense fallback={null}>
        <GetStarted variant="home" />
      </Suspense>
      <OneSentence
        placeholder={t("一句话发起审批，例如「报销上周去新加坡的出租车 320 元」", "Start a request in one sentence, e.g. “Expense: taxi in Singapore last week, 320”")}
        fallback={t("没认出要办什么，换个说法试试", "Couldn’t tell what you need. Try rephrasing")}
        onMatched={(id) => go(`work/approval/new/${encodeURIComponent(id)}`)}
      />
      <div style={{ display: "grid", gridTemplateColumns: mobile ? "1fr" : "repeat(3, 1fr)", gap: 12 }}>
        {cards.map((card) => (
          <button key={card.title} type="button" onClick={() => go(card.open)} className="workbench-home-card">
            <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
              <span style={{ width: 8, height: 8, borderRadius: 4, background: card.color }} />
              <span style={{ flex: 1, fontWeight: 500 }}>{card.title}</span>
              <span style={{ fontSize: 20, fontWeight: 600 }} data-testid="work-card-count">{card.count === undefined ? <Spinner /> : card.count}</span>
            </div>
            {card.lines.length > 0
              ? card.lines.map((line, i) => <div key={i} className="home-name">· {line}</div>)
              : <div style={{ fontSize: 13, color: "var(--ink-3)" }}>{card.empty}</div>}
          </button>
        ))}
      </div>
      <section>
        <h2 style={{ fontSize: 15, fontWeight: 600, margin: "0 0 10px" }}>{t("全部应用", "All apps")}</h2>
        <div style={{ display: "grid", gridTemplateColumns: mobile ? "1fr 1fr" : "repeat(4, 1fr)", gap: 12 }}>
          {APPS.map((a) => (
            <button key={a.key} type="button" onClick={() => go(a.key === "sites" ? "drive/sites" : `work/${a.key}`)} className="workbench-home-app">
              <AppIcon icon={a.icon} color={a.color} size={44} />
              <span style={{ fontWeight: 500 }}>{a.name}</span>
              <span style={{ fontSize: 12, color: "var(--ink-3)" }}>{a.description}</span>
              <CountBadge n={a.key === "approval" ? c?.approval?.todo ?? 0 : appBadge(a.key, me)} style={{ position: "absolute", top: 10, right: 10 }} />
            </button>
          ))}
        </div>
      </section>
      {me?.bot === false && (
        <div role="note" style={{ padding: "10px 14px", borderRadius: 8, background: "color-mix(in srgb, #f59e0b 12%, transparent)", fontSize: 13 }}>
          {t("提示：网关未配置 appservice 令牌，审批卡片暂时不会推送到 IM。", "Note: the gateway has no appservice token, so approval cards won’t be pushed to chat yet.")}
        </div>
      )}
      <footer style={{ display: "flex", alignItems: "center", gap: 8, fontSize: 12, color: "var(--ink-3)" }}>
        <span style={{ color: "#6d5efc" }}>✦</span>
        <span style={{ flex: 1 }}>{t("审批填表、复盘追问和初稿由 AI 生成，提交前请核对。", "Approval forms, review questions and drafts are generated by AI. Check them before submitting.")}</span>
        <button type="button" onClick={emitWorkChanged} style={{ border: "none", background: "none", color: "var(--brand)", font: "inherit", cursor: "pointer" }}>
          {t("刷新", "Refresh")}
        </button>
      </footer>
    </div>
  );
}
