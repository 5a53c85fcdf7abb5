// The dialog that creates a group from directory people, under the organisation's group rules.
import { useEffect, useMemo, useRef, useState } from "react";
import { createGroup } from "../../core/conversations";
import { directory, localPart, type PersonEntry } from "../../core/people";
import { myId } from "../../core/sessions";
import { t } from "../../shell/i18n";
import { compareNames, matchScore } from "../../shell/names";
import { Avatar, Button, fieldStyle, useIsMobile, useMobileBack } from "../../shell/ui";
import { useOrgRules, type OrgRules } from "../../core/GroupModel";
import { externalOrgsOf, type ExternalOrgTag } from "../people/partners";
import { quoteNames } from "../../shell/uiFormat";
import "../chat.css";

/** Why the rules forbid this group, or "" (the creator counts as a member). */
export function groupRuleMessage(rules: OrgRules, chosen: number): string {
  if (rules.is_org_admin) return "";
  if (rules.create_group === "admins") return t("组织设置了仅管理员可以建群，需要建群请联系管理员", "Only admins can create groups in your organization. Contact an admin if you need one");
  if (rules.max_members > 0 && chosen + 1 > rules.max_members) return t("超过组织设置的群人数上限（{n} 人）", "Exceeds your organization’s group size limit ({n} members)", { n: rules.max_members });
  return "";
}

export function defaultGroupName(names: string[]): string {
  return names.slice(0, 3).join("、");
}

export function partnerWarning(tags: ExternalOrgTag[]): string {
  const active = tags.filter((tag) => tag.status === "active");
  if (active.length < 2) return "";
  const orgs = quoteNames(active);
  return t(
    "已选成员来自 {orgs} 等 {n} 家外部组织。只有彼此建立过协作关系的组织之间才能互相看到群消息，请先确认这几家之间已建立协作（集团可一键互建）。",
    "Selected members come from {n} external organizations, including {orgs}. Only organizations that collaborate with each other can see each other’s group messages, so make sure these organizations are connected (groups of companies can connect all at once).",
    { orgs, n: active.length },
  );
}

/** A refusal's own text for a 403 that carries one; else the network text. */
export function createErrorText(err: unknown): string {
  const e = err as { httpStatus?: number; data?: { error?: unknown } } | null;
  if (e?.httpStatus === 403 && typeof e.data?.error === "string" && e.data.error) return e.data.error;
  return t("创建失败，请检查网络后重试", "Couldn’t create. Check your network and try again");
}

