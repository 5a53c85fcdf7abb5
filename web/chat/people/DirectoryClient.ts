// The workspace's company directory: one shared snapshot of the department tree and its people
// (60 s cache, one load at a time), person details, the hidden-member rule, and the small helpers
// that other pages use (department paths, downloads, the person card request, local time).
import { useEffect, useSyncExternalStore } from "react";
import { apiBase } from "../../core/index";
import { authFetch } from "../../core/gateway";
import { myId, onSessionSwitch } from "../../core/sessions";
import { locale, t } from "../../shell/i18n";
import { serverPart } from "../../core/userIds";
import { saveBlob } from "../../shell/uiFiles";

export const DIRECTORY_FRESH_MS = 60_000;
export const PERSON_FRESH_MS = 60_000;

export class DirectoryError extends Error {
  readonly status: number;
  readonly data: Record<string, unknown>;

  constructor(message: string, status: number, data: Record<string, unknown> = {}) {
    super(message);
    this.name = "DirectoryError";
    this.status = status;
    this.data = data;
  }
}

export interface Dept {
  id: string;
  name: string;
  parent_id?: string | null;
  sort?: number;
  leaders?: string[];
  total?: number;
  [key: string]: unknown;
}

export interface DirectoryPerson {
  u: string;
  n?: string;
  t?: string;
  d?: string[];
  m?: string;
}

export interface DirectoryModel {
  depts: Dept[];
  people: DirectoryPerson[];
  byId: Map<string, Dept>;
  byUser: Map<string, DirectoryPerson>;
  children: Map<string, Dept[]>;
  role?: string;
  disabled: Set<string>;
  at: number;
  available: boolean;
  limited: boolean;
}

export interface PersonDetail {
  status?: string;
  title?: string;
  depts?: Array<{ id: string; path: Array<{ name: string }>; primary?: boolean }>;
  manager?: { user_id: string; name?: string; title?: string } | null;
  leads?: Array<{ path: string }>;
  reports?: unknown[];
  employee_no?: string;
  phone?: string;
  email?: string;
  location?: string;
}

export async function directoryRequest<T = Record<string, unknown>>(path: string, opts: { method?: string; body?: unknown } = {}): Promise<T> {
  const hasBody = opts.body !== undefined;
  const res = await authFetch(`${apiBase}/_dovrask/directory${path}`, {
    method: opts.method ?? (hasBody ? "POST" : "GET"),
    headers: { "content-type": "application/json" },
    body: hasBody ? JSON.stringify(opts.body) : undefined,
  });
  if (res.status === 404 && path === "/tree") {
    throw new DirectoryError(t("网关还没有组织架构功能（需要升级网关）", "The gateway doesn’t support org structure yet (upgrade the gateway)"), 404);
  }
  let data: Record<string, unknown> = {};
  try {
    const parsed: unknown = await res.json();
    if (parsed && typeof parsed === "object") data = parsed as Record<string, unknown>;
  } catch {
    data = {};
  }
  if (!res.ok) {
    const text = typeof data.error === "string" && data.error ? data.error : t("请求失败（{status}）", "Request failed ({status})", { status: res.status });
    throw new DirectoryError(text, res.status, data);
  }
  return data as T;
}

// ---- the snapshot ------------------------------------------------------------

let snapshot: DirectoryModel | null = null;
let loading: Promise<DirectoryModel | null> | null = null;
let version = 0;
let generation = 0;
const subscribers = new Set<() => void>();
const persons = new Map<string, { at: number; promise: Promise<PersonDetail | null> }>();

function tell(): void {
  version++;
  for (const fn of [...subscribers]) fn();
}

