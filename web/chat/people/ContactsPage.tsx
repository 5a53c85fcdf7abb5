// The contacts page ("#/contacts"): colleagues by letter, the department tree, search, and the
// people partner organisations share, in one windowed list.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { currentSession } from "../../core/index";
import { openDirect } from "../../core/conversations";
import { directory, localPart, myName, presenceOf } from "../../core/people";
import { myId } from "../../core/sessions";
import { t } from "../../shell/i18n";
import { warmPinyin } from "../../shell/names";
import { Avatar, Button, Tag, useClientVersion } from "../../shell/ui";
import { chatRoute } from "../../shell/route";
import { OrgLogo } from "../../onboarding/FormAtoms";
import { deptPath, openPersonCard, presenceText, takePendingDept, useDirectory, type DirectoryModel } from "./DirectoryClient";
import {
  allRows, mergePeople, ownPeople, partnerRows, prepareSearch, rowOffsets, searchRows, sharedCount, treeRows, visibleRows,
  ROW_HEIGHTS, SKELETON_ROWS, type ContactPerson, type ContactsInput, type ContactsMode, type Row,
} from "./contactsModel";
import { PersonOrgBadge, useExternalContacts } from "./partners";
import "../chat.css";

export interface ContactsPageProps {
  mobile?: boolean;
  onOpen?: (roomId: string) => void;
}

const defaultOpen = (roomId: string) => (location.hash = chatRoute(roomId));

function me(): { id: string; name: string } {
  try {
    return { id: myId(), name: myName() };
  } catch {
    return { id: "", name: "" };
  }
}

function usePeople(partnersAt: number | undefined): ContactPerson[] | null {
  const [people, setPeople] = useState<ContactPerson[] | null>(null);
  useEffect(() => {
    let live = true;
    directory().then(
      (list) => live && setPeople(list as ContactPerson[]),
      () => live && setPeople((old) => old ?? []),
    );
    return () => {
      live = false;
    };
  }, [partnersAt]);
  return people;
}