export function CreateGroupDialog({ onClose, onCreated }: { onClose: () => void; onCreated?: (roomId: string) => void }) {
  const mobile = useIsMobile();
  const rules = useOrgRules();
  const [people, setPeople] = useState<PersonEntry[] | null>(null);
  const [query, setQuery] = useState("");
  const [chosen, setChosen] = useState<PersonEntry[]>([]);
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  useEffect(() => {
    let live = true;
    const me = myId();
    directory().then(
      (list) => live && setPeople(list.filter((p) => p.userId !== me).sort((a, b) => compareNames(a.name, b.name))),
      () => live && setPeople([]),
    );
    return () => {
      live = false;
    };
  }, []);

  const shown = useMemo(() => {
    if (!people) return [];
    if (!query.trim()) return people;
    return people.map((p) => ({ p, s: matchScore(query, p.name, localPart(p.userId)) })).filter((x) => x.s > 0).sort((a, b) => b.s - a.s).map((x) => x.p);
  }, [people, query]);

  const close = () => !busy && onClose();
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && latest.current();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  useMobileBack(close);

  const chosenIds = new Set(chosen.map((p) => p.userId));
  const toggle = (p: PersonEntry) => setChosen((list) => (list.some((c) => c.userId === p.userId) ? list.filter((c) => c.userId !== p.userId) : [...list, p]));
  const rule = groupRuleMessage(rules, chosen.length);
  const warning = partnerWarning(externalOrgsOf(chosen.map((p) => p.userId)));
  const fallback = defaultGroupName(chosen.map((p) => p.name));
  const create = () => {
    setBusy(true);
    setError("");
    createGroup(name.trim() || fallback || t("新群聊", "New group"), chosen.map((p) => p.userId)).then(
      (roomId) => {
        setBusy(false);
        onCreated?.(roomId);
        onClose();
      },
      (err: unknown) => {
        setBusy(false);
        setError(createErrorText(err));
      },
    );
  };

  let list;
  if (!people) list = Array.from({ length: 5 }, (_, i) => <div key={i} className="skeleton" style={{ height: 36, borderRadius: 6, margin: "6px 0" }} />);
  else if (!shown.length) list = <div className="chat-search-empty">{query.trim() ? t("没有找到「{q}」", "Nothing found for “{q}”", { q: query.trim() }) : t("通讯录里还没有其他成员", "No other members in the directory yet")}</div>;
  else {
    list = shown.map((p) => (
      <label key={p.userId} style={{ display: "flex", alignItems: "center", gap: 10, padding: "6px 4px", cursor: "pointer", borderRadius: 6 }}>
        <input type="checkbox" checked={chosenIds.has(p.userId)} onChange={() => toggle(p)} />
        <Avatar id={p.userId} name={p.name} size={28} />
        <span style={{ flex: 1, minWidth: 0, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{p.name}</span>
      </label>
    ));
  }

  const n = chosen.length + 1;
  return (
    <div onPointerDown={(e) => e.target === e.currentTarget && close()} className="dialog-layer dialog-layer-modal" style={{ placeItems: mobile ? "end stretch" : "center", padding: mobile ? 0 : 16 }}>
      <div role="dialog" aria-modal="true" aria-label={t("发起群聊", "New group")} className="pop-in dialog-box"
        style={{ maxWidth: mobile ? undefined : 480, height: mobile ? "92vh" : undefined, maxHeight: mobile ? undefined : "85vh", borderRadius: mobile ? "12px 12px 0 0" : 12 }}>
        <div style={{ padding: "16px 20px 8px", fontWeight: 600, fontSize: 16 }}>{t("发起群聊", "New group")}</div>
        <div style={{ padding: "0 20px", display: "flex", flexDirection: "column", gap: 8, minHeight: 0, flex: 1 }}>
          <input value={name} onChange={(e) => setName(e.target.value)} maxLength={100} style={fieldStyle}
            placeholder={fallback ? t("群名称（默认：{name}）", "Group name (default: {name})", { name: fallback }) : t("群名称（可选）", "Group name (optional)")} />
          <div style={{ fontSize: 12, color: "var(--ink-3)" }}>{t("选择成员 · 已选 {n}", "Select members · {n} selected", { n: chosen.length })}</div>
          {chosen.length > 0 && (
            <div data-chosen style={{ display: "flex", flexWrap: "wrap", gap: 6 }}>
              {chosen.map((p) => (
                <button key={p.userId} type="button" title={t("移除", "Remove")} onClick={() => toggle(p)} className="create-group-dialog-chip">
                  <Avatar id={p.userId} name={p.name} size={20} />{p.name}
                </button>
              ))}
            </div>
          )}
          <input value={query} onChange={(e) => setQuery(e.target.value)} placeholder={t("搜索成员", "Search members")} aria-label={t("搜索成员", "Search members")} style={fieldStyle} />
          <div className="thin-scroll" style={{ flex: 1, minHeight: 120, overflowY: "auto" }}>{list}</div>
          {rule && <div role="alert" style={{ color: "var(--danger)", fontSize: 13 }}>{rule}</div>}
          {warning && <div className="create-group-dialog-hint">{warning}</div>}
          {error && <div role="alert" style={{ color: "var(--danger)", fontSize: 13 }}>{error}</div>}
        </div>
        <div style={{ display: "flex", justifyContent: "flex-end", gap: 8, padding: "12px 20px 16px" }}>
          <Button onClick={close} disabled={busy}>{t("取消", "Cancel")}</Button>
          <Button kind="primary" busy={busy} disabled={!chosen.length || busy || Boolean(rule)} onClick={create}>
            {busy ? t("创建中…", "Creating…") : chosen.length ? t("创建（{n} 人）", "Create ({n})", { n }) : t("创建", "Create")}
          </Button>
        </div>
      </div>
    </div>
  );
}

export default CreateGroupDialog;
