// The links between workspaces as records, below both the link store and its administrators' routes.
export interface SharedPerson {
  mxid: string;
  name: string;
  dept: string;
  title: string;
}

export type LinkStatus = "pending" | "active" | "ended";
export type ExposureMode = "none" | "all" | "list";

export interface Link {
  id: string;
  a: string;
  b: string;
  status: LinkStatus;
  // how a link that is over ended: declined by the asked side, withdrawn by the asking one, or ended
  outcome: "ended" | "declined" | "cancelled";
  // the side that asked
  requestedBy: string;
  createdBy: string;
  message: string;
  created: number;
  decided: number | null;
  ended: number | null;
  group: string | null;
  // whom each side shares, by the sharing side's slug: a mode with cloud user ids for "list"
  exposure: Map<string, { mode: ExposureMode; ids: string[] }>;
  // people set directly by tests, by the sharing side's slug
  shared: Map<string, SharedPerson[]>;
}

/** The links as the administrators' routes see them: the list, the newest of two workspaces, and a new one. */
export interface LinkBook {
  readonly links: Link[];
  current(a: string, b: string): Link | undefined;
  open(from: string, to: string, fields?: Partial<Pick<Link, "createdBy" | "message" | "group" | "status">>): Link;
}
