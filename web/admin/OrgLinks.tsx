// The partner workspaces tab: asking another workspace, answering requests, whom we share with each
// partner, ending links, groups of companies and the history.
import { useEffect, useMemo, useState } from "react";
import { loadExternalContacts } from "../chat/people/partners";
import { api } from "../onboarding/cloud";
import { FormButton, FormInput, OrgLogo } from "../onboarding/FormAtoms";
import { ConfirmDialog, DialogFrame } from "../shell/dialogs";
import { t } from "../shell/i18n";
import { useLatest } from "../shell/useLatest";
import { LoadedList } from "./ListFailure";
import { Button, errorText, fieldStyle } from "../shell/ui";
import { dayText, personName, roleLabel } from "./orgAdminApi";
import { errorLine, hint, sectionTitle } from "./orgAdminStyles";
import "./admin.css";

type Mode = "none" | "all" | "list";

export interface WorkspaceLink {
  id: string;
  status: "pending" | "active" | "ended" | "declined" | "cancelled";
  direction: "in" | "out";
  partner: { name: string; slug: string; host: string; avatar: string | null };
  created_by: string;
  created_at: string | null;
  decided_at: string | null;
  ended_at: string | null;
  message: string;
  exposure: { mode: Mode; count: number };
  partner_visible: number;
  group: { name: string } | null;
}

interface Group {
  id: string;
  name: string;
  orgs: Array<{ slug: string; name: string; avatar: string | null; status: "active" | "invited" }>;
  admins: string[];
  is_admin: boolean;
  linked: number;
  pairs: number;
}

interface ExposureMember {
  user_id: string;
  name: string;
  email: string;
  role: string;
  listed: boolean;
}

const MODE_LABEL: Record<Mode, () => string> = {
  none: () => t("不公开", "Not shared"),
  all: () => t("全部公开", "Share everyone"),
  list: () => t("仅公开指定人员", "Share selected people only"),
};

const enc = encodeURIComponent;
const rowStyle = { display: "flex", alignItems: "center", gap: 10, padding: "8px 0", borderBottom: "1px solid var(--line)", fontSize: 13 } as const;

