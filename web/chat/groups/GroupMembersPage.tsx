// The group panel's members page: the room's members as this reader may see them, the search over
// them, and each member's row with the owner's and admins' menu.
import { memo, useEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import type { Room } from "matrix-js-sdk";
import { localPart, presenceOf, userName } from "../../core/people";
import { t } from "../../shell/i18n";
import { warmPinyin } from "../../shell/names";
import { Avatar, Tag, fieldStyle, useClientVersion, usePopupDismiss } from "../../shell/ui";
import { ConfirmDialog } from "../../shell/dialogs";
import { ROLE_LABELS, groupPermissions, powerOf, roleFromPower, roomCreators } from "../../core/GroupModel";
import { externalOrgOf, ExternalOrgBadge } from "../people/partners";
import { isOutsideVisibility, openPersonCard, presenceText, useDirectory } from "../people/DirectoryClient";
import { deptOf, filterMembers, prepareMembers, removeMember, setAdmin, sortMembers, transferOwner, type MemberEntry } from "./groupOps";
import { finishAway, iconButton, type PanelTools } from "./groupPanelTools";
import "../chat.css";

export const FIRST_ROWS = 100;
export const MORE_ROWS = 200;
export const PRESENCE_ROWS = 60;

// ---- members of the room -----------------------------------------------------------

interface RoomMembers {
  joined: MemberEntry[];
  invited: MemberEntry[];
  hidden: number;
}

const sameMembers = (a: MemberEntry[], b: MemberEntry[]) => a.length === b.length && a.every((m, i) => m.userId === b[i]!.userId && m.name === b[i]!.name && m.power === b[i]!.power && m.dept === b[i]!.dept);

export function useRoomMembers(room: Room, me: string): RoomMembers {
  const version = useClientVersion();
  const directory = useDirectory();
  // Every sync bumps the version; unchanged lists keep their identity, so the search index built on them stays.
  const last = useRef<RoomMembers | null>(null);
  const next = useMemo(() => {
    const privileged = powerOf(room, me) >= 50;
    const entry = (userId: string, name: string): MemberEntry => ({ userId, name: name && name !== userId ? name : userName(userId, room), power: powerOf(room, userId), dept: deptOf(userId) });
    const joined: MemberEntry[] = [];
    const invited: MemberEntry[] = [];
    let hidden = 0;
    for (const m of room.getMembers()) {
      if (m.membership !== "join" && m.membership !== "invite") continue;
      // A display filter for limited directories, not access control: the homeserver still lists them.
      if (!privileged && directory?.limited && isOutsideVisibility(m.userId, directory, me)) {
        hidden++;
        continue;
      }
      (m.membership === "join" ? joined : invited).push(entry(m.userId, m.name));
    }
    return { joined: sortMembers(joined), invited: sortMembers(invited), hidden };
    // version and the count: any change to the room's members (a lazy load included) or power levels
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [room, me, directory, version, room.getMembers().length]);
  const prev = last.current;
  if (prev && prev.hidden === next.hidden && sameMembers(prev.joined, next.joined) && sameMembers(prev.invited, next.invited)) return prev;
  last.current = next;
  return next;
}

// ---- members page ---------------------------------------------------------------------------

export function MembersPage({ tools }: { tools: PanelTools }) {
  const members = useRoomMembers(tools.room, tools.me);
  return <MemberSearch tools={tools} members={members} />;
}

// Apart from the room's members, so a key of the search does not read them all again.
function MemberSearch({ tools, members }: { tools: PanelTools; members: RoomMembers }) {
  const [query, setQuery] = useState("");
  const [limit, setLimit] = useState(FIRST_ROWS);
  // One row menu at a time: opening another closes the first.
  const [menuOf, setMenuOf] = useState<string | null>(null);
  // The rows' questions live here: a row moves from the invited to the joined list when its person
  // joins, and a dialog of its own would close under the reader's eyes.
  const confirm = ConfirmDialog();
  const matches = useMemo(() => filterMembers(members.joined, query), [members.joined, query]);
  useEffect(() => warmPinyin(members.joined.map((m) => m.name), () => prepareMembers(members.joined)), [members.joined]);
  const q = query.trim();
  const rows = matches.slice(0, limit);
  return (
    <div data-members-page style={{ padding: "12px 0" }}>
      <div style={{ padding: "0 16px 8px" }}>
        <input
          value={query}
          placeholder={t("搜索成员（姓名、拼音、部门）", "Search members (name, department)")}
          onChange={(e) => {
            setQuery(e.target.value);
            setLimit(FIRST_ROWS);
          }}
          style={{ ...fieldStyle, width: "100%" }}
        />
      </div>
      {rows.map((m, i) => <MemberRow key={m.userId} tools={tools} m={m} live={i < PRESENCE_ROWS} menu={menuOf === m.userId} onMenu={setMenuOf} ask={confirm.ask} />)}
      {matches.length > limit && (
        <div style={{ padding: "8px 16px" }}>
          <button type="button" className="link-button" onClick={() => setLimit((n) => n + MORE_ROWS)}>{t("显示更多（还有 {n} 人）", "Show more ({n} more)", { n: matches.length - limit })}</button>
        </div>
      )}
      {q && matches.length === 0 && <div className="chat-search-empty">{t("没有找到「{q}」", "Nothing found for “{q}”", { q })}</div>}
      {!q && members.invited.length > 0 && (
        <div data-invited>
          <div className="member-search-hint">{t("已邀请，未加入 {n}", "Invited, not joined {n}", { n: members.invited.length })}</div>
          {members.invited.map((m) => <MemberRow key={m.userId} tools={tools} m={m} live={false} menu={menuOf === m.userId} onMenu={setMenuOf} ask={confirm.ask} />)}
        </div>
      )}
      {members.hidden > 0 && (
        <div data-hidden-note style={{ padding: "12px 16px", fontSize: 12, color: "var(--ink-3)" }}>
          {t("另有 {n} 位成员不在你的组织架构可见范围内（组织管理员的设置）", "{n} more members are outside your org visibility (set by your organization admin)", { n: members.hidden })}
        </div>
      )}
      {confirm.element}
    </div>
  );
}

// Memoised: a key in the search redraws only the rows that came into the list.
const MemberRow = memo(function MemberRow({ tools, m, live, menu, onMenu, ask }: { tools: PanelTools; m: MemberEntry; live: boolean; menu: boolean; onMenu: (userId: string | null) => void; ask: ReturnType<typeof ConfirmDialog>["ask"] }) {
  const { room, me } = tools;
  const setMenu = (open: boolean) => onMenu(open ? m.userId : null);
  const perms = groupPermissions(room, me);
  const mine = powerOf(room, me);
  const other = m.userId !== me;
  const lower = m.power < mine;
  const targetOwner = m.power >= 100;
  const canAdmin = other && perms.set_admin && !targetOwner && lower;
  const canTransfer = other && perms.is_owner && !targetOwner;
  const canKick = other && perms.kick && lower;
  const org = externalOrgOf(m.userId, me);
  const presence = live ? presenceText(presenceOf(m.userId)) : "";
  const line = [m.dept, presence].filter(Boolean).join(" · ") || localPart(m.userId);
  const role = roleFromPower(m.power);

  const transfer = async () => {
    setMenu(false);
    const creator = roomCreators(room).has(me);
    const ok = await ask({
      title: t("把群主转让给 {name}？", "Transfer ownership to {name}?", { name: m.name }),
      body: creator ? t("这个群创建于旧版本，群主权限不能降级：转让后你将退出该群。", "This group was created in an older version, so owner rights can’t be downgraded: you’ll leave the group after transferring.") : t("转让后你将成为管理员。", "You’ll become an admin after transferring."),
      ok: t("转让", "Transfer"),
      danger: creator,
    });
    if (!ok) return;
    const outcome = { left: false };
    const done = await tools.act(async () => { outcome.left = (await transferOwner(room, m.userId)) === "left"; }, t("已转让群主", "Ownership transferred"));
    if (done && outcome.left) finishAway(tools);
  };
  const kick = async () => {
    setMenu(false);
    const ok = await ask({ title: t("把 {name} 移出群聊？", "Remove {name} from the group?", { name: m.name }), ok: t("移出", "Remove"), danger: true });
    if (ok) void tools.act(() => removeMember(room, m.userId), t("已移出", "Removed"));
  };
  const admin = () => {
    setMenu(false);
    const on = m.power < 50;
    void tools.act(() => setAdmin(room, m.userId, on), on ? t("已设为管理员", "Made admin") : t("已取消管理员", "Admin removed"));
  };

  // Rows out of sight skip layout and paint, except while their menu or dialog is open (containment would clip them).
  return (
    <div data-member={m.userId} className={menu ? "hover-row member-row" : "hover-row member-row member-row-lazy"}>
      <button type="button" aria-label={m.name} onClick={(e) => openPersonCard(m.userId, { x: e.clientX, y: e.clientY })} className="member-avatar">
        <Avatar id={m.userId} name={m.name} size={36} presence={live} />
      </button>
      <div className="member-text">
        <div className="member-title">
          <span data-member-name className="member-line">{m.name}{m.userId === me && t("（我）", " (me)")}</span>
          {role !== "member" && <Tag tone={role === "owner" ? "amber" : "blue"}>{ROLE_LABELS[role]}</Tag>}
          {org && <ExternalOrgBadge tag={org} />}
        </div>
        <div className="member-line hint-text">{line}</div>
      </div>
      {(canAdmin || canTransfer || canKick) && (
        <RowMenu open={menu} label={t("管理 {name}", "Manage {name}", { name: m.name })} onOpen={setMenu}>
          {canAdmin && <MenuItem onClick={admin}>{m.power >= 50 ? t("取消管理员", "Remove admin") : t("设为管理员", "Make admin")}</MenuItem>}
          {canTransfer && <MenuItem onClick={() => void transfer()}>{t("转让群主", "Transfer ownership")}</MenuItem>}
          {canKick && <MenuItem danger onClick={() => void kick()}>{t("移出群聊", "Remove from group")}</MenuItem>}
        </RowMenu>
      )}
    </div>
  );
});

/** The "⋯" button and its menu: a press outside or Escape closes it; that Escape stays on this page. */
function RowMenu({ open, label, onOpen, children }: { open: boolean; label: string; onOpen: (open: boolean) => void; children: ReactNode }) {
  const box = useRef<HTMLSpanElement>(null);
  return (
    <span ref={box} style={{ display: "contents" }}>
      <button type="button" aria-label={label} aria-expanded={open} onClick={() => onOpen(!open)} style={iconButton}>⋯</button>
      {open && <RowMenuList box={box} onClose={() => onOpen(false)}>{children}</RowMenuList>}
    </span>
  );
}

function RowMenuList({ box, onClose, children }: { box: RefObject<HTMLElement | null>; onClose: () => void; children: ReactNode }) {
  // Escape is caught before the panel's own, which would leave the page.
  usePopupDismiss(box, onClose);
  return (
    <div role="menu" className="pop-menu pop-menu-narrow group-row-menu">
      {children}
    </div>
  );
}

function MenuItem({ danger, onClick, children }: { danger?: boolean; onClick: () => void; children: ReactNode }) {
  return <button type="button" role="menuitem" className={"pop-menu-item group-menu-item hover-row" + (danger ? " danger" : "")} onClick={onClick}>{children}</button>;
}