export function subscribeDirectory(fn: () => void): () => void {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

export const directoryVersion = (): number => version;
export const currentDirectory = (): DirectoryModel | null => snapshot;

const list = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

export function buildModel(tree: Record<string, unknown>, people: Record<string, unknown>, now = Date.now()): DirectoryModel {
  const depts = list<Dept>(tree.depts).filter((d) => d && typeof d.id === "string");
  const folks = list<DirectoryPerson>(people.people).filter((p) => p && typeof p.u === "string");
  const children = new Map<string, Dept[]>();
  for (const d of depts) {
    const parent = d.parent_id || "";
    const group = children.get(parent);
    if (group) group.push(d);
    else children.set(parent, [d]);
  }
  for (const group of children.values()) group.sort((a, b) => (a.sort ?? 0) - (b.sort ?? 0));
  const me = (tree.me ?? {}) as { role?: unknown };
  return {
    depts,
    people: folks,
    byId: new Map(depts.map((d) => [d.id, d])),
    byUser: new Map(folks.map((p) => [p.u, p])),
    children,
    role: typeof me.role === "string" ? me.role : undefined,
    disabled: new Set(list<string>(people.disabled).filter((u) => typeof u === "string")),
    at: now,
    available: true,
    limited: people.limited === true,
  };
}

function unavailable(): DirectoryModel {
  return { depts: [], people: [], byId: new Map(), byUser: new Map(), children: new Map(), disabled: new Set(), at: Date.now(), available: false, limited: false };
}

export function loadDirectory(force = false): Promise<DirectoryModel | null> {
  if (loading) return loading;
  if (!force && snapshot && Date.now() - snapshot.at < DIRECTORY_FRESH_MS) return Promise.resolve(snapshot);
  const started = generation;
  const run = Promise.all([directoryRequest("/tree"), directoryRequest("/people")])
    .then(
      ([tree, people]) => {
        if (started !== generation) return;
        snapshot = buildModel(tree, people);
        tell();
      },
      (err: unknown) => {
        if (started !== generation) return;
        if (err instanceof DirectoryError && err.status === 404) {
          snapshot = unavailable();
          tell();
        }
      },
    )
    .then(() => snapshot)
    .finally(() => {
      if (loading === run) loading = null;
    });
  loading = run;
  return run;
}

export function useDirectory(): DirectoryModel | null {
  useSyncExternalStore(subscribeDirectory, directoryVersion);
  useEffect(() => {
    void loadDirectory();
  }, []);
  return snapshot;
}

export function invalidateDirectory(): void {
  persons.clear();
  // A forced load must not join one that started before the change, whose reply may be older.
  generation++;
  loading = null;
  void loadDirectory(true);
  window.dispatchEvent(new Event("org:changed"));
}

/** Forgets everything of the account that was active (also used by tests). */
export function resetDirectory(): void {
  generation++;
  snapshot = null;
  loading = null;
  persons.clear();
  tell();
}

onSessionSwitch(() => resetDirectory());

// ---- rules and lookups -----------------------------------------------------------

const SERVICE_ACCOUNT = /^@(_|conduit|tuwunel|dovrask[:_])/;

function ownId(): string {
  try {
    return myId();
  } catch {
    return "";
  }
}

export function isOutsideVisibility(userId: string, model: DirectoryModel | null = snapshot, me: string = ownId()): boolean {
  if (!model?.limited) return false;
  if (model.byUser.has(userId) || model.disabled.has(userId)) return false;
  if (!me || userId === me || serverPart(userId) !== serverPart(me)) return false;
  return !SERVICE_ACCOUNT.test(userId);
}

export function getPersonDetail(userId: string, force = false): Promise<PersonDetail | null> {
  const cached = persons.get(userId);
  if (cached && !force && Date.now() - cached.at < PERSON_FRESH_MS) return cached.promise;
  const promise = directoryRequest<{ person?: PersonDetail }>(`/person/${encodeURIComponent(userId)}`).then(
    (r) => r.person ?? null,
    () => null,
  );
  persons.set(userId, { at: Date.now(), promise });
  return promise;
}

let pendingDept: string | null = null;

export function openDeptInContacts(deptId: string): void {
  pendingDept = deptId;
  window.location.hash = "#/contacts";
  window.dispatchEvent(new Event("org:open-dept"));
}

export function takePendingDept(): string | null {
  const id = pendingDept;
  pendingDept = null;
  return id;
}

export function deptPath(model: DirectoryModel, deptId: string): Dept[] {
  const out: Dept[] = [];
  const seen = new Set<string>();
  let id: string | null | undefined = deptId;
  while (id && !seen.has(id)) {
    const dept = model.byId.get(id);
    if (!dept) break;
    seen.add(id);
    out.unshift(dept);
    id = dept.parent_id;
  }
  return out;
}

export function deptSubtree(model: DirectoryModel, deptId: string): Set<string> {
  const out = new Set<string>([deptId]);
  const stack = [deptId];
  while (stack.length) {
    for (const child of model.children.get(stack.pop()!) ?? []) {
      if (out.has(child.id)) continue;
      out.add(child.id);
      stack.push(child.id);
    }
  }
  return out;
}

// ---- files ---------------------------------------------------------------------

/** `path` is the caller's, already URI-encoded where it carries names. */
export async function downloadDirectoryFile(path: string, fileName: string): Promise<void> {
  const res = await authFetch(`${apiBase}/_dovrask/directory${path}`);
  if (!res.ok) throw new DirectoryError(t("下载失败（{status}）", "Download failed ({status})", { status: res.status }), res.status);
  saveBlob(await res.blob(), fileName);
}

export { saveBlob };

// ---- the person card request ------------------------------------------------------

export type PersonCardRequest = (userId: string, at: { x: number; y: number } | null) => void;
const cardListeners = new Set<PersonCardRequest>();

export function onPersonCard(fn: PersonCardRequest): () => void {
  cardListeners.add(fn);
  return () => cardListeners.delete(fn);
}

export function openPersonCard(userId: string, at: { x: number; y: number } | null = null): void {
  for (const fn of [...cardListeners]) fn(userId, at);
}

// ---- texts -----------------------------------------------------------------------

function zoneParts(zone: string | undefined, at: Date): { minutes: number; hour: number; minute: number } {
  // eslint-disable-next-line qevo/page-locale -- the zone's date parts are read back as numbers, never shown
  const parts = new Intl.DateTimeFormat("en-US", { timeZone: zone, year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", hourCycle: "h23" }).formatToParts(at);
  const get = (type: string) => Number(parts.find((p) => p.type === type)?.value ?? 0);
  const hour = get("hour") % 24;
  const asUtc = Date.UTC(get("year"), get("month") - 1, get("day"), hour, get("minute"));
  const instant = Math.floor(at.getTime() / 60_000) * 60_000;
  return { minutes: Math.round((asUtc - instant) / 60_000), hour, minute: get("minute") };
}

/**
 * The time in `zone` and how far it is from `myZone` (the user's own zone: the profile's, else
 * the device's), both taken at `now`, so a date across a daylight-saving change compares right.
 */
export function localTimeInfo(zone: string, now: Date | number = Date.now(), myZone?: string): { time: string; diff: string; offHours: boolean } {
  const at = new Date(now);
  const there = zoneParts(zone, at);
  const mine = zoneParts(myZone, at);
  const d = there.minutes - mine.minutes;
  const pad = (n: number) => String(n).padStart(2, "0");
  const h = Math.abs(d) / 60;
  const n = h.toLocaleString(locale, { maximumFractionDigits: 1 });
  const diff = d === 0 ? t("与你同一时区", "Same time zone as you") : d > 0 ? t("比你快 {n} 小时", "{n} h ahead of you", { n }) : t("比你慢 {n} 小时", "{n} h behind you", { n });
  return { time: `${pad(there.hour)}:${pad(there.minute)}`, diff, offHours: there.hour < 9 || there.hour >= 19 };
}

export function presenceText(p: { state: string; lastActiveAgo?: number }): string {
  if (p.state === "online") return t("在线", "Online");
  if (p.state === "unavailable") return t("离开", "Away");
  if (p.state !== "offline") return "";
  if (p.lastActiveAgo === undefined) return t("离线", "Offline");
  const m = Math.round(p.lastActiveAgo / 60_000);
  if (m < 60) return t("{n} 分钟前在线", "Online {n} min ago", { n: Math.max(1, m) });
  const h = Math.round(m / 60);
  if (h < 24) return t("{n} 小时前在线", "Online {n} h ago", { n: h });
  return t("{n} 天前在线", "Online {n} d ago", { n: Math.round(h / 24) });
}

// ---- management (the organisation console's calls) ----------------------------------

type Params = Record<string, string | number | boolean | null | undefined>;

/** `members` drops empty texts and false; the audit queries also drop null and absent values. */
export function manageQuery(params: Params): string {
  const s = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) if (v !== undefined && v !== null && v !== "" && v !== false) s.set(k, String(v));
  const text = s.toString();
  return text ? `?${text}` : "";
}
const enc = encodeURIComponent;
type Body = Record<string, unknown>;
const manage = <T = Record<string, unknown>>(path: string, opts?: { method?: string; body?: unknown }) => directoryRequest<T>(`/manage/${path}`, opts);

/** What the signed-in person may do in the organisation console. */
export interface AdminIdentity {
  role: "super" | "sub" | null;
  scope: Array<{ id: string; path: string }>;
  perms: string[];
}

export const manageApi = {
  me: () => manage<AdminIdentity>("me"),
  members: (params: Params = {}) => manage(`members${manageQuery(params)}`),
  createDept: (body: Body) => manage("depts", { body }),
  updateDept: (id: string, body: Body) => manage(`depts/${enc(id)}`, { method: "PUT", body }),
  deleteDept: (id: string) => manage(`depts/${enc(id)}`, { method: "DELETE", body: {} }),
  reorder: (body: Body) => manage("depts/reorder", { body }),
  updateMember: (userId: string, body: Body) => manage(`members/${enc(userId)}`, { method: "PUT", body }),
  batch: (body: Body) => manage("members/batch", { body }),
  status: (userId: string, op: "disable" | "enable" | "reset-login", reason?: string) => manage(`members/${enc(userId)}/${op}`, { body: reason ? { reason } : {} }),
  handoverInventory: (userId: string) => manage(`members/${enc(userId)}/handover`),
  disableWithHandover: (userId: string, body: Body) => manage(`members/${enc(userId)}/disable`, { body }),
  handover: (userId: string, body: Body) => manage(`members/${enc(userId)}/handover`, { body }),
  rules: () => manage("rules"),
  putRules: (body: Body) => manage("rules", { method: "PUT", body }),
  aiPolicy: () => manage("ai-policy"),
  putAiPolicy: (body: Body) => manage("ai-policy", { method: "PUT", body }),
  aiAudit: (params: Params = {}) => manage(`ai-audit${manageQuery(params)}`),
  aiAuditCsvPath: (params: Params = {}) => `/manage/ai-audit${manageQuery({ ...params, format: "csv", limit: 10000 })}`,
  visibility: () => manage("visibility"),
  putVisibility: (body: Body) => manage("visibility", { method: "PUT", body }),
  security: () => manage("security"),
  putSecurity: (body: Body) => manage("security", { method: "PUT", body }),
  storage: () => manage("storage?limit=500"),
  putStorage: (body: Body) => manage("storage", { method: "PUT", body }),
  admins: () => manage("admins"),
  putAdmins: (body: Body) => manage("admins", { method: "PUT", body }),
  template: () => manage("template"),
  preview: (body: Body) => manage("import/preview", { body }),
  apply: (id: string, skipErrors: boolean, conflicts?: "skip" | "overwrite") => manage(`import/${enc(id)}/apply`, { body: { skip_errors: skipErrors, ...(conflicts ? { conflicts } : {}) } }),
  rollback: (id: string) => manage(`import/${enc(id)}/rollback`, { body: {} }),
  imports: () => manage("imports"),
  audit: (params: Params = {}) => manage(`audit${manageQuery(params)}`),
};
