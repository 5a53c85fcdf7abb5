// Links between workspaces: what each side's members see of the other, and who may ask.
import { describe, expect, test } from "vitest";
import { CloudUser, testApi, uniqueEmail } from "../src/testkit";

describe("partner organisations", () => {
  test("members see linked workspaces and the people shared with them; ended links are listed apart", async () => {
    const owner = await CloudUser.as("admin@acme.example");
    const beta = await CloudUser.as("admin@beta.example");
    const li = { mxid: "@li:beta.qevo.localhost", name: "李", dept: "设计", title: "设计师" };
    await testApi("POST", "/orgs/beta/partners", { partner: "acme", status: "active", people: [li] });
    const contacts = await owner.api<{ orgs: Array<{ org: { slug: string; server_name: string }; people: unknown[] }>; ended: unknown[] }>("GET", "/orgs/acme/external-contacts");
    expect(contacts.orgs.find((o) => o.org.slug === "beta")).toMatchObject({ org: { server_name: "beta.qevo.localhost" }, people: [li] });

    const exposure = await beta.api("GET", "/orgs/beta/me/exposure");
    expect(exposure).toMatchObject({ hidden_from: expect.arrayContaining([{ name: "Acme 科技" }]) });

    await testApi("POST", "/orgs/acme/partners", { partner: "beta", status: "ended" });
    const after = await owner.api<{ orgs: Array<{ org: { slug: string } }>; ended: Array<{ slug: string }> }>("GET", "/orgs/acme/external-contacts");
    expect(after.orgs.some((o) => o.org.slug === "beta")).toBe(false);
    expect(after.ended).toContainEqual({ name: "Beta 设计", slug: "beta", server_name: "beta.qevo.localhost" });
    await testApi("POST", "/orgs/acme/partners", { partner: "beta", status: "active" });

    const outsider = await CloudUser.signIn(uniqueEmail("outsider", "elsewhere.example"));
    expect((await outsider.call("GET", "/orgs/acme/external-contacts")).status).toBe(403);
  });
});