export default function OrgLinks({ slug }: { slug: string }) {
  const [error, setError] = useState("");
  const [target, setTarget] = useState("");
  const [message, setMessage] = useState("");
  const [busy, setBusy] = useState(false);
  const [sharing, setSharing] = useState<{ link: WorkspaceLink; accept: boolean } | null>(null);
  const [historyOpen, setHistoryOpen] = useState(false);
  const confirm = ConfirmDialog();
  const base = `/orgs/${enc(slug)}`;

  const links = useLatest(() => api<{ links: WorkspaceLink[] }>("GET", `${base}/links`).then((r) => r.links), [base]);
  const groups = useLatest(() => api<{ groups: Group[] }>("GET", "/groups").then((r) => r.groups.filter((g) => g.orgs.some((o) => o.slug === slug))), [slug]);
  const load = () => {
    void links.reload();
    void groups.reload();
  };

  // Every change reloads the lists and the partner people that chat and the directory use.
  const change = async (work: () => Promise<unknown>): Promise<boolean> => {
    setBusy(true);
    setError("");
    try {
      await work();
      return true;
    } catch (err) {
      setError(errorText(err));
      return false;
    } finally {
      setBusy(false);
      load();
      void loadExternalContacts(slug, true);
    }
  };

  const ask = async () => {
    if (await change(() => api("POST", `${base}/links`, { target: target.trim(), message: message.trim() }))) {
      setTarget("");
      setMessage("");
    }
  };

  const end = async (link: WorkspaceLink) => {
    const ok = await confirm.ask({
      title: t("解除与「{name}」的协作？", "End collaboration with “{name}”?", { name: link.partner.name }),
      body: t("解除后双方成员立即从对方通讯录消失，已有的跨组织单聊和群不再互通（历史消息保留，会话里标记「关系已解除」）。之后可以重新发起协作。", "After ending, members disappear from each other’s directories immediately and existing cross-organization chats and groups stop syncing (history is kept and marked “Collaboration ended”). You can start collaborating again later."),
      danger: true,
      ok: t("解除", "End"),
    });
    if (ok) await change(() => api("DELETE", `${base}/links/${enc(link.id)}`));
  };

  const all = links.data ?? [];
  const incoming = all.filter((l) => l.status === "pending" && l.direction === "in");
  const active = all.filter((l) => l.status === "active");
  const outgoing = all.filter((l) => l.status === "pending" && l.direction === "out");
  const history = all.filter((l) => l.status === "ended" || l.status === "declined" || l.status === "cancelled");
  const partner = (l: WorkspaceLink) => (
    <>
      <OrgLogo org={l.partner} size={32} />
      <div style={{ flex: 1, minWidth: 0 }}>
        <div>{l.partner.name}{l.group && <span style={hint}> · {t("集团", "Group of companies")} · {l.group.name}</span>}</div>
        <div style={hint}>{l.partner.host}</div>
      </div>
    </>
  );

  return (
    <div data-org-links>
      {error && <div role="alert" style={errorLine}>{error}</div>}
      <div style={{ ...sectionTitle, marginTop: 0 }}>{t("发起协作", "Start collaboration")}</div>
      <div style={hint}>{t("填对方的空间地址。对方管理员同意后，双方成员可以按各自设置的公开名单看到对方、直接单聊或拉进跨组织群。未公开的人对方搜不到。", "Enter the other workspace’s address. Once their admin agrees, members on both sides can see each other according to each side’s shared list, chat directly or be added to cross-organization groups. People not shared can’t be found by the other side.")}</div>
      <div style={{ display: "flex", flexWrap: "wrap", gap: 8, margin: "8px 0" }}>
        <FormInput aria-label={t("对方的空间地址", "The other workspace’s address")} placeholder={t("对方的空间地址，如 beta 或 beta.qevo.app", "Their workspace address, e.g. beta or beta.qevo.app")} value={target} onChange={(e) => setTarget(e.target.value)} style={{ height: 36, flex: "1 1 200px" }} />
        <FormInput aria-label={t("附言（可选）", "Message (optional)")} placeholder={t("附言（可选）", "Message (optional)")} maxLength={200} value={message} onChange={(e) => setMessage(e.target.value)} style={{ height: 36, flex: "1 1 200px" }} />
        <FormButton busy={busy} disabled={!target.trim()} onClick={() => void ask()} style={{ height: 36 }}>{t("发送邀请", "Send invite")}</FormButton>
      </div>
      <LoadedList list={links}>
        {() => (
          <>
            {incoming.length > 0 && <div style={sectionTitle}>{t("待你处理", "For you to handle")} · {incoming.length}</div>}
            {incoming.map((l) => (
              <div key={l.id} data-link-in={l.partner.slug} style={rowStyle}>
                {partner(l)}
                <div style={{ ...hint, maxWidth: 220 }}>
                  {l.created_by ? t("{name} 发起", "Started by {name}", { name: l.created_by }) : t("对方发起", "Started by them")} · {dayText(l.created_at)}
                  {l.message && <div>{t("附言：{msg}", "Message: {msg}", { msg: l.message })}</div>}
                </div>
                <Button size="sm" disabled={busy} onClick={() => void change(() => api("POST", `${base}/links/${enc(l.id)}/decline`))}>{t("拒绝", "Decline")}</Button>
                <Button size="sm" kind="primary" disabled={busy} onClick={() => setSharing({ link: l, accept: true })}>{t("同意…", "Accept…")}</Button>
              </div>
            ))}

            <div style={sectionTitle}>{t("协作中的组织", "Partner organizations")} · {active.length}</div>
            {active.length === 0 && <div style={hint}>{t("还没有协作组织", "No partner organizations yet")}</div>}
            {active.map((l) => (
              <div key={l.id} data-link-active={l.partner.slug} style={rowStyle}>
                {partner(l)}
                <div style={hint}>
                  {t("我方", "Us: ")}{MODE_LABEL[l.exposure.mode]?.() ?? l.exposure.mode}
                  {l.exposure.mode !== "none" && " " + t("{n} 人", "{n} people", { n: l.exposure.count })}
                  {" · "}{t("对方公开给我们 {n} 人", "They share {n} people with us", { n: l.partner_visible })}
                  {" · "}{t("{date} 起", "since {date}", { date: dayText(l.decided_at) })}
                </div>
                <Button size="sm" disabled={busy} onClick={() => setSharing({ link: l, accept: false })}>{t("公开设置", "Sharing settings")}</Button>
                <Button size="sm" kind="danger" disabled={busy} onClick={() => void end(l)}>{t("解除", "End")}</Button>
              </div>
            ))}

            {outgoing.length > 0 && <div style={sectionTitle}>{t("已发出，等待对方同意", "Sent; waiting for them to accept")} · {outgoing.length}</div>}
            {outgoing.map((l) => (
              <div key={l.id} data-link-out={l.partner.slug} style={rowStyle}>
                {partner(l)}
                <span style={hint}>{t("{date} 发出", "Sent {date}", { date: dayText(l.created_at) })}</span>
                <Button size="sm" disabled={busy} onClick={() => setSharing({ link: l, accept: false })}>{t("预设公开名单", "Default shared list")}</Button>
                <Button size="sm" disabled={busy} onClick={() => void change(() => api("DELETE", `${base}/links/${enc(l.id)}`))}>{t("撤回", "Withdraw")}</Button>
              </div>
            ))}

          </>
        )}
      </LoadedList>

      <LoadedList list={groups}>{(list) => <Groups slug={slug} groups={list} busy={busy} change={change} />}</LoadedList>

      {history.length > 0 && (
        <section data-link-history>
          <button type="button" aria-expanded={historyOpen} onClick={() => setHistoryOpen((o) => !o)} style={{ ...sectionTitle, border: "none", background: "none", padding: 0, cursor: "pointer", color: "var(--ink)", font: "inherit", fontWeight: 600 }}>
            {historyOpen ? "▾" : "▸"} {t("历史记录（{n}）", "History ({n})", { n: history.length })}
          </button>
          {historyOpen && history.map((l) => (
            <div key={l.id} data-link-past={l.partner.slug} style={{ ...rowStyle, color: "var(--ink-3)" }}>
              <span style={{ flex: 1 }}>{l.partner.name}</span>
              <span>{l.status === "ended" ? t("已解除", "Ended") : l.status === "declined" ? t("已拒绝", "Declined") : t("已撤回", "Withdrawn")}</span>
              <span>{dayText(l.ended_at ?? l.decided_at ?? l.created_at)}</span>
            </div>
          ))}
        </section>
      )}

      {sharing && (
        <SharingDialog base={base} link={sharing.link} accept={sharing.accept} onClose={() => setSharing(null)}
          onSaved={() => {
            setSharing(null);
            load();
            void loadExternalContacts(slug, true);
          }} />
      )}
      {confirm.element}
    </div>
  );
}

