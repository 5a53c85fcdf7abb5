// The settings of one site: the head with the role line, the tab bar, and the overview,
// permissions and pages tabs. Every change toasts, reloads the detail and, where others show the
// site too, tells the workplace; a failure is a red toast and changes nothing.
import { useState } from "react";
import { getClient } from "../core/sessions";
import { roomTitle } from "../core/conversations";
import { t } from "../shell/i18n";
import { ConfirmDialog } from "../shell/dialogs";
import { Button, ErrorState, LoadingBlock, Modal, Tag, errorText, fieldStyle, toast } from "../shell/ui";
import { PeoplePicker } from "../shell/PeoplePicker";
import { PromptBox } from "./CreateSiteDialog";
import { SITE_ROLE_COLORS, atLeast, downloadSiteFile, roleLabel, roleLine, setSiteRooms, sitePath, sitePrompt, sitesFetch, type SiteDetail, type SiteGrant, type SitePage, type SiteRole } from "./SitesApi";
import { SiteIcon } from "./SiteIcon";
import { SiteAuditTab } from "./SiteAuditTab";
import { SiteDataTab } from "./SiteDataTab";
import { PagesTab } from "./SitePages";
import { SiteVersionsTab } from "./SiteVersionsTab";
import { useWorkQuery } from "./WorkApi";
import { Section, change, hint, wholeSiteEditor, type TabProps } from "./siteSettingsParts";
import "./work.css";

export { Section, change, hint, wholeSiteEditor, type TabProps };

export const SETTINGS_TABS = ["overview", "pages", "permissions", "data", "versions", "audit"] as const;
export type SettingsTab = (typeof SETTINGS_TABS)[number];
const VIEWER_TABS: readonly SettingsTab[] = ["overview", "pages", "permissions"];
const TAB_LABELS: Record<SettingsTab, () => string> = { overview: () => t("概览", "Overview"), pages: () => t("页面", "Pages"), permissions: () => t("权限", "Permissions"), data: () => t("数据", "Data"), versions: () => t("版本", "Versions"), audit: () => t("审计", "Audit") };

/** The tabs someone may open: those who cannot edit get the first three. */
export const tabsFor = (canEdit: boolean): readonly SettingsTab[] => (canEdit ? SETTINGS_TABS : VIEWER_TABS);

/** The tab a route asks for when it is one of the user's, else the overview. */
export function settingsTab(tab: string, canEdit = true): SettingsTab {
  return (tabsFor(canEdit) as readonly string[]).includes(tab) ? (tab as SettingsTab) : "overview";
}

type Go = (path: string) => void;
const join = (items: string[]) => items.join(t("、", ", "));

/** Joined groups with more than two members, by name in Chinese order, leaving out some. */
export function linkableRooms(exclude: ReadonlySet<string>): Array<{ roomId: string; name: string; members: number }> {
  // eslint-disable-next-line qevo/page-locale -- group names sort by pinyin in every language
  const collator = new Intl.Collator("zh-Hans-u-co-pinyin");
  return getClient()
    .getRooms()
    .filter((r) => r.getMyMembership() === "join" && r.getJoinedMemberCount() > 2 && !exclude.has(r.roomId))
    .map((r) => ({ roomId: r.roomId, name: roomTitle(r), members: r.getJoinedMemberCount() }))
    .sort((a, b) => collator.compare(a.name, b.name));
}

/** The top-most pages one may edit: not home, role at least editor, the parent's not. */
export function ownChannels(pages: SitePage[]): SitePage[] {
  const byId = new Map(pages.map((p) => [p.id, p]));
  return pages.filter((p) => p.path !== "/" && atLeast(p.role, "editor") && !atLeast(p.parent ? byId.get(p.parent)?.role : undefined, "editor"));
}

