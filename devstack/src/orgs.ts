// Workspaces and their homeservers: each workspace gets its own Synapse, created step by step
// while the client polls the provisioning status.
import { randomBytes } from "node:crypto";
import { createServer } from "node:net";
import { join } from "node:path";
import { HttpError } from "./http";
import { Homeserver, type HomeserverOptions } from "./homeserver";
import { records } from "./persist";

export const BRAND_DOMAIN = "qevo.localhost";
export const WEB_PORT = 8008;
export const GATEWAY_PORT = 8010;

export type OrgStatus = "provisioning" | "active" | "failed" | "pending_review" | "rejected" | "suspended" | "deleted";
export type Role = "owner" | "admin" | "member";
export type StepStatus = "pending" | "running" | "done" | "failed";

export interface CloudUser {
  id: string;
  email: string;
  name: string;
  created: number;
}

export interface Member {
  userId: string; // cloud user id
  localpart: string;
  role: Role;
  status: "active" | "deactivated";
  matrixReady: boolean;
}

export interface Invite {
  code: string;
  kind: "link" | "email";
  email?: string;
  role: Role;
  inviterId: string;
  created?: number;
  expiresAt: number;
  maxUses: number | null;
  uses: number;
  revoked: boolean;
}

export interface JoinRequest {
  userId: string;
  note: string;
  status: "pending" | "rejected" | "expired" | "approved";
  decisionNote: string;
  created: number;
  retryAt: number | null;
}

export interface Step {
  key: string;
  label: string;
  status: StepStatus;
}

export interface Org {
  slug: string;
  name: string;
  status: OrgStatus;
  ownerId: string;
  created: number;
  readyAt: number | null;
  error: string;
  steps: Step[];
  review: { email: string; note: string } | null;
  hs: Homeserver | null;
  defaultRoom: string;
  members: Map<string, Member>;
  invites: Map<string, Invite>;
  joinDomains: string[];
  acceptsRequests: boolean;
  joinRequests: Map<string, JoinRequest>;
}

const STEPS: Array<[string, string]> = [
  ["config", "生成服务器配置"],
  ["start", "启动专属服务器"],
  ["ready", "等待服务器就绪"],
  ["bot", "初始化管理机器人"],
  ["room", "创建默认群"],
  ["account", "为你开通账号"],
];

/** Whether the Matrix user is an active owner or admin of the workspace. */
export function isOrgAdmin(org: Org, hs: { userId(localpart: string): string }, userId: string): boolean {
  const m = [...org.members.values()].find((x) => hs.userId(x.localpart) === userId);
  return m?.status === "active" && (m.role === "owner" || m.role === "admin");
}

export function publicBase(slug: string): string {
  return `http://${slug}.${BRAND_DOMAIN}:${WEB_PORT}`;
}

function portFree(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const s = createServer();
    s.once("error", () => resolve(false));
    s.listen(port, "127.0.0.1", () => s.close(() => resolve(true)));
  });
}

export class Orgs {
  readonly bySlug = new Map<string, Org>();
  private nextPort = 18101;
  // Workspaces whose homeserver is starting again; their records still say active.
  private readonly resuming = new Set<Org>();
  // Test switches: hold new workspaces for review, or fail provisioning at one step.
  holdForReview = false;
  failStep: string | null = null;

  constructor(
    private readonly stateDir: string,
    private readonly python: string,
    readonly userById: (id: string) => CloudUser | undefined,
  ) {
    records.keep(
      "orgs",
      () => ({ nextPort: this.nextPort, orgs: [...this.bySlug.values()].map((o) => ({ ...o, ...(this.resuming.has(o) ? { status: "active" as const } : {}), hs: o.hs?.opts ?? null })) }),
      (d: { nextPort: number; orgs: Array<Omit<Org, "hs"> & { hs: HomeserverOptions | null }> }) => {
        this.nextPort = d.nextPort;
        for (const o of d.orgs) {
          const hs = o.hs ? new Homeserver(o.hs) : null;
          this.bySlug.set(o.slug, { ...o, hs });
        }
      },
    );
  }