export function ContactsPage({ onOpen = defaultOpen }: ContactsPageProps) {
  useClientVersion();
  const model = useDirectory();
  const partners = useExternalContacts();
  const people = usePeople(partners?.at);
  const [query, setQuery] = useState("");
  const [tab, setTab] = useState<"all" | "tree" | "ext">("all");
  const [dept, setDept] = useState<string | null>(null);
  const [busy, setBusy] = useState("");

  useEffect(() => {
    const take = () => {
      const id = takePendingDept();
      if (!id) return;
      setTab("tree");
      setDept(id);
      setQuery("");
    };
    take();
    window.addEventListener("org:open-dept", take);
    return () => window.removeEventListener("org:open-dept", take);
  }, []);

  const hasDepts = Boolean(model?.available && model.depts.length);
  const hasPartners = (partners?.orgs.length ?? 0) > 0;
  const mode: ContactsMode = query.trim() ? "search" : tab === "tree" && hasDepts ? "tree" : tab === "ext" && hasPartners ? "ext" : "all";
  const self = me();
  const everyone = useMemo(() => mergePeople(model, people ?? []), [model, people]);
  const input: ContactsInput = { model, people: everyone, me: self, partners };
  const { rows, letters } = useMemo(() => {
    if (mode === "search") return { rows: searchRows(input, query), letters: [] as string[] };
    if (mode === "tree") return { rows: treeRows(input, dept), letters: [] as string[] };
    if (mode === "ext") return { rows: partnerRows(input), letters: [] as string[] };
    return allRows(input);
    // The inputs are rebuilt each render; what they are made of is listed here.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [mode, query, dept, model, everyone, partners, self.id, self.name]);

  useEffect(() => {
    if (!people) return;
    const ready = { model, people: everyone, me: self, partners };
    return warmPinyin(everyone.map((p) => p.name), () => prepareSearch(ready));
    // The index depends on the people and the directory only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [everyone, model]);

  const openLatest = useRef<(row: Row) => void>(() => undefined);
  // Rows keep one handler, so scrolling redraws only the rows that come into view.
  const openRow = useCallback((row: Row) => openLatest.current(row), []);
  openLatest.current = (row: Row) => {
    if (row.kind === "dept") {
      setTab("tree");
      setDept(row.target || null);
      setQuery("");
    } else if (row.kind === "person") {
      if (row.me) {
        location.hash = "#/me";
        return;
      }
      if (busy) return;
      setBusy(row.key);
      openDirect(row.userId).then(
        (roomId) => {
          setBusy("");
          onOpen(roomId);
        },
        () => setBusy(""),
      );
    }
  };

  const ownCount = useMemo(() => (people ? ownPeople(input).length : 0),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [people, everyone, model, self.id]);
  const showTabs = !query.trim() && hasPartners;
  const placeholder = hasDepts ? t("搜索同事、部门、职位（支持拼音）", "Search people, departments, titles") : t("搜索同事（支持拼音首字母）", "Search colleagues");

  return (
    <div data-contacts={mode} style={{ height: "100%", display: "flex", flexDirection: "column", minHeight: 0, background: "var(--surface)" }}>
      <div style={{ padding: "12px 12px 8px", flex: "none" }}>
        <input
          type="search"
          value={query}
          placeholder={placeholder}
          aria-label={placeholder}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Escape") setQuery("");
          }}
          className="list-search"
        />
      </div>
      {model && !model.available && (
        <div role="status" style={{ margin: "0 12px 8px", padding: "6px 10px", borderRadius: 6, background: "var(--panel)", color: "var(--ink-3)", fontSize: 12 }}>
          {t("网关还没有组织架构功能（需要升级网关）", "The gateway doesn’t support org structure yet (upgrade the gateway)")}
        </div>
      )}
      {showTabs && (
        <div role="tablist" style={{ display: "flex", gap: 4, padding: "0 12px 6px", flex: "none" }}>
          {[
            { key: "all" as const, text: `${t("本组织", "This organization")} · ${ownCount}`, on: mode !== "ext" },
            { key: "ext" as const, text: `${t("外部组织", "External organizations")} · ${sharedCount(partners)}`, on: mode === "ext" },
          ].map((x) => (
            <button key={x.key} type="button" role="tab" aria-selected={x.on} onClick={() => setTab(x.key)} style={{ ...pill, background: x.on ? "var(--brand-soft)" : "none", color: x.on ? "var(--brand)" : "var(--ink-2)" }}>
              {x.text}
            </button>
          ))}
        </div>
      )}
      {mode === "tree" && model && <Breadcrumb model={model} dept={dept} count={ownCount} onAll={() => setTab("all")} onDept={setDept} />}
      {people === null ? (
        <Skeleton />
      ) : rows.length === 0 ? (
        <div data-contacts-empty style={{ padding: 32, textAlign: "center", color: "var(--ink-3)", fontSize: 13 }}>{emptyText(mode, query, dept)}</div>
      ) : (
        <RowList rows={rows} letters={letters} busy={busy} onOpen={openRow} />
      )}
    </div>
  );
}

export default ContactsPage;

function emptyText(mode: ContactsMode, query: string, dept: string | null): string {
  if (mode === "search") return t("没有找到「{q}」", "Nothing found for “{q}”", { q: query.trim() });
  if (mode === "ext") return t("协作组织还没有对你们公开成员", "Partner organizations haven’t shared their members with you yet");
  if (mode === "tree" && dept) return t("这个部门还没有成员", "This department has no members yet");
  return t("通讯录里还没有其他成员", "No other members in the directory yet");
}

const pill: CSSProperties = { border: "none", borderRadius: 14, padding: "4px 10px", fontSize: 12, cursor: "pointer", font: "inherit" };
const link: CSSProperties = { border: "none", background: "none", padding: 0, color: "var(--brand)", cursor: "pointer", font: "inherit" };

function Breadcrumb({ model, dept, count, onAll, onDept }: { model: DirectoryModel; dept: string | null; count: number; onAll: () => void; onDept: (id: string | null) => void }) {
  const path = dept ? deptPath(model, dept) : [];
  const members = (n: number) => t("{n} 人", "{n} members", { n });
  return (
    <nav aria-label={t("面包屑", "Breadcrumb")} className="breadcrumb-hint">
      <button type="button" style={link} onClick={onAll}>{t("通讯录", "Contacts")}</button>
      <span>›</span>
      {path.length ? (
        <button type="button" style={link} onClick={() => onDept(null)}>{t("全公司", "Entire company")}</button>
      ) : (
        <span>{t("全公司", "Entire company")} · {members(count)}</span>
      )}
      {path.map((d, i) => (
        <span key={d.id} style={{ display: "inline-flex", gap: 4 }}>
          <span>›</span>
          {i < path.length - 1 ? (
            <button type="button" style={link} onClick={() => onDept(d.id)}>{d.name}</button>
          ) : (
            <span aria-current="page" style={{ color: "var(--ink)" }}>{d.name} · {members(d.total ?? 0)}</span>
          )}
        </span>
      ))}
    </nav>
  );
}

function Skeleton() {
  return (
    <div aria-busy="true" style={{ padding: "0 12px" }}>
      {Array.from({ length: SKELETON_ROWS }, (_, i) => (
        <div key={i} style={{ height: ROW_HEIGHTS.person, display: "flex", alignItems: "center", gap: 10 }}>
          <div className="skeleton" style={{ width: 40, height: 40, borderRadius: "50%", flex: "none" }} />
          <div style={{ flex: 1, display: "flex", flexDirection: "column", gap: 6 }}>
            <div className="skeleton" style={{ width: "35%", height: 12 }} />
            <div className="skeleton" style={{ width: `${50 + i * 5}%`, height: 10 }} />
          </div>
        </div>
      ))}
    </div>
  );
}

function RowList({ rows, letters, busy, onOpen }: { rows: Row[]; letters: string[]; busy: string; onOpen: (row: Row) => void }) {
  const box = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 800 });
  // The invite card's text is longer in some languages: its row takes the height the card needs.
  const [cardHeight, setCardHeight] = useState<number>(ROW_HEIGHTS.card);
  const heights = useMemo(() => ({ ...ROW_HEIGHTS, card: cardHeight }), [cardHeight]);
  const offsets = useMemo(() => rowOffsets(rows, heights), [rows, heights]);
  const measure = () => {
    const el = box.current;
    if (el) setView({ top: el.scrollTop, height: el.clientHeight || 800 });
  };
  useLayoutEffect(measure, []);
  useEffect(() => {
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, []);
  const range = visibleRows(offsets, view.top, view.height);
  const jump = (letter: string) => {
    const at = rows.findIndex((r) => r.kind === "head" && r.letter === letter);
    if (at >= 0 && box.current) box.current.scrollTop = offsets[at]!;
  };
  return (
    <div style={{ flex: 1, minHeight: 0, position: "relative" }}>
      <div ref={box} data-contacts-list onScroll={measure} className="thin-scroll" style={{ height: "100%", overflowY: "auto" }}>
        <div style={{ position: "relative", height: offsets[rows.length] }}>
          {rows.slice(range.from, range.to).map((row, i) => (
            <div key={row.key} style={{ position: "absolute", left: 0, right: 0, top: offsets[range.from + i], height: heights[row.kind] }}>
              <RowView row={row} busy={busy === row.key} onOpen={onOpen} onCardHeight={setCardHeight} />
            </div>
          ))}
        </div>
      </div>
      {letters.length > 0 && (
        <div data-letter-index className="row-list-letter-index">
          {letters.map((l) => (
            <button key={l} type="button" onClick={() => jump(l)} className="row-list-toggle">
              {l}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

const rowStyle: CSSProperties = { height: "100%", display: "flex", alignItems: "center", gap: 10, padding: "0 16px 0 12px", cursor: "pointer", boxSizing: "border-box" };
const oneLine: CSSProperties = { overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" };

const RowView = memo(function RowView({ row, busy, onOpen, onCardHeight }: { row: Row; busy: boolean; onOpen: (row: Row) => void; onCardHeight: (px: number) => void }) {
  const act = { role: "button", tabIndex: 0, onClick: () => onOpen(row), onKeyDown: (e: { key: string }) => e.key === "Enter" && onOpen(row) };
  switch (row.kind) {
    case "head":
      return <div data-row-kind="head" className="contacts-page-row-kind">{row.text}</div>;
    case "org":
      return (
        <div data-row-kind="org" style={{ ...rowStyle, cursor: "default" }}>
          <OrgLogo org={row.org} size={28} />
          <span style={{ flex: 1, fontWeight: 600, ...oneLine }}>{row.org.name}</span>
          <span style={{ fontSize: 12, color: "var(--ink-3)" }}>{t("公开 {n} 人", "{n} shared", { n: row.count })}</span>
        </div>
      );
    case "dept":
      return (
        <div data-row-kind="dept" {...act} style={rowStyle}>
          <span aria-hidden className="row-view-icon">⌂</span>
          <span style={{ flex: 1, minWidth: 0 }}>
            <span style={{ display: "block", fontSize: 14, ...oneLine }}>{row.name}</span>
            {row.sub && <span style={{ display: "block", fontSize: 12, color: "var(--ink-3)", ...oneLine }}>{row.sub}</span>}
          </span>
          <span style={{ fontSize: 12, color: "var(--ink-3)" }}>{row.count}</span>
          <span aria-hidden style={{ color: "var(--ink-3)" }}>›</span>
        </div>
      );
    case "card":
      return <AloneCard admin={row.admin} onHeight={onCardHeight} />;
    case "person":
      return <PersonRow row={row} busy={busy} act={act} />;
  }
});

function PersonRow({ row, busy, act }: { row: Extract<Row, { kind: "person" }>; busy: boolean; act: Record<string, unknown> }) {
  let second: ReactNode = row.sub;
  if (!second) {
    try {
      second = presenceText(presenceOf(row.userId));
    } catch {
      second = "";
    }
  }
  if (!second) second = localPart(row.userId);
  return (
    <div data-row-kind="person" data-user={row.userId} {...act} style={{ ...rowStyle, opacity: busy ? 0.5 : 1 }}>
      <span
        title={t("查看资料", "View profile")}
        onClick={(e) => {
          e.stopPropagation();
          openPersonCard(row.userId, { x: e.clientX, y: e.clientY });
        }}
        style={{ display: "inline-flex" }}
      >
        <Avatar id={row.userId} name={row.name} size={40} presence />
      </span>
      <span style={{ flex: 1, minWidth: 0 }}>
        <span style={{ display: "flex", alignItems: "center", gap: 4, fontSize: 14 }}>
          <span style={oneLine}>{row.name}</span>
          {row.me && <span style={{ color: "var(--ink-3)" }}>{t("（我）", " (me)")}</span>}
          {row.leader && <Tag tone="blue">{t("负责人", "Head")}</Tag>}
          {row.external && <PersonOrgBadge userId={row.userId} />}
        </span>
        <span data-sub style={{ display: "block", fontSize: 12, color: "var(--ink-3)", ...oneLine }}>{second}</span>
      </span>
    </div>
  );
}

// The card's vertical margins, outside the box it measures.
const CARD_MARGINS = 16;

function AloneCard({ admin, onHeight }: { admin: boolean; onHeight: (px: number) => void }) {
  const slug = currentSession()?.org?.slug ?? "";
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const report = () => onHeight(Math.max(ROW_HEIGHTS.card, el.offsetHeight + CARD_MARGINS));
    report();
    if (typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(report);
    watch.observe(el);
    return () => watch.disconnect();
  }, [onHeight]);
  return (
    <div ref={box} className="alone-card" style={{ minHeight: ROW_HEIGHTS.card - CARD_MARGINS }}>
      <div style={{ fontWeight: 600, color: "var(--ink)", marginBottom: 6 }}>{t("还没有同事加入", "No colleagues have joined yet")}</div>
      {admin ? (
        <>
          <div style={{ marginBottom: 10 }}>{t("发邀请链接或填同事邮箱，他们注册后自动出现在这里。", "Send an invite link or enter colleagues’ emails. They’ll appear here once they sign up.")}</div>
          {slug && (
            <Button kind="primary" size="sm" onClick={() => (location.hash = `#/org-admin/${encodeURIComponent(slug)}/invites`)}>
              {t("邀请同事", "Invite colleagues")}
            </Button>
          )}
        </>
      ) : (
        <div>{t("请管理员在「我 → 组织管理」里邀请同事。", "Ask an admin to invite colleagues from Me → Organization.")}</div>
      )}
    </div>
  );
}