function SharingDialog({ base, link, accept, onClose, onSaved }: { base: string; link: WorkspaceLink; accept: boolean; onClose: () => void; onSaved: () => void }) {
  const [members, setMembers] = useState<ExposureMember[] | null>(null);
  const [mode, setMode] = useState<Mode>("list");
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [query, setQuery] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    api<{ mode: Mode; members: ExposureMember[] }>("GET", `${base}/links/${enc(link.id)}/exposure`).then(
      (r) => {
        // Someone accepting usually means to share somebody: start from a list, not from nobody.
        setMode(accept && r.mode === "none" ? "list" : r.mode);
        setSelected(new Set(r.mode === "all" ? [] : r.members.filter((m) => m.listed).map((m) => m.user_id)));
        setMembers(r.members);
      },
      (err: unknown) => setError(errorText(err)),
    );
  }, [base, link.id, accept]);

  const q = query.trim().toLowerCase();
  const shown = useMemo(() => (members ?? []).filter((m) => !q || m.name.toLowerCase().includes(q) || m.email.includes(q)), [members, q]);
  const count = mode === "all" ? (members?.length ?? 0) : mode === "list" ? selected.size : 0;
  const title = accept
    ? t("同意与「{name}」协作", "Accept collaboration with “{name}”", { name: link.partner.name })
    : t("对「{name}」公开哪些成员", "Which members to share with “{name}”", { name: link.partner.name });

  const save = async () => {
    setBusy(true);
    setError("");
    const exposure = { mode, user_ids: mode === "list" ? [...selected] : [] };
    try {
      if (accept) await api("POST", `${base}/links/${enc(link.id)}/accept`, { exposure });
      else await api("PUT", `${base}/links/${enc(link.id)}/exposure`, exposure);
      onSaved();
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };

  const toggle = (id: string) => setSelected((s) => {
    const next = new Set(s);
    if (!next.delete(id)) next.add(id);
    return next;
  });

  return (
    <DialogFrame onClose={onClose} label={title} width={480}>
      <div data-sharing-dialog style={{ padding: "20px 20px 0", overflowY: "auto" }}>
        <div style={{ fontSize: 16, fontWeight: 600 }}>{title}</div>
        <div style={{ ...hint, margin: "4px 0 12px" }}>{t("对方只能看到、搜到这里公开的人；随时可以修改，立即生效", "They can only see and find the people shared here; change it anytime and it applies immediately")}</div>
        {members && (["list", "all", "none"] as const).map((m) => (
          <label key={m} style={{ display: "flex", alignItems: "center", gap: 8, padding: "4px 0", fontSize: 14 }}>
            <input type="radio" name="sharing-mode" checked={mode === m} onChange={() => setMode(m)} />
            {MODE_LABEL[m]()}
          </label>
        ))}
        {members && mode === "none" && <div style={hint}>{t("不公开任何人：对方通讯录里看不到本组织的人，但本组织的人仍可主动联系对方公开的人。", "Share no one: they won’t see anyone from this organization in their directory, but your people can still contact the people they share.")}</div>}
        {members && mode === "all" && <div style={hint}>{t("公开全部 {n} 位成员（含以后新加入的）。", "Share all {n} members (including future ones).", { n: members.length })}</div>}
        {members && mode === "list" && (
          <div>
            <div style={{ display: "flex", gap: 8, margin: "8px 0" }}>
              <input type="search" aria-label={t("搜索名字或邮箱", "Search name or email")} placeholder={t("搜索名字或邮箱", "Search name or email")} value={query} onChange={(e) => setQuery(e.target.value)} style={{ ...fieldStyle, flex: 1 }} />
              <Button size="sm" onClick={() => setSelected((s) => new Set([...s, ...shown.map((m) => m.user_id)]))}>{t("全选", "Select all")}</Button>
              <Button size="sm" onClick={() => setSelected(new Set())}>{t("清空", "Clear")}</Button>
            </div>
            <div style={{ maxHeight: 240, overflowY: "auto" }}>
              {shown.map((m) => {
                const name = personName(m);
                return (
                  <label key={m.user_id} data-share-member={m.email} style={{ display: "flex", alignItems: "center", gap: 8, padding: "4px 0", fontSize: 13 }}>
                    <input type="checkbox" checked={selected.has(m.user_id)} onChange={() => toggle(m.user_id)} />
                    <span aria-hidden className="sharing-dialog-avatar">{name.charAt(0).toUpperCase()}</span>
                    <span style={{ flex: 1 }}>
                      {name}{m.role !== "member" && ` · ${roleLabel(m.role)}`}
                      <span style={{ ...hint, marginLeft: 6 }}>{m.email}</span>
                    </span>
                  </label>
                );
              })}
            </div>
          </div>
        )}
      </div>
      <div style={{ display: "flex", alignItems: "center", gap: 8, padding: "12px 20px 16px" }}>
        <span data-sharing-count style={{ ...hint, flex: 1 }}>{mode === "none" ? t("不公开", "Not shared") : t("将公开 {n} 人", "Will share {n} people", { n: count })}</span>
        {error && <span role="alert" style={errorLine}>{error}</span>}
        <Button onClick={onClose}>{t("取消", "Cancel")}</Button>
        <Button kind="primary" busy={busy} disabled={!members || (mode === "list" && selected.size === 0 && !accept)} onClick={() => void save()}>
          {accept ? t("同意并建立协作", "Accept and start collaborating") : t("保存", "Save")}
        </Button>
      </div>
    </DialogFrame>
  );
}

