// The one client of the gateway's drive service: its request rule and error, every operation, the
// content downloads, the availability probe and the display helpers the drive screens share.
import { apiBase, currentHomeserver } from "../core/index";
import { authFetch } from "../core/gateway";
import { lang, locale, t } from "../shell/i18n";
import { fixed } from "../shell/uiFormat";
import { isDesktopHost } from "../shell/platform";
import { saveBlob } from "../shell/uiFiles";

export type DriveRole = "owner" | "editor" | "commenter" | "viewer";
export const ROLE_RANK: Record<DriveRole, number> = { viewer: 1, commenter: 2, editor: 3, owner: 4 };

export interface DriveCan {
  share?: boolean;
  rename?: boolean;
  move?: boolean;
  trash?: boolean;
  upload?: boolean;
  comment?: boolean;
  edit?: boolean;
  link?: boolean;
}

export interface DriveItem {
  id: string;
  name?: string;
  kind?: "folder" | "file" | "site";
  parent_id?: string;
  size?: number;
  mime?: string;
  file_kind?: string;
  children?: number;
  can?: DriveCan;
  my_role?: DriveRole;
  system?: string;
  shared?: boolean;
  via?: string;
  created?: number;
  updated?: number;
  updated_by_name?: string;
  owner_name?: string;
  versions?: number;
  location?: string;
  source?: "chat" | "ai" | "copy";
  description?: string;
  site_slug?: string;
  site_id?: string;
  site_kind?: string;
  site_kind_text?: string;
  site_role?: string;
  site_role_text?: string;
  shortcut?: boolean;
  my_pages?: Array<{ title?: string }>;
  seen_at?: number;
  trashed_at?: number;
  trashed_by_name?: string;
  purge_at?: number;
  from?: string;
  shared_by_name?: string;
  shared_at?: number;
  via_principal?: string;
  match?: string;
  snippet?: string;
  highlights?: Array<[number, number]>;
}

export interface FolderListing {
  folder: { id: string; name?: string; parent_id?: string; can?: { upload?: boolean }; system?: string };
  path: Array<{ id?: string; name?: string }>;
  items: DriveItem[];
}

export interface DriveSpace {
  kind: "personal" | "company" | "dept" | "room";
  ref?: string;
  name?: string;
  raw_name?: string;
  dept_path?: string;
  my_role?: DriveRole;
}

export interface DriveQuota {
  used?: number;
  limit?: number;
  used_text?: string;
  limit_text?: string;
}

export interface DriveVersion {
  id: string;
  n: number;
  current?: boolean;
  created_by_name?: string;
  created?: number;
  size?: number;
  via?: string;
  note?: string;
}

export interface DriveComment {
  id: string;
  name?: string;
  created?: number;
  via?: string;
  text?: string;
}

export interface DriveLink {
  scope: "org" | "public";
  token: string;
  visits?: number;
  expires?: number;
  path?: string;
}

export interface AccessRequest {
  id: string;
  user?: string;
  name?: string;
  role?: DriveRole;
  role_label?: string;
  message?: string;
  item?: { id: string; kind?: string; name?: string };
}

export interface AccessEntry {
  principal: string;
  type: string;
  id: string;
  name?: string;
  role?: DriveRole;
  role_label?: string;
  creator?: boolean;
  inherited_from?: { name?: string };
  via?: string;
  granted_by_name?: string;
  external?: boolean;
}

export interface ItemAccess {
  my_role?: DriveRole;
  links?: DriveLink[];
  requests?: AccessRequest[];
  space_members?: { label?: string; role?: DriveRole };
  entries?: AccessEntry[];
  policy?: { public_links?: boolean };
}

export interface PreviewInfo {
  mode?: string;
  url?: string;
  via_content?: boolean;
  text?: string;
  markdown?: boolean;
  preview?: { type?: string; [key: string]: unknown };
  note?: string;
}

