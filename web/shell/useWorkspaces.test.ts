import type { CloudOrg } from "../onboarding/cloud";
import { describe, expect, test, vi } from "vitest";
vi.mock("../core/index", () => ({ currentSession: () => null, listSessions: () => [], lockedSessions: () => [], subscribeSessions: () => () => undefined }));
vi.mock("../core/sessions", () => ({ getVersion: () => 0, subscribe: () => () => undefined, switchSession: vi.fn() }));
vi.mock("../onboarding/cloud", () => ({ cloudSession: () => null, enterOrg: vi.fn(), me: vi.fn() }));

const { workspaceEntries } = await import("./useWorkspaces");

const org = (slug: string, extra: Partial<CloudOrg> = {}): CloudOrg => ({ slug, name: slug.toUpperCase(), status: "active", member_status: "active", role: "member", user_id: null, host: `${slug}.cloud`, avatar: null, ...extra });

describe("workspace entries", () => {
  test("accounts matched to their cloud workspace by user id, then active cloud workspaces without an account", () => {
    const sessions = [
      { userId: "@a:acme.x", deviceId: "D", accessToken: "t", homeserver: "https://acme.x", org: { slug: "acme", name: "Acme" } },
      { userId: "@b:self.host", deviceId: "D", accessToken: "t", homeserver: "http://self.host:8008" },
    ];
    const orgs = [
      org("acme", { user_id: "@a:acme.x", role: "owner", avatar: "/logo" }),
      org("beta"),
      org("gone", { member_status: "deactivated" }),
      org("wait", { status: "provisioning" }),
    ];
    const entries = workspaceEntries(sessions, orgs, "@a:acme.x");
    expect(entries.map((e) => [e.key, e.slug, e.name, e.host, e.current])).toEqual([
      ["@a:acme.x", "acme", "Acme", "acme.cloud", true],
      ["@b:self.host", "", "self.host", "self.host:8008", false],
      ["beta", "beta", "BETA", "beta.cloud", false],
    ]);
    expect(entries[0]).toMatchObject({ avatar: "/logo", org: { role: "owner" } });
    expect(entries[2]!.session).toBeUndefined();
  });

  test("an account whose tokens could not be read stays listed, as needing a sign-in, in place of its cloud workspace", () => {
    const signedIn = [{ userId: "@a:acme.x", deviceId: "D", accessToken: "t", homeserver: "https://acme.x" }];
    const locked = [{ userId: "@b:beta.x", deviceId: "D", accessToken: "", homeserver: "https://beta.x", org: { slug: "beta", name: "Beta" } }];
    const entries = workspaceEntries(signedIn, [org("beta", { user_id: "@b:beta.x" })], "@a:acme.x", locked);
    expect(entries.map((e) => [e.key, e.slug, e.name, Boolean(e.session)])).toEqual([
      ["@a:acme.x", "", "acme.x", true],
      ["@b:beta.x", "beta", "Beta", false],
    ]);
  });
});
