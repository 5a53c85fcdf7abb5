// The operators' records, shared by the service and the modules it is made of.
import type { CloudUser } from "./orgs";

export interface Operator {
  user: CloudUser;
  role: "owner" | "super" | "ops";
  modules: string[];
  bootstrap: boolean;
}

export interface AuditRecord {
  id: number;
  at: string;
  via: "ai" | "console";
  action: string;
  target: string;
  detail: Record<string, unknown>;
  actor: string;
}

export interface Pending {
  id: number;
  action: string;
  body: Record<string, unknown>;
  created_at: string;
  status: "pending" | "done" | "rejected" | "failed";
  summary: string;
  result: unknown;
  by: string;
}

export interface Decision {
  at: number;
  by: string;
}