function Overview({ d, slug, reload, go }: TabProps) {
  const edit = !!d.can?.edit;
  const whole = wholeSiteEditor(d);
  const { element, ask } = ConfirmDialog();
  const [linking, setLinking] = useState(false);
  const [name, setName] = useState(d.site.name);
  const [description, setDescription] = useState(d.site.description ?? "");
  const [saving, setSaving] = useState(false);
  const [templateOpen, setTemplateOpen] = useState(false);
  const version = d.site.published_version;
  const comments = d.collab?.open_comments ?? 0;
  const regions = d.collab?.edit_regions ?? 0;
  const rooms = d.rooms ?? [];
  const roomsChanged = (r: Record<string, unknown>, text: string) => (Array.isArray(r.changed) && r.changed.length === 0 ? t("没有变化", "No changes") : text);
  const rooms_ = (body: Parameters<typeof setSiteRooms>[1], text: string) => change(() => setSiteRooms(slug, body), (r) => roomsChanged(r, text), () => (setLinking(false), reload()));
  const publish = (body: { note: string; page?: string }) =>
    change(() => sitesFetch(sitePath(slug) + "/publish", { body }), (r) => t("已发布 v{v}", "Published v{v}", { v: String(r.version ?? "") }) + (r.scope ? t("（只发 {scope}）", " (only {scope})", { scope: String(r.scope) }) : ""), reload);

  return (
    <div>
      {element}
      <Section title={t("链接", "Link")}>
        <div style={{ wordBreak: "break-all", userSelect: "text" }}>{d.site.url}</div>
        <div style={hint}>{t("发到聊天里会显示成站点卡片；同事点开时按他自己的权限看。不在柘漪 IM 里打开会先跳回柘漪 IM 登录。", "Shows as a site card in chat; colleagues see it with their own permissions. Opening outside Qevo asks them to sign in to Qevo first.")}</div>
      </Section>
      <Section title={t("协作与群", "Collaboration and groups")}>
        <div>
          {(comments ? t("{n} 条未解决的批注", "{n} open comments", { n: comments }) : t("没有未解决的批注", "No open comments")) + (regions > 0 ? " · " + t("{n} 个区域被人直接改过", "{n} areas edited directly", { n: regions }) : "")}
          <span style={hint}>{t("（打开站点，右下角「批注」；页面里标了可编辑的地方，编辑者点一下就能改）", "(Open the site and use Comments at the bottom right; editors can click marked editable areas to change them)")}</span>
        </div>
        {rooms.length === 0 ? (
          <p style={hint}>{t("还没有关联群。关联后，群资料里会显示这件事的站点；发布、负责人变更、批注 @所有人 时群里会收到提醒。", "No linked groups yet. Once linked, the group’s info shows this site, and the group is notified of publishes, owner changes and comments that @everyone.")}</p>
        ) : (
          rooms.map((r) => (
            <div key={r.room_id} data-linked-room={r.room_id} style={{ display: "flex", gap: 8, alignItems: "center", margin: "6px 0" }}>
              <span style={{ flex: 1 }}>{r.name || r.room_id}</span>
              {edit ? (
                <>
                  <label style={hint}>
                    <input type="checkbox" checked={!!r.notify} onChange={(e) => void rooms_({ notify: { [r.room_id]: e.target.checked } }, e.target.checked ? t("会在群里推送站点动态", "Site updates are posted to the group") : t("不再在群里推送", "Stopped posting to the group"))} />
                    {t("推送动态", "Post updates")}
                  </label>
                  <Button size="sm" onClick={() => void rooms_({ remove: [r.room_id] }, t("已取消关联", "Unlinked"))}>
                    {t("取消关联", "Unlink")}
                  </Button>
                </>
              ) : (
                <span style={hint}>{r.notify ? t("推送动态", "Post updates") : t("不推送", "Don’t post")}</span>
              )}
            </div>
          ))
        )}
        {edit && (
          <Button size="sm" onClick={() => setLinking((v) => !v)}>
            {linking ? t("取消", "Cancel") : t("关联群", "Linked groups")}
          </Button>
        )}
        {linking && (
          <div style={{ marginTop: 8 }}>
            {(() => {
              const candidates = linkableRooms(new Set(rooms.map((r) => r.room_id)));
              return candidates.length === 0 ? (
                <p style={hint}>{t("没有可以关联的群（你所在的群都已关联）", "No groups to link (all your groups are linked)")}</p>
              ) : (
                candidates.map((c) => (
                  <button key={c.roomId} type="button" onClick={() => void rooms_({ add: [{ room_id: c.roomId }] }, t("已关联「{name}」", "Linked “{name}”", { name: c.name }))} className="overview-linked-group">
                    <span style={{ flex: 1 }}>{c.name}</span>
                    <span style={hint}>{t("{n} 人", "{n} members", { n: c.members })}</span>
                  </button>
                ))
              );
            })()}
          </div>
        )}
      </Section>
      {edit && (
        <Section title={t("发布", "Publish")}>
          <div style={{ display: "flex", gap: 8, flexWrap: "wrap", marginBottom: 8 }}>
            {whole ? (
              <Button kind="primary" onClick={() => void publish({ note: t("手动发布", "Manual publish") })}>
                {t("整站发布", "Publish whole site")}
              </Button>
            ) : (
              ownChannels(d.pages ?? []).map((p) => (
                <Button key={p.path} kind="primary" disabled={!version} onClick={() => void publish({ note: t("手动发布", "Manual publish"), page: p.path })}>
                  {t("发布「{title}」", "Publish “{title}”", { title: p.title })}
                </Button>
              ))
            )}
          </div>
          <p style={hint}>
            {(version ? t("同事现在看到的是 v{v}。", "Colleagues currently see v{v}. ", { v: version }) : t("还没有发布，只有编辑者能预览草稿。", "Not published yet; only editors can preview the draft. ")) +
              (whole
                ? t("整站发布会把所有页面的草稿一起发出去；频道负责人可以只发自己的频道。", "Publishing the whole site publishes every page’s draft; channel owners can publish just their channel. ")
                : version
                  ? t("你只能发自己负责的频道，别的频道和主页不受影响。", "You can only publish your own channels; other channels and the home page aren’t affected. ")
                  : t("站点还没整站发布过，要先由站点所有者发布一次。", "The whole site hasn’t been published yet; the site owner needs to publish it once first. ")) +
              t("AI 改完页面后会自动发布；也可以在「版本」里看历史。", "AI publishes automatically after changing pages; see history under Versions.")}
          </p>
          {d.structure_dirty && <p style={hint}>{t("有未发布的结构改动（新建 / 改路径 / 移动的页面），发布后同事才看得到对应的页面文件。", "There are unpublished structure changes (new / renamed / moved pages); colleagues see those pages after publishing.")}</p>}
        </Section>
      )}
      {edit && (
        <Section title={t("基本信息", "Basic info")}>
          <input aria-label={t("名称", "Name")} value={name} onChange={(e) => setName(e.target.value)} className="overview-field" style={{ ...fieldStyle, boxSizing: "border-box" }} />
          <input aria-label={t("一句话说明", "One-line description")} placeholder={t("一句话说明", "One-line description")} value={description} onChange={(e) => setDescription(e.target.value)} className="overview-field" style={{ ...fieldStyle, boxSizing: "border-box" }} />
          <Button
            busy={saving}
            onClick={() => {
              setSaving(true);
              void change(() => sitesFetch(sitePath(slug), { method: "PUT", body: { name, description } }), t("已保存", "Saved"), reload).finally(() => setSaving(false));
            }}
          >
            {t("保存", "Save")}
          </Button>
        </Section>
      )}
      <Section title={t("数据表", "Tables")}>
        {!Array.isArray(d.collections) || d.collections.length === 0 ? (
          <p style={hint}>{t("没有数据表", "No tables")}</p>
        ) : (
          d.collections.map((c) => (
            <div key={c.name} style={{ margin: "6px 0" }}>
              <div>{(c.label || c.name) + "（" + c.name + (c.rows !== undefined ? " · " + t("{n} 条", "{n} rows", { n: c.rows }) : "") + "）"}</div>
              <div style={hint}>{t("字段：", "Fields: ") + join(Object.entries(c.fields ?? {}).map(([key, f]) => f.label || key))}</div>
              <div style={hint}>{t("谁能看/改：", "Who can view/edit: ") + (c.access_text ?? "")}</div>
            </div>
          ))
        )}
      </Section>
      {edit && (
        <Section title={t("✦ 让 AI 改这个站点", "✦ Have AI change this site")}>
          <PromptBox text={sitePrompt(d.site.name, slug)} />
        </Section>
      )}
      {whole && d.site.kind !== "doc" && (
        <Section title={t("公司模板", "Company templates")}>
          <p style={hint}>{t("把这个站点的页面、代码和数据表规则存成模板（不含数据和权限），全公司同事「新建站点」时都能选。以后改好了再存一次就会更新模板。", "Save this site’s pages, code and table rules as a template (without data or permissions) so anyone in the company can pick it under New site. Save again after changes to update the template.")}</p>
          <Button onClick={() => setTemplateOpen(true)}>{t("存为公司模板", "Save as company template")}</Button>
          {templateOpen && <TemplateDialog slug={slug} name={d.site.name} onClose={() => setTemplateOpen(false)} reload={reload} />}
        </Section>
      )}
      {whole && (
        <Section title={t("导出", "Export")}>
          <p style={hint}>{t("打包成一个 zip：页面文件、每张数据表一个 CSV（Excel 直接打开）、页面和权限结构、记录里的附件。随时可以把站点完整带走。", "Packs a zip: page files, one CSV per table (opens in Excel), page and permission structure, and record attachments. Take your whole site with you anytime.")}</p>
          <Button onClick={() => { downloadSiteFile(sitePath(slug) + "/export.zip", d.site.name + "-" + t("整站导出", "export") + ".zip").then(() => toast(t("已开始下载", "Download started")), (e: unknown) => toast(errorText(e), "err")); }}>
            {t("导出整站", "Export whole site")}
          </Button>
        </Section>
      )}
      {d.can?.manage && (
        <Section title={t("删除站点", "Delete site")}>
          <Button
            kind="danger"
            onClick={() =>
              void ask({ title: t("删除站点「{name}」？30 天内可以恢复，之后连同数据彻底清除。", "Delete the site “{name}”? You can restore it within 30 days; after that it’s permanently removed with its data.", { name: d.site.name }), danger: true }).then(
                (ok) => ok && void change(() => sitesFetch(sitePath(slug), { method: "DELETE" }), t("已删除", "Deleted"), () => go("work/sites")),
              )
            }
          >
            {t("删除站点", "Delete site")}
          </Button>
        </Section>
      )}
    </div>
  );
}

