// What the workplace adds to the layout: its page and rail entry, and the hosted sites where other
// features leave room for them: the drive's sites panes, its New site, Export to Word and Duplicate,
// the site card under chat messages and "收进站点" in the message menu. The views load on first use.
import { lazy, Suspense } from "react";
import type { MatrixEvent } from "matrix-js-sdk";
import { displayContent } from "../core/messageOps";
import type { Feature } from "../shell/feature";
import { AppsIcon } from "../shell/Icons";
import { t } from "../shell/i18n";
import { downloadSiteFile, emitWorkChanged, sitePath, sitesFetch } from "./SitesApi";
import { slugFinder } from "./siteLinks";

const SitesInSpace = lazy(() => import("./SitesApp").then((m) => ({ default: m.SitesInSpace })));
const CreateSiteInSpace = lazy(() => import("./SitesApp").then((m) => ({ default: m.CreateSiteInSpace })));
const SiteCard = lazy(() => import("./SiteCard").then((m) => ({ default: m.SiteCard })));

/** The sites' own routes as the drive's: "work/sites" → "drive/sites", "work/sites/…" → "drive/site/…". */
export function driveRoute(path: string): string {
  if (path === "work/sites") return "drive/sites";
  if (path.startsWith("work/sites/")) return "drive/site/" + path.slice("work/sites/".length);
  return path;
}

const goInDrive = (path: string) => void (window.location.hash = "#/" + driveRoute(path));

export function renderSiteCard(event: MatrixEvent) {
  if (event.isRedacted() || event.getType() !== "m.room.message") return null;
  const slug = slugFinder.find(event);
  if (!slug) return null;
  const body = String(displayContent(event).body ?? "");
  return (
    <Suspense fallback={<div style={{ whiteSpace: "pre-wrap" }}>{body}</div>}>
      <SiteCard slug={slug} body={body} />
    </Suspense>
  );
}

export const workFeature = {
  name: "work",
  lists: { bodies: [[20, renderSiteCard]] },
  drive: {
    sitesPage: () => (
      <Suspense fallback={null}>
        <SitesInSpace sub={[]} go={goInDrive} />
      </Suspense>
    ),
    sitePage: (path) => (
      <Suspense fallback={null}>
        <SitesInSpace sub={path} go={goInDrive} />
      </Suspense>
    ),
    createSite: (folderId, navigate, close) => (
      <Suspense fallback={null}>
        <CreateSiteInSpace folder={folderId} go={navigate} onClose={close} />
      </Suspense>
    ),
    exportSite: (item) => downloadSiteFile(sitePath(item.site_slug ?? "") + "/export", item.name + ".docx"),
    duplicateSite: async (item, folderId) => {
      const r = await sitesFetch<{ site?: { slug?: string } }>("/", { method: "POST", body: { copy_from: item.site_id, name: t("{name}（副本）", "{name} (copy)", { name: item.name }), folder: folderId } });
      emitWorkChanged();
      return r.site?.slug ?? "";
    },
  },
  menu: {
    clipToSite: (roomId, event, toast) => {
      void import("./ClipDialog").then((m) => m.openClipToSite(roomId, event, toast));
    },
  },
  nav: [{ key: "work", rank: 40, tab: 40, icon: () => <AppsIcon />, label: () => t("工作台", "Workplace") }],
  pages: { WorkPage: lazy(() => import("./Workbench")) },
} satisfies Feature;