  // After a restart that kept the records: each workspace's homeserver starts again on its own
  // data; one whose set-up was cut short is set up again from the start.
  resumeAll(): void {
    for (const org of this.bySlug.values()) {
      if (org.status === "active") void this.resume(org);
      else if (org.status === "provisioning") {
        for (const s of org.steps) s.status = "pending";
        for (const m of org.members.values()) m.matrixReady = false;
        void this.provision(org);
      }
    }
  }

  /** Stops a workspace's homeserver: its members can neither sign in nor use a session they have. */
  async suspend(org: Org): Promise<void> {
    org.status = "suspended";
    await org.hs?.stop();
    records.changed();
  }

  /** Starts a suspended workspace's homeserver again on its own data. */
  restore(org: Org): Promise<void> {
    return this.resume(org);
  }

  // Starting an existing workspace again is the start and ready steps once more: a failure leaves
  // them undone, so a retry runs them again, and the workspace is active only once its homeserver
  // answers. Until then the records keep it active, so the next start tries again too.
  private async resume(org: Org): Promise<void> {
    this.resuming.add(org);
    for (const s of org.steps) if (s.key === "start" || s.key === "ready") s.status = "pending";
    await this.provision(org);
  }

  /** Whether a new workspace may take the address: a rejected sign-up gives its address back. */
  taken(slug: string): boolean {
    const org = this.bySlug.get(slug);
    return !!org && org.status !== "rejected";
  }

  get(slug: string): Org | undefined {
    return this.bySlug.get(slug);
  }

  mustGet(slug: string): Org {
    const org = this.bySlug.get(slug);
    if (!org) throw new HttpError(404, "ORG_NOT_FOUND", "找不到这个组织");
    return org;
  }

  create(name: string, slug: string, owner: CloudUser): Org {
    const org: Org = {
      slug,
      name,
      status: this.holdForReview ? "pending_review" : "provisioning",
      ownerId: owner.id,
      created: Date.now(),
      readyAt: null,
      error: "",
      steps: STEPS.map(([key, label]) => ({ key, label, status: "pending" })),
      review: this.holdForReview ? { email: owner.email, note: "" } : null,
      hs: null,
      defaultRoom: "",
      members: new Map(),
      invites: new Map(),
      joinDomains: [],
      acceptsRequests: true,
      joinRequests: new Map(),
    };
    org.members.set(owner.id, { userId: owner.id, localpart: this.localpartFor(org, owner), role: "owner", status: "active", matrixReady: false });
    this.bySlug.set(slug, org);
    if (org.status === "provisioning") void this.provision(org);
    return org;
  }

  // Runs the remaining steps in order; a failed step leaves the workspace "failed" for a retry.
  async provision(org: Org): Promise<void> {
    org.status = "provisioning";
    org.error = "";
    for (const step of org.steps) {
      if (step.status === "done") continue;
      step.status = "running";
      try {
        if (this.failStep === step.key) {
          this.failStep = null;
          throw new Error(`${step.label}时出错（测试开关）`);
        }
        await this.runStep(org, step.key);
        if (this.bySlug.get(org.slug) !== org) return; // deleted meanwhile
        step.status = "done";
      } catch (e) {
        step.status = "failed";
        org.status = "failed";
        org.error = e instanceof Error ? e.message : String(e);
        console.error(`[devstack] provisioning ${org.slug}: ${org.error}`);
        return;
      }
    }
    org.status = "active";
    org.readyAt ??= Date.now();
    this.resuming.delete(org);
    records.changed();
  }