const isText = (v: unknown): v is string => typeof v === "string";
const isList = (v: unknown): v is unknown[] => Array.isArray(v);
const isFlag = (v: unknown) => typeof v === "boolean";
const isRecord = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !isList(v);
const isRows = (v: unknown) => v === undefined || (isList(v) && v.every((r) => isList(r) && r.every((c) => isText(c) || typeof c === "number")));
const optional = (v: unknown, check: (x: unknown) => boolean) => v === undefined || check(v);

/**
 * A preview reply whose fields fit its mode; one that does not (a proxy's page, another service's
 * record) reads as a file that can't be previewed rather than breaking the viewer.
 */
export function previewShape(reply: unknown): PreviewInfo {
  const none: PreviewInfo = { mode: "none" };
  if (!isRecord(reply) || !isText(reply.mode) || !optional(reply.note, isText)) return none;
  const p = reply as PreviewInfo;
  switch (p.mode) {
    case "pdf":
      return optional(p.url, isText) && optional(p.via_content, isFlag) ? p : none;
    case "text":
      return isText(p.text) && optional(p.markdown, isFlag) ? p : none;
    case "structured": {
      const v = p.preview;
      if (!isRecord(v) || !isText(v.type)) return none;
      const fits =
        v.type === "sheet"
          ? isList(v.sheets) && v.sheets.every((x) => isRecord(x) && optional(x.name, isText) && isRows(x.rows))
          : v.type === "doc"
            ? isList(v.blocks) && v.blocks.every((b) => isRecord(b) && optional(b.text, isText) && isRows(b.rows))
            : isList(v.slides) && v.slides.every((x) => isRecord(x) && optional(x.title, isText) && optional(x.body, (b) => isList(b) && b.every(isText)));
      return fits ? p : none;
    }
    default:
      return p;
  }
}

export const NO_ACCESS = "DOVRASK_DRIVE_NO_ACCESS";

export class DriveError extends Error {
  constructor(
    readonly status: number,
    readonly errcode: string | undefined,
    readonly item: DriveItem | undefined,
    message: string,
  ) {
    super(message);
  }

  static from(status: number, body: Record<string, unknown>): DriveError {
    const text = typeof body.error === "string" && body.error ? body.error : t("网盘请求失败（{status}）", "Drive request failed ({status})", { status });
    const item = body.item && typeof body.item === "object" ? (body.item as DriveItem) : undefined;
    return new DriveError(status, typeof body.errcode === "string" ? body.errcode : undefined, item, text);
  }
}

/** Where a site entry of the drive leads: its hosted site. */
export const siteRoute = (item: DriveItem) => "#/drive/site/" + encodeURIComponent(item.site_slug ?? "");

export const isNoAccess = (e: unknown): e is DriveError => e instanceof DriveError && e.errcode === NO_ACCESS;

export const DRIVE_PREFIX = "/_dovrask/drive";
// Ids, versions, tokens and request ids go into paths encoded, so a crafted one cannot leave its segment.
const seg = encodeURIComponent;

