// Sharing a drive item: people, groups, departments or the whole company get a role; org and public
// links; access requests; and sending the item into a chat as a drive message.
import { useCallback, useEffect, useRef, useState } from "react";
import type { MatrixClient, Room } from "matrix-js-sdk";
import { apiBase } from "../core/index";
import { authFetch } from "../core/gateway";
import { isGroup, roomTitle, sortedConversations } from "../core/conversations";
import { getClient } from "../core/sessions";
import { locale, t } from "../shell/i18n";
import { Avatar } from "../shell/ui";
import { DriveApi, type DriveItem, type DriveRole, type ItemAccess, ROLE_RANK, appAddress, roleLabel } from "./DriveApi";
import { DriveButton, DriveSheet, RolePicker, inputStyle, selectStyle, useDriveToast } from "./DriveKit";
import { viaLabel } from "../shell/uiFormat";
import "./drive.css";

export interface DrivePrincipal {
  type: "user" | "room" | "dept" | "company";
  id: string;
  name: string;
  sub: string;
}

export const PRINCIPAL_DELAY_MS = 200;
const MAX_TARGETS = 30;

interface FindReply {
  people?: Array<{ user_id: string; name?: string; title?: string; depts?: Array<{ path?: Array<{ name?: string }> }> }>;
  depts?: Array<{ id: string; name?: string; path?: string; total?: number }>;
}

export const principalDeps = {
  find: async (text: string): Promise<FindReply> => {
    const res = await authFetch(`${apiBase}/_dovrask/directory/find?q=${encodeURIComponent(text)}&limit=12`);
    if (!res.ok) throw new Error(String(res.status));
    return (await res.json()) as FindReply;
  },
  client: (): MatrixClient => getClient(),
  rooms: (): Room[] => sortedConversations(),
};

/** Share targets for a text, in order: the company, the directory's people and departments, the homeserver's people when the directory had none, then groups. */
export async function searchPrincipals(text: string): Promise<DrivePrincipal[]> {
  const q = text.trim().toLowerCase();
  if (!q) return [];
  const out: DrivePrincipal[] = [];
  const company = t("全公司", "Entire company");
  if (company.toLowerCase().includes(q) || "company".includes(q) || q === "all") out.push({ type: "company", id: "company", name: company, sub: t("组织里的所有人", "Everyone in the organization") });
  try {
    const found = await principalDeps.find(text.trim());
    for (const p of found.people ?? []) {
      const dept = (p.depts?.[0]?.path ?? []).map((x) => x.name).filter(Boolean).join("/");
      out.push({ type: "user", id: p.user_id, name: p.name || p.user_id, sub: [p.title, dept].filter(Boolean).join(" · ") });
    }
    for (const d of found.depts ?? []) out.push({ type: "dept", id: d.id, name: d.path || d.name || d.id, sub: t("部门 · {n} 人（含下级）", "Department · {n} people (including sub-departments)", { n: d.total ?? 0 }) });
  } catch {
    /* the directory is optional */
  }
  if (!out.some((p) => p.type === "user")) {
    try {
      const r = await principalDeps.client().searchUserDirectory({ term: text.trim(), limit: 10 });
      for (const u of r.results) out.push({ type: "user", id: u.user_id, name: u.display_name || u.user_id, sub: "" });
    } catch {
      /* none */
    }
  }
  for (const room of principalDeps.rooms()) {
    if (!isGroup(room) || !roomTitle(room).toLowerCase().includes(q)) continue;
    out.push({ type: "room", id: room.roomId, name: roomTitle(room), sub: t("群 · {n} 人（随群成员变化）", "Group · {n} members (follows membership)", { n: room.getJoinedMemberCount() }) });
  }
  return out.slice(0, MAX_TARGETS);
}

/** Runs the search 200 ms after the last change; an answer to an older text is dropped. */
export function usePrincipalSearch(text: string): DrivePrincipal[] | null {
  const [found, setFound] = useState<DrivePrincipal[] | null>(null);
  const run = useRef(0);
  useEffect(() => {
    const mine = ++run.current;
    if (!text.trim()) return setFound(null);
    const id = setTimeout(() => void searchPrincipals(text).then((list) => mine === run.current && setFound(list)), PRINCIPAL_DELAY_MS);
    return () => clearTimeout(id);
  }, [text]);
  return found;
}

