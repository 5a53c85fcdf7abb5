// The console's records and what the structure import asks of the service around it, shared by the
// service and the modules it is made of.
import type { Caller } from "./caller";
import type { Structure } from "./directoryService";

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