function TemplateDialog({ slug, name, onClose, reload }: { slug: string; name: string; onClose: () => void; reload: () => void }) {
  const [title, setTitle] = useState(name);
  const [dept, setDept] = useState("");
  const [desc, setDesc] = useState("");
  const [busy, setBusy] = useState(false);
  const field = { ...fieldStyle, width: "100%", boxSizing: "border-box", marginBottom: 8 } as const;
  const save = async () => {
    setBusy(true);
    const body = { name: title.trim(), ...(dept.trim() ? { dept: dept.trim() } : {}), ...(desc.trim() ? { description: desc.trim() } : {}) };
    const ok = await change(() => sitesFetch(sitePath(slug) + "/template", { body }), (r) => (r.updated ? t("公司模板已更新", "Company template updated") : t("已存为公司模板，同事新建站点时就能选", "Saved as a company template. Colleagues can pick it when creating a site")), reload);
    setBusy(false);
    if (ok) onClose();
  };
  return (
    <Modal title={t("存为公司模板", "Save as company template")} onClose={onClose} footer={<Button kind="primary" busy={busy} disabled={!title.trim()} onClick={() => void save()}>{t("存为模板", "Save as template")}</Button>}>
      <input aria-label={t("模板名称", "Template name")} placeholder={t("模板名称", "Template name")} value={title} onChange={(e) => setTitle(e.target.value)} style={field} />
      <input aria-label={t("适用部门（可选）", "Suitable departments (optional)")} placeholder={t("如：财务、所有部门", "e.g. Finance, all departments")} value={dept} onChange={(e) => setDept(e.target.value)} style={field} />
      <input aria-label={t("一句话说明（可选）", "One-line description (optional)")} placeholder={t("这个模板适合做什么", "What this template is for")} value={desc} onChange={(e) => setDesc(e.target.value)} style={field} />
      <p style={hint}>{t("数据表的权限规则会原样带过去（例如「财务部能看全部」）；用模板建站的人可以再按需要改。", "Table permission rules carry over as-is (e.g. “Finance can see everything”); people who use the template can adjust them.")}</p>
    </Modal>
  );
}