async function recordOf(res: Response): Promise<Record<string, unknown>> {
  try {
    const parsed: unknown = await res.json();
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

/** The request rule: JSON in and out through the signed-in account's fetch; a non-2xx reply throws `DriveError`. */
export async function driveRequest<T = Record<string, unknown>>(method: string, path: string, body?: unknown, base = apiBase): Promise<T> {
  const init: RequestInit = { method };
  if (body !== undefined) {
    init.headers = { "content-type": "application/json" };
    init.body = JSON.stringify(body);
  }
  const res = await authFetch(base + DRIVE_PREFIX + path, init);
  const record = await recordOf(res);
  if (!res.ok) throw DriveError.from(res.status, record);
  return record as T;
}

const get = <T>(path: string) => driveRequest<T>("GET", path);

export const DriveApi = {
  spaces: () => get<{ spaces?: DriveSpace[]; quota?: DriveQuota }>("/spaces"),
  space: (kind: "me" | "company" | "dept" | "room", ref?: string) => get<{ root: { id: string } }>(`/space/${seg(kind)}` + (ref ? "/" + seg(ref) : "")),
  item: (id: string) => get<{ item: DriveItem }>(`/items/${seg(id)}`),
  children: (id: string, sort: "name" | "updated" | "size" = "name") => get<FolderListing>(`/items/${seg(id)}/children?sort=${seg(sort)}`),
  mkdir: (id: string, name: string) => driveRequest("POST", `/items/${seg(id)}/folders`, { name }),
  rename: (id: string, name: string) => driveRequest("PATCH", `/items/${seg(id)}`, { name }),
  move: (id: string, parent: string) => driveRequest("PATCH", `/items/${seg(id)}`, { parent }),
  copy: (id: string, parent: string) => driveRequest("POST", `/items/${seg(id)}/copy`, { parent }),
  trash: (id: string) => driveRequest("DELETE", `/items/${seg(id)}`),
  restore: (id: string) => driveRequest("POST", `/items/${seg(id)}/restore`),
  purge: (id: string) => driveRequest("DELETE", `/items/${seg(id)}/purge`),
  versions: (id: string) => get<{ versions?: DriveVersion[] }>(`/items/${seg(id)}/versions`),
  restoreVersion: (id: string, v: string) => driveRequest("POST", `/items/${seg(id)}/versions/${seg(v)}`),
  access: (id: string) => get<ItemAccess>(`/items/${seg(id)}/access`),
  share: (id: string, with_: Array<{ type: string; id: string }>, role: DriveRole) => driveRequest("POST", `/items/${seg(id)}/share`, { with: with_, role }),
  unshare: (id: string, principal: string) => driveRequest("DELETE", `/items/${seg(id)}/share/${seg(principal)}`),
  link: (id: string, scope: "org" | "public", role: DriveRole = "viewer") => driveRequest<{ token?: string; path?: string }>("POST", `/items/${seg(id)}/links`, { scope, role }),
  unlink: (token: string) => driveRequest("DELETE", `/links/${seg(token)}`),
  openLink: (token: string) => get<{ item: DriveItem }>(`/l/${seg(token)}`),
  request: (id: string, role: DriveRole, message = "") => driveRequest("POST", `/items/${seg(id)}/requests`, { role, message }),
  requests: () => get<{ requests?: AccessRequest[] }>("/requests"),
  decide: (requestId: string, approve: boolean) => driveRequest("POST", `/requests/${seg(requestId)}`, { approve }),
  comments: (id: string) => get<{ comments?: DriveComment[] }>(`/items/${seg(id)}/comments`),
  comment: (id: string, text: string) => driveRequest("POST", `/items/${seg(id)}/comments`, { text }),
  recent: () => get<{ items?: DriveItem[] }>("/recent"),
  shared: () => get<{ items?: DriveItem[] }>("/shared"),
  trashList: () => get<{ items?: DriveItem[] }>("/trash"),
  search: (q: string, extra: Record<string, string> = {}) => get<{ items?: DriveItem[] }>("/search?" + new URLSearchParams({ q, ...extra }).toString()),
  quota: () => get<DriveQuota>("/quota"),
  preview: (id: string) => get<unknown>(`/items/${seg(id)}/preview`).then(previewShape),
};

/** The file's bytes (of one version when given). */
export async function fetchDriveContent(id: string, version?: string, signal?: AbortSignal): Promise<Blob> {
  const res = await authFetch(`${apiBase}${DRIVE_PREFIX}/items/${seg(id)}/content` + (version ? "?version=" + seg(version) : ""), { signal });
  if (!res.ok) throw DriveError.from(res.status, await recordOf(res));
  return res.blob();
}

export async function downloadDriveItem(item: DriveItem, version?: string): Promise<void> {
  saveBlob(await fetchDriveContent(item.id, version), item.name || "download");
}

/**
 * Bytes of a path the service gave (the PDF preview's url), without the bearer token. Only paths on the
 * gateway's own origin are fetched, so a reply can never point the client at another host.
 */
export async function fetchGatewayBytes(path: string, base = apiBase, signal?: AbortSignal): Promise<ArrayBuffer> {
  const origin = new URL(base, window.location.href).origin;
  const url = path.startsWith("/") && !path.startsWith("//") ? new URL(path, origin) : null;
  if (!url || url.origin !== origin || !url.pathname.startsWith(DRIVE_PREFIX + "/")) throw new Error(t("下载地址不对", "Invalid download address"));
  const res = await fetch(url.href, { credentials: "omit", signal });
  if (!res.ok) throw new Error(t("下载失败（{status}）", "Download failed ({status})", { status: res.status }));
  return res.arrayBuffer();
}

const available = new Map<string, Promise<boolean>>();

/** Whether the workspace has a drive service: asked once per gateway, then answered from the first answer. */
export function driveAvailable(base = apiBase): Promise<boolean> {
  let known = available.get(base);
  if (!known) {
    known = driveRequest("GET", "/quota", undefined, base).then(
      () => true,
      (e: unknown) => e instanceof DriveError && (e.status === 401 || e.status === 403),
    );
    available.set(base, known);
  }
  return known;
}

/** For tests: forget the probes' answers. */
export function resetDriveAvailable(): void {
  available.clear();
}

// ---- addresses for others -----------------------------------------------------------------

/**
 * The address of a route of the web app as someone else opens it. In the desktop host the page's own
 * origin is the private scheme, which nobody else can open, so the workspace's web address stands in.
 */
export function appAddress(hash: string): string {
  if (isDesktopHost) return currentHomeserver().replace(/\/+$/, "") + "/" + hash;
  return window.location.origin + window.location.pathname + hash;
}

// ---- display helpers ------------------------------------------------------------------------

export const DRIVE_ROLE_LABELS: Record<DriveRole, () => string> = {
  owner: () => t("所有者", "Owner"),
  editor: () => t("可编辑", "Can edit"),
  commenter: () => t("可评论", "Can comment"),
  viewer: () => t("只读", "View only"),
};

export const roleLabel = (role: string | undefined): string => (role && role in DRIVE_ROLE_LABELS ? DRIVE_ROLE_LABELS[role as DriveRole]() : "");

export const PERSONAL_SPACE_NAME = "我的网盘";

/** A space's or path element's name as screens show it. */
export function spaceDisplayName(name: string | undefined): string {
  if (name === PERSONAL_SPACE_NAME) return t("我的", "My files");
  return name ?? "";
}

export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 ** 2) return `${Math.ceil(n / 1024)} KB`;
  if (n < 1024 ** 3) return `${fixed(n / 1024 ** 2, 1)} MB`;
  return `${fixed(n / 1024 ** 3, 1)} GB`;
}

const sameDay = (a: Date, b: Date) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

export function formatDriveTime(ms: number, now = Date.now()): string {
  const d = new Date(ms);
  const n = new Date(now);
  const time = `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
  if (sameDay(d, n)) return t("今天 {time}", "Today {time}", { time });
  if (sameDay(d, new Date(now - 86_400_000))) return t("昨天 {time}", "Yesterday {time}", { time });
  if (d.getFullYear() === n.getFullYear()) {
    return lang.startsWith("zh") ? `${d.getMonth() + 1}月${d.getDate()}日` : d.toLocaleDateString(locale, { month: "short", day: "numeric" });
  }
  return `${d.getFullYear()}/${d.getMonth() + 1}/${d.getDate()}`;
}

export { viaLabel } from "../shell/uiFormat";

/** Days until the trash deletes an item for good, never below 0. */
export function daysLeft(purgeAt: number, now = Date.now()): number {
  return Math.max(0, Math.ceil((purgeAt - now) / 86_400_000));
}