/** The chat message that carries an item; its address opens the item in the app. */
export function driveShareMessage(item: DriveItem): Record<string, unknown> {
  const label = item.kind === "folder" ? t("网盘文件夹", "Drive folder") : t("网盘文件", "Drive file");
  return {
    msgtype: "m.text",
    body: `[${label}] ${item.name ?? ""}\n${appAddress("#/drive/f/" + encodeURIComponent(item.id))}`,
    "com.dovrask.drive": { item_id: item.id, name: item.name, size: item.size, mime: item.mime, file_kind: item.file_kind, kind: item.kind },
  };
}

const BADGE: Record<string, () => string> = { room: () => t("群｜徽标", "G"), dept: () => t("部｜徽标", "D"), company: () => t("全｜徽标", "All") };
const CHIP_PREFIX: Record<string, () => string> = { room: () => t("群", "Group"), dept: () => t("部门", "Department"), partner: () => t("外部", "External") };

function Badge({ text }: { text: string }) {
  return <span className="share-badge">{text}</span>;
}

async function copy(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    /* copying is best effort */
  }
}

const row = { display: "flex", alignItems: "center", gap: 10, padding: "8px 0" } as const;
const section = { fontSize: 13, fontWeight: 600, margin: "16px 0 4px" } as const;
const sub = { fontSize: 12, color: "var(--ink-3)" } as const;