const GRANT_ROLES: SiteRole[] = ["viewer", "writer", "editor"];

function Permissions({ d, slug, reload }: TabProps) {
  const manage = !!d.can?.manage;
  const p = d.permissions ?? {};
  const grants = p.grants ?? [];
  const [kind, setKind] = useState<"user" | "dept" | "room" | "org">("user");
  const [role, setRole] = useState<SiteRole>("viewer");
  const [people, setPeople] = useState<string[]>([]);
  const [dept, setDept] = useState("");
  const [room, setRoom] = useState("");
  const put = (body: Record<string, unknown>, done: string) => change(() => sitesFetch(sitePath(slug) + "/permissions", { method: "PUT", body }), done, reload);
  const add = async () => {
    const subjects = kind === "user" ? people : kind === "dept" ? [dept.trim()] : kind === "room" ? [room] : ["*"];
    if (subjects.length === 0 || subjects.some((s) => !s)) return toast(t("先选要授权的对象", "Choose who to authorize first"), "err");
    if (await put({ add: subjects.map((subject) => ({ role, type: kind, subject })) }, t("已添加", "Added"))) {
      setPeople([]);
      setDept("");
    }
  };
  return (
    <div>
      <Section title={t("谁能访问", "Who has access")}>
        <p style={hint}>{t("只读者：看页面和有权看的数据；数据写入者：还能提交和修改数据；编辑者：还能改页面、数据表和发布。每条数据谁能看由数据表的规则决定（见「概览」）。", "Viewers see pages and the data they’re allowed to; data writers can also submit and change data; editors can also change pages, tables and publish. Who sees each record is set by the table rules (see Overview).")}</p>
        <div style={{ display: "flex", gap: 8, alignItems: "center", margin: "6px 0" }}>
          <span>{p.owner?.name}</span>
          <Tag tone="violet">{t("所有者", "Owner")}</Tag>
        </div>
        {grants.length === 0 && <p style={hint}>{t("还没有共享给别人", "Not shared with anyone yet")}</p>}
        {grants.map((g: SiteGrant) => (
          <div key={g.type + g.subject} data-grant={g.type + ":" + g.subject} style={{ display: "flex", gap: 8, alignItems: "center", margin: "6px 0" }}>
            <span style={hint}>{g.type_text}</span>
            <span style={{ flex: 1 }}>{g.label ?? g.subject}</span>
            {manage ? (
              <>
                <select aria-label={t("角色", "Role")} value={g.role} onChange={(e) => void put({ add: [{ role: e.target.value, type: g.type, subject: g.subject }] }, t("已修改", "Changed"))}>
                  {GRANT_ROLES.filter((r) => g.type !== "partner" || r !== "editor").map((r) => (
                    <option key={r} value={r}>
                      {roleLabel(r)}
                    </option>
                  ))}
                </select>
                <Button size="sm" title={t("移除", "Remove")} aria-label={t("移除", "Remove")} onClick={() => void put({ remove: [{ type: g.type, subject: g.subject }] }, t("已移除", "Removed"))}>
                  ×
                </Button>
              </>
            ) : (
              <Tag tone={SITE_ROLE_COLORS[g.role as SiteRole] ?? "gray"}>{g.role_text ?? roleLabel(g.role)}</Tag>
            )}
          </div>
        ))}
      </Section>
      {manage && (
        <Section title={t("添加", "Add")}>
          <div style={{ display: "flex", gap: 8, flexWrap: "wrap", marginBottom: 8 }}>
            <select aria-label={t("对象", "Kind")} value={kind} onChange={(e) => setKind(e.target.value as typeof kind)}>
              <option value="user">{t("人", "People")}</option>
              <option value="dept">{t("部门（含子部门，随组织架构变化）", "Department (including sub-departments; follows org structure)")}</option>
              <option value="room">{t("群（随群成员变化）", "Group (follows group membership)")}</option>
              <option value="org">{t("全公司", "Entire company")}</option>
            </select>
            <select aria-label={t("角色", "Role")} value={role} onChange={(e) => setRole(e.target.value as SiteRole)}>
              {GRANT_ROLES.map((r) => (
                <option key={r} value={r}>
                  {roleLabel(r)}
                </option>
              ))}
            </select>
          </div>
          {kind === "user" && <PeoplePicker value={people} onChange={setPeople} placeholder={t("选择同事", "Choose colleagues")} />}
          {kind === "dept" && <input aria-label={t("部门", "Department")} placeholder={t("部门名或完整路径，如 财务部", "Department name or full path, e.g. Finance")} value={dept} onChange={(e) => setDept(e.target.value)} style={{ ...fieldStyle, width: "100%", boxSizing: "border-box" }} />}
          {kind === "room" && (
            <select aria-label={t("选择群", "Choose group")} value={room} onChange={(e) => setRoom(e.target.value)}>
              <option value="">{t("选择群", "Choose group")}</option>
              {linkableRooms(new Set()).map((r) => (
                <option key={r.roomId} value={r.roomId}>
                  {r.name}
                </option>
              ))}
            </select>
          )}
          {kind === "org" && <p style={hint}>{t("本组织所有在职成员（不含合作公司）。", "All active members of this organization (excluding partner companies).")}</p>}
          <div style={{ marginTop: 8 }}>
            <Button kind="primary" onClick={() => void add()}>
              {t("添加", "Add")}
            </Button>
          </div>
        </Section>
      )}
      <Section title={t("对外", "External")}>
        {manage && (
          <label style={{ display: "flex", gap: 6, alignItems: "center" }}>
            <input type="checkbox" checked={!!p.public_link} onChange={(e) => void put({ public_link: e.target.checked }, e.target.checked ? t("已打开公开链接", "Public link turned on") : t("已关闭公开链接", "Public link turned off"))} />
            {t("公开链接（不登录也能看；需要组织策略和套餐允许）", "Public link (viewable without signing in; requires org policy and plan)")}
          </label>
        )}
        {p.public_link && (
          <p>
            {t("公开地址：", "Public address: ")}
            <span style={{ userSelect: "text", wordBreak: "break-all" }}>{publicAddress(d.site.url ?? "")}</span>
            <span style={hint}>{t("（只能看/填写数据表规则里写了「public」的部分）", " (only parts marked “public” in table rules can be viewed/filled)")}</span>
          </p>
        )}
        <p>{t("外连白名单：", "External allowlist: ") + (p.csp_hosts?.length ? p.csp_hosts.join(", ") : t("无（页面不能连接外部网站，默认最安全）", "None (pages can’t connect to external sites; safest default)"))}</p>
        <p>{t("可发通知的群：", "Groups that can be notified: ") + (p.notify_rooms?.length ? join(p.notify_rooms.map((r) => r.name ?? "")) : t("无（页面只能给有站点权限的人单独发通知）", "None (pages can only notify people with site access individually)"))}</p>
      </Section>
    </div>
  );
}

