// The pages tab of a site's settings: the page tree with what each page's role allows, and the
// dialogs for a new page, a page's owners and its individual access.
import { useEffect, useState } from "react";
import { t } from "../shell/i18n";
import { ConfirmDialog } from "../shell/dialogs";
import { Button, Modal, Tag, errorText, fieldStyle, toast } from "../shell/ui";
import { PeoplePicker } from "../shell/PeoplePicker";
import { atLeast, roleLabel, sitePath, sitesFetch, type SiteGrant, type SitePage, type SiteRole } from "./SitesApi";
import { Section, change, hint, type TabProps } from "./siteSettingsParts";

export const PAGE_ADDRESS_RE = /^[a-z0-9][a-z0-9-]{0,39}$/;
const segments = (path: string) => path.split("/").filter(Boolean).length;

/** How deep a page sits: the number of its ancestors. */
function depthOf(p: SitePage, byId: Map<string, SitePage>): number {
  let n = 0;
  for (let q = p.parent ? byId.get(p.parent) : undefined; q && n < 10; q = q.parent ? byId.get(q.parent) : undefined) n++;
  return n;
}

/** What a page's row offers, by the page's and its parent's roles and whether the site was published once. */
export function pageActions(p: SitePage, parent: SitePage | undefined, published: boolean) {
  const home = p.path === "/";
  const parentOwner = parent?.role === "owner";
  return {
    subPage: atLeast(p.role, "editor") && segments(p.path) <= 3,
    owners: !home && parentOwner,
    grants: p.role === "owner",
    publish: !home && atLeast(p.role, "editor") && published,
    restrict: !home && p.role === "owner",
    remove: !home && parentOwner,
  };
}

const viewerRoute = (slug: string, p: SitePage) => (p.path === "/" ? `work/sites/${slug}` : `work/sites/${slug}/p${p.path.split("/").map(encodeURIComponent).join("/")}`);

export function PagesTab({ d, slug, reload, go }: TabProps) {
  const pages = d.pages ?? [];
  const byId = new Map(pages.map((p) => [p.id, p]));
  const { element, ask } = ConfirmDialog();
  const [dialog, setDialog] = useState<null | { kind: "new" | "owners" | "grants"; page: SitePage }>(null);
  const published = !!d.site.published_version;
  const landing = pages.find((p) => p.path === d.landing)?.title ?? d.landing ?? "/";
  const patch = (body: Record<string, unknown>, done: string, workChanged = true) => change(() => sitesFetch(sitePath(slug) + "/pages", { method: "PATCH", body }), done, reload, workChanged);

  return (
    <div>
      {element}
      <Section title={t("页面", "Pages")}>
        <p style={hint}>{t("打开站点时默认落在 {page}", "Opens to {page} by default", { page: landing })}</p>
        {d.structure_dirty && <p style={hint}>{t("有未发布的结构改动：改路径、移动、新建的页面发布后才对同事生效。", "There are unpublished structure changes: renamed, moved and new pages take effect for colleagues after publishing.")}</p>}
        <p style={hint}>
          {t(
            "一件事一个站点：主页是总览（站点所有者负责），下面按模块分频道、每个频道一个负责人，频道下面还能分支线。负责人管自己那块的页面、数据表和授权；设了「不继承」的页只给负责人、站点所有者和单独授权的人看。",
            "One site per piece of work: the home page is the overview (owned by the site owner), with channels per module below, each with an owner, and sub-pages under channels. Owners manage their pages, tables and permissions; pages set to “Don’t inherit” are visible only to their owners, the site owner and people granted access individually.",
          )}
        </p>
        {pages.map((p) => {
          const parent = p.parent ? byId.get(p.parent) : undefined;
          const can = pageActions(p, parent, published);
          return (
            <div key={p.id} data-page={p.path} style={{ padding: "8px 0", paddingLeft: 18 * depthOf(p, byId), borderTop: "1px solid var(--line)" }}>
              <div style={{ display: "flex", gap: 6, alignItems: "center", flexWrap: "wrap" }}>
                <span>{(p.icon ? p.icon + " " : "") + p.title}</span>
                {p.restricted && <Tag tone="amber">{t("不继承", "Don’t inherit")}</Tag>}
                <Tag tone={p.mine ? "violet" : "gray"}>{p.mine ? t("我负责", "I own") : p.role_text ?? roleLabel(p.role)}</Tag>
              </div>
              <div style={hint}>
                {p.path + " · " + (p.kind_text ?? "")}
                {p.owners && p.owners.length > 0 && " · " + t("负责人 {names}", "Owners: {names}", { names: (p.owner_names ?? p.owners).join(t("、", ", ")) })}
              </div>
              <div style={{ display: "flex", gap: 6, flexWrap: "wrap", marginTop: 4 }}>
                <Button size="sm" onClick={() => go(viewerRoute(slug, p))}>{t("打开", "Open")}</Button>
                {can.subPage && <Button size="sm" onClick={() => setDialog({ kind: "new", page: p })}>{t("＋子页面", "＋Sub-page")}</Button>}
                {can.owners && <Button size="sm" onClick={() => setDialog({ kind: "owners", page: p })}>{t("负责人", "Owner")}</Button>}
                {can.grants && <Button size="sm" onClick={() => setDialog({ kind: "grants", page: p })}>{t("授权", "Permissions")}</Button>}
                {can.publish && (
                  <Button size="sm" onClick={() => void change(() => sitesFetch(sitePath(slug) + "/publish", { body: { page: p.path, note: t("发布「{title}」", "Publish “{title}”", { title: p.title }) } }), t("已发布「{title}」", "Published “{title}”", { title: p.title }), reload)}>
                    {t("发布这一页", "Publish this page")}
                  </Button>
                )}
                {can.restrict && (
                  <label style={{ ...hint, display: "flex", gap: 4, alignItems: "center" }}>
                    <input type="checkbox" checked={!!p.restricted} onChange={(e) => void patch({ page: p.path, restricted: e.target.checked }, e.target.checked ? t("已设为不继承：只给负责人和单独授权的人看", "Set to not inherit: only owners and people granted access individually can see it") : t("已恢复继承", "Inheritance restored"))} />
                    {t("不继承", "Don’t inherit")}
                  </label>
                )}
                {can.remove && (
                  <Button
                    size="sm"
                    kind="danger"
                    onClick={() =>
                      void ask({ title: t("删除「{title}」和它下面的子页面？页面文件会删掉，数据表保留（挂回上一级）。", "Delete “{title}” and its sub-pages? Page files are deleted; tables are kept (moved to the parent).", { title: p.title }), danger: true }).then(
                        (ok) => ok && void change(() => sitesFetch(sitePath(slug) + "/pages?page=" + encodeURIComponent(p.path), { method: "DELETE" }), t("已删除", "Deleted"), reload),
                      )
                    }
                  >
                    {t("删除", "Delete")}
                  </Button>
                )}
              </div>
            </div>
          );
        })}
      </Section>
      {dialog?.kind === "new" && <NewPageDialog slug={slug} parent={dialog.page} onClose={() => setDialog(null)} reload={reload} />}
      {dialog?.kind === "owners" && <OwnersDialog page={dialog.page} onClose={() => setDialog(null)} save={(owners) => patch({ page: dialog.page.path, owners }, t("已更新负责人", "Owners updated"), false)} />}
      {dialog?.kind === "grants" && <PageGrantsDialog slug={slug} page={dialog.page} onClose={() => setDialog(null)} />}
    </div>
  );
}