function Collaborators({ item, toast }: { item: DriveItem; toast: (text: string) => void }) {
  const [access, setAccess] = useState<ItemAccess | null>(null);
  const [error, setError] = useState("");
  const [text, setText] = useState("");
  const [chips, setChips] = useState<DrivePrincipal[]>([]);
  const [role, setRole] = useState<DriveRole>("viewer");
  const [busy, setBusy] = useState(false);
  const found = usePrincipalSearch(text);
  const reload = useCallback(() => DriveApi.access(item.id).then(setAccess, (e: Error) => setError(e.message)), [item.id]);
  useEffect(() => void reload(), [reload]);
  // A failure shows in the dialog; reload shows its own.
  const share = async () => {
    setBusy(true);
    setError("");
    try {
      await DriveApi.share(item.id, chips.map((c) => ({ type: c.type, id: c.id })), role);
      setChips([]);
      setText("");
      toast(t("已分享", "Shared"));
    } catch (e) {
      setError((e as Error).message);
    }
    setBusy(false);
    await reload();
  };
  const attempt = async (work: () => Promise<unknown>) => {
    setError("");
    try {
      await work();
    } catch (e) {
      setError((e as Error).message);
    }
    await reload();
  };
  const myRole: DriveRole = access?.my_role ?? item.my_role ?? "viewer";
  const owner = myRole === "owner";
  const canAdd = item.can?.share !== false && ROLE_RANK[myRole] >= ROLE_RANK.editor;
  const org = access?.links?.find((l) => l.scope === "org");
  const publics = access?.links?.filter((l) => l.scope === "public") ?? [];
  const orgAddress = (token: string) => appAddress("#/drive/l/" + encodeURIComponent(token));
  return (
    <div style={{ fontSize: 14 }}>
      {canAdd && (
        <div>
          <div style={{ display: "flex", gap: 6, flexWrap: "wrap", alignItems: "center", border: "1px solid var(--line)", borderRadius: 6, padding: 4 }}>
            {chips.map((c) => (
              <span key={c.type + c.id} style={{ fontSize: 12, background: "var(--panel)", borderRadius: 4, padding: "2px 6px" }}>
                {CHIP_PREFIX[c.type] ? `${CHIP_PREFIX[c.type]!()}·` : ""}{c.name}
                <button type="button" aria-label={t("移除", "Remove")} onClick={() => setChips(chips.filter((x) => x !== c))} className="collaborators-button">×</button>
              </span>
            ))}
            <input
              value={text}
              onChange={(e) => setText(e.target.value)}
              aria-label={t("搜索分享对象", "Search people to share with")}
              placeholder={chips.length ? "" : t("搜索同事、群、部门，或输入「全公司」", "Search colleagues, groups or departments, or type “Entire company”")}
              style={{ ...inputStyle, border: 0, flex: 1, minWidth: 160 }}
            />
          </div>
          <div style={{ display: "flex", gap: 8, marginTop: 8 }}>
            <RolePicker value={role} onChange={setRole} max={myRole} />
            <DriveButton
              kind="primary"
              disabled={!chips.length || busy}
              onClick={() => void share()}
            >
              {t("分享", "Share")}
            </DriveButton>
          </div>
          {text.trim() && found && (
            <div role="listbox" style={{ border: "1px solid var(--line)", borderRadius: 6, marginTop: 4, maxHeight: 220, overflowY: "auto" }}>
              {found.length === 0 && <div style={{ padding: 8, ...sub }}>{t("没有找到", "Nothing found")}</div>}
              {found.map((p) => (
                <button
                  key={p.type + p.id}
                  type="button"
                  role="option"
                  aria-selected={false}
                  onClick={() => {
                    if (!chips.some((c) => c.type === p.type && c.id === p.id)) setChips([...chips, p]);
                    setText("");
                  }}
                  style={{ ...row, width: "100%", border: 0, background: "none", cursor: "pointer", padding: "6px 8px", textAlign: "left", color: "var(--ink)" }}
                >
                  {p.type === "user" ? <Avatar id={p.id} name={p.name} size={32} /> : <Badge text={BADGE[p.type]!()} />}
                  <span style={{ minWidth: 0 }}>
                    <div>{p.name}</div>
                    {p.sub && <div style={sub}>{p.sub}</div>}
                  </span>
                </button>
              ))}
            </div>
          )}
        </div>
      )}

      {!!access?.requests?.length && (
        <>
          <div style={section}>{t("权限申请", "Access requests")}</div>
          {access.requests.map((r) => (
            <div key={r.id} style={row}>
              <Avatar id={r.user ?? r.id} name={r.name ?? ""} size={32} />
              <div style={{ flex: 1, minWidth: 0 }}>
                <div>{r.name}</div>
                <div style={sub}>{t("申请「{role}」", "Requests “{role}”", { role: r.role_label ?? roleLabel(r.role) })}{r.message ? "：" + r.message : ""}</div>
              </div>
              <DriveButton onClick={() => void attempt(() => DriveApi.decide(r.id, false))}>{t("拒绝", "Decline")}</DriveButton>
              <DriveButton kind="primary" onClick={() => void attempt(() => DriveApi.decide(r.id, true).then(() => toast(t("已同意", "Approved"))))}>{t("同意", "Approve")}</DriveButton>
            </div>
          ))}
        </>
      )}

      <div style={section}>{t("谁有权限", "Who has access")}</div>
      {access?.space_members && (
        <div style={row}>
          <Badge text={t("空间｜单数", "Space")} />
          <div style={{ flex: 1 }}>{access.space_members.label}</div>
          <span style={sub}>{roleLabel(access.space_members.role)}</span>
        </div>
      )}
      {(access?.entries ?? []).map((e) => {
        const line = [e.inherited_from ? t("继承自「{name}」", "Inherited from “{name}”", { name: e.inherited_from.name ?? "" }) : "", viaLabel(e.via), e.granted_by_name && !e.creator ? t("{name} 添加", "Added by {name}", { name: e.granted_by_name }) : ""].filter(Boolean).join(" · ");
        const editable = owner && !e.creator && !e.inherited_from;
        return (
          <div key={e.principal} data-principal={e.principal} style={row}>
            {e.type === "user" ? <Avatar id={e.id} name={e.name ?? ""} size={32} /> : <Badge text={e.type === "room" ? t("群｜徽标", "G") : e.type === "dept" ? t("部｜徽标", "D") : e.type === "company" ? t("全", "All") : t("外", "E")} />}
            <div style={{ flex: 1, minWidth: 0 }}>
              <div>{e.name}{e.external ? ` ${t("外部", "External")}` : ""}</div>
              {line && <div style={sub}>{line}</div>}
            </div>
            {editable ? (
              <select
                aria-label={t("{name} 的权限", "Permission for {name}", { name: e.name ?? "" })}
                value={e.role}
                style={selectStyle}
                onChange={(ev) => {
                  const v = ev.target.value;
                  void attempt(() => (v === "remove" ? DriveApi.unshare(item.id, e.principal) : DriveApi.share(item.id, [{ type: e.type, id: e.id }], v as DriveRole)));
                }}
              >
                {(["viewer", "commenter", "editor", "owner"] as const).map((r) => <option key={r} value={r}>{roleLabel(r)}</option>)}
                <option value="remove">{t("移除", "Remove")}</option>
              </select>
            ) : (
              <span style={sub}>{e.role_label ?? roleLabel(e.role)}</span>
            )}
          </div>
        );
      })}

      <div style={section}>{t("组织内链接", "Organization link")}</div>
      <div style={{ ...row, alignItems: "flex-start" }}>
        <div style={{ flex: 1, fontSize: 13, color: "var(--ink-2)" }}>
          {org ? t("组织内的人打开链接即可查看（已打开 {n} 次）", "Anyone in your organization with the link can view (opened {n} times)", { n: org.visits ?? 0 }) : t("关闭：只有上面列出的人能访问", "Off: only the people listed above have access")}
          {org && (
            <div>
              <DriveButton style={{ marginTop: 6 }} onClick={() => void copy(orgAddress(org.token)).then(() => toast(t("链接已复制", "Link copied")))}>{t("复制链接", "Copy link")}</DriveButton>
            </div>
          )}
        </div>
        {item.can?.link === true && (
          <input
            type="checkbox"
            role="switch"
            aria-label={t("组织内链接", "Organization link")}
            checked={!!org}
            onChange={() =>
              void attempt(async () => {
                if (org) {
                  await DriveApi.unlink(org.token);
                  toast(t("链接已关闭", "Link turned off"));
                } else {
                  const r = await DriveApi.link(item.id, "org", "viewer");
                  await copy(orgAddress(r.token ?? ""));
                  toast(t("链接已复制，组织内的人登录后可查看", "Link copied. People in your organization can view it after signing in"));
                }
              })
            }
          />
        )}
      </div>

      <div style={section}>{t("对公司外公开", "Public outside the company")}</div>
      <div style={{ fontSize: 13, color: "var(--ink-2)" }}>
        {access?.policy?.public_links ? t("任何拿到链接的人都能下载（有有效期）", "Anyone with the link can download (expires)") : t("管理员已关闭（默认关闭，可在网盘设置里打开）", "Turned off by your admin (off by default; can be enabled in Drive settings)")}
      </div>
      {access?.policy?.public_links && owner && (
        <DriveButton
          style={{ marginTop: 6 }}
          onClick={() =>
            void attempt(async () => {
              const r = await DriveApi.link(item.id, "public");
              await copy(apiBase + (r.path ?? ""));
              toast(t("公开链接已复制", "Public link copied"));
            })
          }
        >
          {t("生成公开链接", "Create public link")}
        </DriveButton>
      )}
      {publics.map((l) => (
        <div key={l.token} data-public-link={l.token} style={{ ...row, fontSize: 13 }}>
          <span style={{ flex: 1 }}>
            {[t("公开链接", "Public link"), l.expires ? t("{date} 到期", "Expires {date}", { date: new Date(l.expires).toLocaleDateString(locale) }) : "", t("{n} 次", "{n} visits", { n: l.visits ?? 0 })].filter(Boolean).join(" · ")}
          </span>
          <DriveButton onClick={() => void attempt(() => DriveApi.unlink(l.token))}>{t("关闭｜链接", "Turn off")}</DriveButton>
        </div>
      ))}
      {error && <div role="alert" style={{ color: "var(--danger)", fontSize: 13, marginTop: 12 }}>{error}</div>}
    </div>
  );
}

