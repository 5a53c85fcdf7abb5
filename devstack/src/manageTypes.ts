// The console's records, what the structure import and the AI pages ask of the services around them,
// and the checks of a request's fields they share, for the services and the modules they are made of.
import type { Caller } from "./caller";
import type { Structure } from "./directoryService";
import { HttpError } from "./http";

export interface Identity {
  role: "super" | "sub" | null;
  scope: string[];
  perms: string[];
}

export interface AuditEntry {
  seq: number;
  id: string;
  at: number;
  actor: string;
  actor_name: string;
  ai?: string;
  confirmed: boolean;
  action_label: string;
  decision?: string;
  summary: string;
  target?: string;
  source: "org" | "ai";
  // What the record is about, for sub-admins: every person and department named must be in their
  // scope; "org" marks a setting of the whole organisation. A record naming nothing is for super admins.
  users?: string[];
  depts?: string[];
  org?: boolean;
}

/** What the structure import asks of the console service. */
export interface ManageAccess {
  need(c: Caller, perm: string): Identity;
  audit(slug: string, e: Omit<AuditEntry, "seq" | "id" | "at" | "confirmed"> & { confirmed?: boolean }): void;
  nameOf(c: Caller, user: string): Promise<string>;
  pathText(s: Structure, id: string): string;
  known(c: Caller): Promise<Set<string>>;
}

/** What the AI pages ask of the policy records: their audit entries, scope checks and editors. */
export interface PolicyAccess {
  record(c: Caller, action: string, changes: string[]): Promise<void>;
  inScopeOf(s: Structure, me: Identity): Set<string> | null;
  personIn(s: Structure, depts: Set<string> | null, user: string): boolean;
  editor(c: Caller, perm: string): { me: Identity; can_edit: boolean };
}

export const oneOf = <T extends string>(v: unknown, allowed: readonly T[], what: string): T => {
  if (typeof v !== "string" || !allowed.includes(v as T)) throw new HttpError(400, "BAD_REQUEST", `${what} 格式不对`);
  return v as T;
};
export const ids = (v: unknown, what: string, max = 500): string[] => {
  if (!Array.isArray(v) || v.length > max || v.some((x) => typeof x !== "string" || x.length > 255)) throw new HttpError(400, "BAD_REQUEST", `${what} 格式不对`);
  return [...new Set(v as string[])];
};
export const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);