/** The new page's path below its parent: the home page's children sit at the top. */
export const newPagePath = (parent: SitePage, address: string) => (parent.path === "/" ? "" : parent.path) + "/" + address;

function NewPageDialog({ slug, parent, onClose, reload }: { slug: string; parent: SitePage; onClose: () => void; reload: () => void }) {
  const [title, setTitle] = useState("");
  const [address, setAddress] = useState("");
  const [owners, setOwners] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const ok = PAGE_ADDRESS_RE.test(address);
  const path = newPagePath(parent, address);
  const create = async () => {
    setBusy(true);
    const done = await change(() => sitesFetch(sitePath(slug) + "/pages", { body: { path, title: title.trim() || address, ...(owners.length ? { owners } : {}) } }), t("已建好", "Created"), reload);
    setBusy(false);
    if (done) onClose();
  };
  const field = { ...fieldStyle, width: "100%", boxSizing: "border-box", marginBottom: 8 } as const;
  return (
    <Modal
      title={parent.path === "/" ? t("在「{title}」下面建频道", "New channel under “{title}”", { title: parent.title }) : t("在「{title}」下面建页面", "New page under “{title}”", { title: parent.title })}
      onClose={onClose}
      footer={<Button kind="primary" busy={busy} disabled={!ok} onClick={() => void create()}>{t("建好", "Create")}</Button>}
    >
      <label style={hint}>{t("标题", "Title")}</label>
      <input aria-label={t("标题", "Title")} placeholder={t("例如：预算", "e.g. budget")} value={title} onChange={(e) => setTitle(e.target.value)} style={field} />
      <label style={hint}>{t("地址（小写字母、数字和 -）", "Address (lowercase letters, numbers and -)")}</label>
      <input aria-label={t("地址（小写字母、数字和 -）", "Address (lowercase letters, numbers and -)")} placeholder="budget" value={address} onChange={(e) => setAddress(e.target.value.toLowerCase())} style={field} />
      <p style={hint}>{t("页面路径 {path}；页面文件放在 pages{path}/ 下", "Page path {path}; its files go under pages{path}/", { path })}</p>
      {parent.mine && (
        <>
          <label style={hint}>{t("负责人（可选）", "Owner (optional)")}</label>
          <PeoplePicker value={owners} onChange={setOwners} placeholder={t("选择负责人", "Choose owner")} />
        </>
      )}
    </Modal>
  );
}