export const MAX_CHATS = 50;
let txn = 0;

function SendToChat({ item, toast }: { item: DriveItem; toast: (text: string) => void }) {
  const [q, setQ] = useState("");
  const [grant, setGrant] = useState(item.can?.share === true);
  const [sending, setSending] = useState<string | null>(null);
  const [error, setError] = useState("");
  const rooms = principalDeps.rooms().filter((r) => roomTitle(r).toLowerCase().includes(q.trim().toLowerCase())).slice(0, MAX_CHATS);
  const send = async (room: Room) => {
    setSending(room.roomId);
    setError("");
    try {
      if (grant && item.can?.share === true) {
        try {
          await DriveApi.share(item.id, [{ type: "room", id: room.roomId }], "viewer");
        } catch (e) {
          throw new Error(t("给会话成员开权限失败：{error}", "Couldn’t grant access to chat members: {error}", { error: (e as Error).message }));
        }
      }
      const client = principalDeps.client();
      await client.sendEvent(room.roomId, "m.room.message" as never, driveShareMessage(item) as never, `drive-${Date.now()}-${++txn}`);
      toast(t("已发到「{name}」", "Sent to “{name}”", { name: roomTitle(room) }));
    } catch (e) {
      setError((e as Error).message);
    }
    setSending(null);
  };
  return (
    <div style={{ fontSize: 14 }}>
      <input value={q} onChange={(e) => setQ(e.target.value)} placeholder={t("搜索会话", "Search chats")} aria-label={t("搜索会话", "Search chats")} style={inputStyle} />
      <label style={{ display: "flex", gap: 6, alignItems: "flex-start", fontSize: 12, color: "var(--ink-2)", margin: "8px 0" }}>
        <input type="checkbox" checked={grant} disabled={item.can?.share !== true} onChange={(e) => setGrant(e.target.checked)} />
        {t("同时允许会话成员查看（随群成员变化；不勾则对方没权限时可申请）", "Also let chat members view (follows membership; otherwise they can request access)")}
      </label>
      {rooms.map((room) => (
        <button key={room.roomId} type="button" disabled={sending !== null} onClick={() => void send(room)} data-room={room.roomId} style={{ ...row, width: "100%", border: 0, background: "none", cursor: sending ? "default" : "pointer", textAlign: "left", color: "var(--ink)" }}>
          <Avatar id={room.roomId} name={roomTitle(room)} size={32} group={isGroup(room)} />
          <span style={{ flex: 1, minWidth: 0 }}>
            <div>{roomTitle(room)}</div>
            {isGroup(room) && <div style={sub}>{t("{n} 人", "{n} members", { n: room.getJoinedMemberCount() })}</div>}
          </span>
          {sending === room.roomId && <span style={sub}>{t("发送中…", "Sending…")}</span>}
        </button>
      ))}
      {error && <div role="alert" style={{ color: "var(--danger)", fontSize: 13, marginTop: 8 }}>{error}</div>}
    </div>
  );
}

export function ShareDialog({ item, onClose }: { item: DriveItem; onClose: () => void }) {
  const [tab, setTab] = useState<"add" | "chat">("add");
  const [toast, bubble] = useDriveToast();
  const tabButton = (k: "add" | "chat", label: string) => (
    <button type="button" role="tab" aria-selected={tab === k} onClick={() => setTab(k)} className="share-dialog-tab">
      {label}
    </button>
  );
  return (
    <DriveSheet title={t("分享「{name}」", "Share “{name}”", { name: item.name ?? "" })} onClose={onClose} width={560}>
      <div role="tablist" style={{ marginBottom: 12, borderBottom: "1px solid var(--line)" }}>
        {tabButton("add", t("添加协作者", "Add collaborators"))}
        {tabButton("chat", t("发到聊天", "Send to chat"))}
      </div>
      {tab === "add" ? <Collaborators item={item} toast={toast} /> : <SendToChat item={item} toast={toast} />}
      {bubble}
    </DriveSheet>
  );
}

