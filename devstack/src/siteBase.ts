// The bottom of the sites' modules, shared by the site record and the site data: ids, who acts, and
// the tables' structure at a version.
import { randomBytes } from "node:crypto";

export const newId = (prefix: string) => prefix + randomBytes(8).toString("hex");

/** Who acts: a signed-in caller, or the user's AI through the test switch (via "ai:{agent}[|confirmed]"). */
export interface Actor {
  user: string;
  name: string;
  via?: string;
}

/** The tables' structure at a version: fields and rules, no rows. */
export type SchemaSnapshot = Record<string, { label: string; page_path: string; fields: Record<string, unknown>; access_text: string; rules?: unknown }>;
