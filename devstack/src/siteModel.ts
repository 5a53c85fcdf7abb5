// What the sites service, the site host and the site data share: roles, the site record and its pages.
import { newId, type SchemaSnapshot } from "./siteBase";
import type { SiteData } from "./siteData";

export { newId, type Actor, type SchemaSnapshot } from "./siteBase";

export type Role = "viewer" | "writer" | "editor" | "owner";
export const RANK: Record<Role, number> = { viewer: 1, writer: 2, editor: 3, owner: 4 };
export const ROLE_TEXT: Record<Role, string> = { viewer: "只读者", writer: "数据写入者", editor: "编辑者", owner: "所有者" };
export const isRole = (v: unknown): v is Role => typeof v === "string" && v in RANK;
export const best = (a: Role | null, b: Role | null): Role | null => (!a ? b : !b ? a : RANK[a] >= RANK[b] ? a : b);
export const atLeast = (r: Role | null, wanted: Role): boolean => !!r && RANK[r] >= RANK[wanted];

export const enc = encodeURIComponent;

export interface Grant {
  type: "user" | "room" | "org" | "dept" | "partner";
  subject: string;
  role: Role;
}

export interface Page {
  id: string;
  path: string;
  title: string;
  parent: string | null;
  owners: string[];
  restricted: boolean;
  grants: Grant[];
}

export interface AuditRow {
  id: string;
  actor: string;
  actor_name: string;
  via?: string;
  action: string;
  at: number;
  summary: string;
}

export interface Site {
  id: string;
  slug: string;
  org: string;
  name: string;
  description: string;
  icon: string;
  kind: "app" | "doc";
  owner: string;
  ownerName: string;
  folder?: string;
  created: number;
  updated: number;
  status: "draft" | "published" | "archived";
  draft: Map<string, string>;
  published: { version: number; files: Map<string, string> } | null;
  grants: Grant[];
  pages: Page[];
  rooms: Array<{ room_id: string; notify: boolean }>;
  data: SiteData;
  cspHosts: string[];
  publicLink?: boolean;
  audit: AuditRow[];
  versions: Version[];
}

export interface Version {
  version: number;
  scope?: string;
  note: string;
  by_name: string;
  via?: string;
  at: number;
  files: Map<string, string>;
  pages: Page[];
  schema: SchemaSnapshot;
}

export function newPage(title: string, path: string, parent: string | null, owners: string[] = []): Page {
  return { id: newId("pg_"), path, title, parent, owners, restricted: false, grants: [] };
}