function Groups({ slug, groups, busy, change }: { slug: string; groups: Group[]; busy: boolean; change: (work: () => Promise<unknown>) => Promise<boolean> }) {
  const [creating, setCreating] = useState(false);
  const [name, setName] = useState("");
  const [adding, setAdding] = useState<Record<string, string>>({});
  const [defaults, setDefaults] = useState<Record<string, "none" | "all">>({});

  const create = async () => {
    if (await change(() => api("POST", "/groups", { name: name.trim(), orgs: [slug] }))) {
      setName("");
      setCreating(false);
    }
  };

  return (
    <section data-org-groups>
      <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
        <div style={sectionTitle}>{t("集团", "Group of companies")}<span style={{ fontWeight: 400, color: "var(--ink-3)" }}>{t("（可选）", " (optional)")}</span></div>
        <span style={{ flex: 1 }} />
        <Button size="sm" onClick={() => setCreating((c) => !c)}>{t("＋ 新建集团", "＋ New group of companies")}</Button>
      </div>
      {creating && (
        <div style={{ display: "flex", gap: 8, margin: "8px 0" }}>
          <FormInput aria-label={t("集团名称", "Group name")} placeholder={t("集团名称，如 星海集团", "Group name, e.g. Star Sea Group")} value={name} onChange={(e) => setName(e.target.value)} style={{ height: 36, flex: 1 }} />
          <FormButton busy={busy} disabled={name.trim().length < 2} onClick={() => void create()} style={{ height: 36 }}>{t("创建", "Create")}</FormButton>
        </div>
      )}
      <div style={hint}>{t("集团下有多家公司时，把各公司的空间纳入同一个集团，集团管理员可以一键让各公司两两建立协作关系。各公司仍自己决定公开哪些成员、可随时解除。", "When a group has several companies, put each company’s workspace in the same group; group admins can connect every pair of companies in one click. Each company still decides which members to share and can end it anytime.")}</div>
      {groups.map((g) => {
        const invited = g.orgs.some((o) => o.slug === slug && o.status === "invited");
        const done = g.linked >= g.pairs;
        return (
          <div key={g.id} data-group={g.name} style={{ padding: "10px 0", borderBottom: "1px solid var(--line)", fontSize: 13 }}>
            <div style={{ fontWeight: 500 }}>{g.name}</div>
            <div style={hint}>
              {t("{n} 家公司", "{n} companies", { n: g.orgs.filter((o) => o.status === "active").length })} · {t("已互通 {a}/{b} 对", "{a}/{b} pairs connected", { a: g.linked, b: g.pairs })}
              {" · "}{t("集团管理员：", "Group admins: ")}{g.admins.join(t("、", ", "))}
            </div>
            {invited && (
              <div style={{ display: "flex", alignItems: "center", gap: 8, margin: "6px 0" }}>
                <span style={{ ...hint, flex: 1 }}>{t("邀请本组织加入集团。加入即同意由集团管理员代为建立与集团内其他公司的协作关系。", "Invites this organization to join the group. Joining means agreeing that group admins can set up collaboration with other companies in the group on your behalf.")}</span>
                <Button size="sm" disabled={busy} onClick={() => void change(() => api("POST", `/orgs/${enc(slug)}/groups/${enc(g.id)}/decline`))}>{t("拒绝", "Decline")}</Button>
                <Button size="sm" kind="primary" disabled={busy} onClick={() => void change(() => api("POST", `/orgs/${enc(slug)}/groups/${enc(g.id)}/accept`))}>{t("加入", "Join")}</Button>
              </div>
            )}
            <div style={{ display: "flex", flexWrap: "wrap", gap: 6, margin: "6px 0" }}>
              {g.orgs.map((o) => (
                <span key={o.slug} data-group-org={o.slug} className="org-links-group-org" style={{ border: `1px ${o.status === "invited" ? "dashed" : "solid"} var(--line)` }}>
                  {o.name}{o.status === "invited" && t(" · 待加入", " · pending")}
                  {g.is_admin && o.slug !== slug && (
                    <button type="button" aria-label={t("移出集团", "Remove from group")} title={t("移出集团", "Remove from group")} disabled={busy}
                      onClick={() => void change(() => api("DELETE", `/groups/${enc(g.id)}/orgs/${enc(o.slug)}`))}
                      style={{ border: "none", background: "none", padding: 0, cursor: "pointer", color: "var(--ink-3)", font: "inherit" }}>×</button>
                  )}
                </span>
              ))}
            </div>
            {g.is_admin && (
              <div style={{ display: "flex", flexWrap: "wrap", gap: 8, alignItems: "center" }}>
                <FormInput aria-label={t("添加公司：空间地址", "Add company: workspace address")} placeholder={t("添加公司：空间地址", "Add company: workspace address")} value={adding[g.id] ?? ""} onChange={(e) => setAdding((a) => ({ ...a, [g.id]: e.target.value }))} style={{ height: 32, flex: "1 1 160px" }} />
                <Button size="sm" disabled={busy || !(adding[g.id] ?? "").trim()}
                  onClick={() => void change(() => api("POST", `/groups/${enc(g.id)}/orgs`, { target: (adding[g.id] ?? "").trim() })).then((ok) => ok && setAdding((a) => ({ ...a, [g.id]: "" })))}>
                  {t("添加", "Add")}
                </Button>
                <select aria-label={t("新建立的关系默认公开方式（已设置过的不覆盖）", "Default sharing for new connections (existing settings aren’t overwritten)")} title={t("新建立的关系默认公开方式（已设置过的不覆盖）", "Default sharing for new connections (existing settings aren’t overwritten)")}
                  value={defaults[g.id] ?? "none"} onChange={(e) => setDefaults((d) => ({ ...d, [g.id]: e.target.value as "none" | "all" }))} style={{ ...fieldStyle, width: "auto", height: 32 }}>
                  <option value="none">{t("新关系默认：不公开", "New connections default: share no one")}</option>
                  <option value="all">{t("新关系默认：全部公开", "New connections default: share everyone")}</option>
                </select>
                <Button size="sm" kind="primary" disabled={busy || done} onClick={() => void change(() => api("POST", `/groups/${enc(g.id)}/link-all`, { exposure: defaults[g.id] ?? "none" }))}>
                  {done ? t("已全部互通", "All connected") : t("一键互建关系", "Connect all in one click")}
                </Button>
              </div>
            )}
          </div>
        );
      })}
    </section>
  );
}