  private async runStep(org: Org, key: string): Promise<void> {
    // A homeserver that was set up before (its bot exists) starts on its own data and secrets.
    const existing = org.steps.some((s) => s.key === "bot" && s.status === "done");
    switch (key) {
      case "config": {
        let port = this.nextPort++;
        while (!(await portFree(port))) port = this.nextPort++;
        await org.hs?.stop();
        org.hs = new Homeserver({
          slug: org.slug,
          serverName: `${org.slug}.${BRAND_DOMAIN}`,
          publicBase: publicBase(org.slug),
          port,
          dir: join(this.stateDir, "synapse", org.slug),
          pidDir: join(this.stateDir, "pids"),
          python: this.python,
        });
        org.hs.writeConfig();
        return;
      }
      case "start":
        if (existing) {
          await org.hs!.stop();
          org.hs!.reopen();
        }
        org.hs!.start();
        return;
      case "ready":
        await org.hs!.waitReady();
        if (existing) await org.hs!.adminLogin();
        return;
      case "bot": {
        const bot = await org.hs!.register("dovrask", randomBytes(18).toString("hex"), { admin: true, displayname: "管理机器人" });
        org.hs!.adminToken = bot.access_token;
        org.hs!.adminUserId = bot.user_id;
        return;
      }
      case "room": {
        const room = await org.hs!.call<{ room_id: string }>("POST", "/_matrix/client/v3/createRoom", org.hs!.adminToken, {
          name: "全员群",
          preset: "private_chat",
          room_version: "11",
          power_level_content_override: { users: { [org.hs!.adminUserId]: 100 }, invite: 50 },
        });
        org.defaultRoom = room.room_id;
        return;
      }
      case "account":
        for (const m of org.members.values()) await this.ensureMatrixUser(org, m);
        return;
    }
  }

  // Picks a Matrix local part from the e-mail address, unique within the workspace.
  localpartFor(org: Org, user: CloudUser): string {
    const base = user.email.split("@")[0]!.toLowerCase().replace(/[^a-z0-9._=-]/g, "_").replace(/^_+/, "") || "user";
    const taken = new Set([...org.members.values()].map((m) => m.localpart));
    let lp = base;
    for (let i = 2; taken.has(lp); i++) lp = `${base}${i}`;
    return lp;
  }

  // Creates the member's homeserver account (once) and puts it into the workspace's default group.
  async ensureMatrixUser(org: Org, m: Member): Promise<void> {
    if (m.matrixReady || !org.hs || org.status === "pending_review" || org.status === "rejected") return;
    const user = this.userById(m.userId);
    const displayname = user?.name || m.localpart;
    try {
      await org.hs.register(m.localpart, randomBytes(18).toString("hex"), { displayname });
    } catch (e) {
      if (!(e instanceof HttpError && e.code === "M_USER_IN_USE")) throw e;
    }
    if (org.defaultRoom) {
      await org.hs.call("POST", `/_synapse/admin/v1/join/${encodeURIComponent(org.defaultRoom)}`, org.hs.adminToken, { user_id: org.hs.userId(m.localpart) });
    }
    m.matrixReady = true;
  }

  async addMember(org: Org, user: CloudUser, role: Role): Promise<Member> {
    let m = org.members.get(user.id);
    if (!m) {
      m = { userId: user.id, localpart: this.localpartFor(org, user), role, status: "active", matrixReady: false };
      org.members.set(user.id, m);
    }
    if (org.status === "active") await this.ensureMatrixUser(org, m);
    return m;
  }

  async remove(org: Org): Promise<void> {
    this.bySlug.delete(org.slug);
    org.status = "deleted";
    await org.hs?.stop();
  }

  async stopAll(): Promise<void> {
    await Promise.all([...this.bySlug.values()].map(async (o) => o.hs?.stop()));
  }

  // The workspace a request's host name points at: "<slug>.qevo.localhost", or acme for the bare names.
  forHost(host: string): Org | undefined {
    if (host.endsWith(`.${BRAND_DOMAIN}`)) {
      const label = host.slice(0, -BRAND_DOMAIN.length - 1);
      if (label !== "app" && !label.includes(".")) return this.bySlug.get(label);
      if (label !== "app") return undefined;
    } else if (!["localhost", BRAND_DOMAIN, "127.0.0.1", "[::1]"].includes(host)) return undefined;
    return this.bySlug.get("acme");
  }
}