function OwnersDialog({ page, onClose, save }: { page: SitePage; onClose: () => void; save: (owners: string[]) => Promise<boolean> }) {
  const [owners, setOwners] = useState<string[]>(page.owners ?? []);
  const [busy, setBusy] = useState(false);
  return (
    <Modal
      title={t("「{title}」的负责人", "Owners of “{title}”", { title: page.title })}
      onClose={onClose}
      footer={
        <Button kind="primary" busy={busy} onClick={() => (setBusy(true), void save(owners).then((ok) => (setBusy(false), ok && onClose())))}>
          {t("保存", "Save")}
        </Button>
      }
    >
      <p style={hint}>{t("负责人管这一页和它下面所有子页：让自己的 AI 改页面和数据表、给别人授权、设不继承。", "Owners manage this page and all sub-pages: have their AI change pages and tables, grant access, and set Don’t inherit.")}</p>
      <PeoplePicker value={owners} onChange={setOwners} />
    </Modal>
  );
}

function PageGrantsDialog({ slug, page, onClose }: { slug: string; page: SitePage; onClose: () => void }) {
  const [grants, setGrants] = useState<SiteGrant[] | null>(null);
  const [role, setRole] = useState<SiteRole>("viewer");
  const [people, setPeople] = useState<string[]>([]);
  const [round, setRound] = useState(0);
  useEffect(() => {
    let live = true;
    sitesFetch<{ grants?: SiteGrant[] }>(sitePath(slug) + "/pages/grants?page=" + encodeURIComponent(page.path)).then(
      (r) => live && setGrants(r.grants ?? []),
      (e: unknown) => live && (toast(errorText(e), "err"), setGrants([])),
    );
    return () => {
      live = false;
    };
  }, [slug, page.path, round]);
  // Only this dialog's own list reloads.
  const put = (body: Record<string, unknown>, done: string) => change(() => sitesFetch(sitePath(slug) + "/pages/grants", { method: "PUT", body: { page: page.path, ...body } }), done, () => setRound((n) => n + 1), false);
  return (
    <Modal title={t("「{title}」单独授权", "Individual access to “{title}”", { title: page.title })} onClose={onClose} footer={<Button onClick={onClose}>{t("完成", "Done")}</Button>}>
      <p style={hint}>
        {page.restricted
          ? t("这一页设了不继承：只有负责人、站点所有者和下面的人能看。", "This page doesn’t inherit: only the owners, the site owner and the people below can see it.")
          : t("这一页还继承站点和上级页面的授权；这里的授权是额外加的（例如给不在站点里的人只开放这一页）。", "This page still inherits site and parent permissions; access here is extra (e.g. opening just this page to someone outside the site).")}
      </p>
      {grants && grants.length === 0 && <p style={hint}>{t("还没有单独授权", "No individual access yet")}</p>}
      {grants?.map((g) => (
        <div key={g.type + g.subject} style={{ display: "flex", gap: 8, alignItems: "center", margin: "4px 0" }}>
          <span style={hint}>{g.type_text}</span>
          <span style={{ flex: 1 }}>{g.label ?? g.subject}</span>
          <Tag>{g.role_text ?? roleLabel(g.role)}</Tag>
          <Button size="sm" aria-label={t("移除", "Remove")} onClick={() => void put({ remove: [{ type: g.type, subject: g.subject }] }, t("已移除", "Removed"))}>
            ×
          </Button>
        </div>
      ))}
      <div style={{ display: "flex", gap: 8, alignItems: "center", marginTop: 8 }}>
        <select aria-label={t("角色", "Role")} value={role} onChange={(e) => setRole(e.target.value as SiteRole)}>
          {(["viewer", "writer", "editor"] as SiteRole[]).map((r) => (
            <option key={r} value={r}>
              {roleLabel(r)}
            </option>
          ))}
        </select>
        <div style={{ flex: 1 }}>
          <PeoplePicker value={people} onChange={setPeople} />
        </div>
        <Button disabled={people.length === 0} onClick={() => void put({ add: people.map((subject) => ({ role, type: "user", subject })) }, t("已添加", "Added")).then((ok) => ok && setPeople([]))}>
          {t("添加", "Add")}
        </Button>
      </div>
    </Modal>
  );
}