/** The site's address with "/?public", never with a doubled slash. */
export function publicAddress(url: string): string {
  return url.replace(/\/+$/, "") + "/?public";
}

export function SiteSettings({ slug, tab, go }: { slug: string; tab: string; go: Go }) {
  const detail = useWorkQuery(() => sitesFetch<SiteDetail>(sitePath(slug)), [slug]);
  if (detail.error && !detail.data) return <ErrorState error={detail.error as { message?: string }} onRetry={detail.reload} />;
  if (!detail.data) return <LoadingBlock />;
  const d = detail.data;
  const current = settingsTab(tab, !!d.can?.edit);
  const props: TabProps = { d, slug, reload: detail.reload, go };
  return (
    <div style={{ padding: 20, maxWidth: 860 }}>
      <Button size="sm" onClick={() => go(`work/sites/${slug}`)}>
        {t("‹ 返回站点", "‹ Back to site")}
      </Button>
      <div style={{ display: "flex", gap: 12, alignItems: "center", margin: "12px 0" }}>
        <SiteIcon site={d.site} size={48} />
        <div style={{ flex: 1, minWidth: 0 }}>
          <h2 style={{ margin: 0 }}>{d.site.name}</h2>
          <div style={hint}>{[slug, t("所有者 {name}", "Owner {name}", { name: d.permissions?.owner?.name ?? "" }), roleLine(d)].join(" · ")}</div>
        </div>
        <Button onClick={() => go(`work/sites/${slug}`)}>{t("打开", "Open")}</Button>
      </div>
      <div role="tablist" style={{ display: "flex", gap: 4, borderBottom: "1px solid var(--line)", marginBottom: 16 }}>
        {tabsFor(!!d.can?.edit).map((k) => (
          <button key={k} type="button" role="tab" aria-selected={k === current} onClick={() => go(`work/sites/${slug}/settings/${k}`)} className="site-settings-tab">
            {TAB_LABELS[k]()}
          </button>
        ))}
      </div>
      {current === "overview" && <Overview key={d.site.name + (d.site.description ?? "")} {...props} />}
      {current === "permissions" && <Permissions {...props} />}
      {current === "pages" && <PagesTab {...props} />}
      {current === "data" && <SiteDataTab {...props} />}
      {current === "versions" && <SiteVersionsTab {...props} />}
      {current === "audit" && <SiteAuditTab slug={slug} />}
    </div>
  );
}
