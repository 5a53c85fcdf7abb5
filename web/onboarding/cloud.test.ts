import { afterEach, describe, expect, it, vi } from "vitest";

async function load(lang = "zh") {
  vi.resetModules();
  localStorage.clear();
  sessionStorage.clear();
  localStorage.setItem("qevo.lang", lang);
  return import("./cloud");
}

function reply(status: number, body: unknown): Response {
  return new Response(typeof body === "string" ? body : JSON.stringify(body), { status, headers: { "content-type": "application/json" } });
}

afterEach(() => vi.unstubAllGlobals());

describe("cloudBase", () => {
  it.each([
    ["http://localhost:8008", "http://localhost:8008/_cloud"],
    ["https://chat.example.com/", "https://chat.example.com/_cloud"],
    ["https://x.example.com/_cloud", "https://x.example.com/_cloud"],
    ["", ""],
  ])("%s", async (setting, base) => {
    const { cloudBase } = await load();
    expect(cloudBase(setting)).toBe(base);
  });
});

describe("avatarUrl", () => {
  it.each([
    ["/_cloud/orgs/acme/avatar.png", "https://chat.example.com/_cloud/orgs/acme/avatar.png"],
    ["@evil.example/a.png", null],
    ["//evil.example/a.png", null],
    ["/\\evil.example/a.png", null],
    ["https://evil.example/a.png", null],
    ["", null],
    [null, null],
  ])("%j gives %j", async (avatar, url) => {
    const { avatarUrl } = await load();
    expect(avatarUrl({ avatar }, "https://chat.example.com/_cloud")).toBe(url);
  });
});

describe("api", () => {
  it("sends the bearer only with a session and clears the session on a 401 that carried it", async () => {
    const cloud = await load();
    const seen: Array<string | null> = [];
    vi.stubGlobal("fetch", vi.fn(async (_url: string, init: RequestInit) => {
      seen.push(new Headers(init.headers).get("authorization"));
      return reply(401, { error: "UNAUTHORIZED", message: "登录已失效，请重新登录" });
    }));
    await expect(cloud.api("GET", "/me")).rejects.toMatchObject({ status: 401, code: "UNAUTHORIZED" });
    await cloud.setCloudSession({ token: "tok", user: { email: "a@b.co", name: "A" } });
    await expect(cloud.api("GET", "/me")).rejects.toBeInstanceOf(cloud.CloudError);
    expect(seen).toEqual([null, "Bearer tok"]);
    expect(cloud.cloudSession()).toBeNull();
  });

  it.each([
    [500, "not json", "ERROR", "请求失败（500）"],
    [400, { message: "邮箱格式不对" }, "ERROR", "邮箱格式不对"],
    [409, { error: "SLUG_INVALID" }, "SLUG_INVALID", "请求失败（409）"],
  ])("an error reply %i %j", async (status, body, code, message) => {
    const cloud = await load();
    vi.stubGlobal("fetch", vi.fn(async () => reply(status, body)));
    await expect(cloud.api("POST", "/x", {})).rejects.toMatchObject({ status, code, message });
  });

  it("reports no network as NETWORK", async () => {
    const cloud = await load();
    vi.stubGlobal("fetch", vi.fn(async () => Promise.reject(new TypeError("Failed to fetch"))));
    await expect(cloud.api("GET", "/me")).rejects.toMatchObject({ status: 0, code: "NETWORK" });
  });

  it("asks for the configuration again only after a failure", async () => {
    const cloud = await load();
    const fetchMock = vi.fn()
      .mockResolvedValueOnce(reply(503, {}))
      .mockResolvedValueOnce(reply(200, { providers: ["google"] }));
    vi.stubGlobal("fetch", fetchMock);
    expect(await cloud.cloudConfig()).toBeNull();
    expect(await cloud.cloudConfig()).toEqual({ providers: ["google"] });
    expect(await cloud.cloudConfig()).toEqual({ providers: ["google"] });
    expect(fetchMock).toHaveBeenCalledTimes(2);
  });
});

describe("server messages in English", () => {
  it.each([
    ["验证码不对，还可以试 2 次", "Wrong code. 2 attempt(s) left"],
    ["「蓝山」的席位已满（20 人），请联系管理员升级套餐", "“蓝山” is full (20 seats). Ask an admin to upgrade the plan"],
    ["这个地址已被占用", "This address is taken"],
    ["一个没见过的错误", "Something went wrong (CODE_X)"],
    ["plain english", "plain english"],
    ["", ""],
  ])("%s", async (text, shown) => {
    const { localizeServerMessage } = await load("en");
    expect(localizeServerMessage(text, "CODE_X")).toBe(shown);
  });

  it("leaves every text unchanged in Chinese", async () => {
    const { localizeServerMessage } = await load("zh");
    expect(localizeServerMessage("一个没见过的错误", "X")).toBe("一个没见过的错误");
  });
});

describe("OAuth", () => {
  it("a return without the stored verifier fails with BAD_STATE before any request", async () => {
    const cloud = await load();
    const fetchMock = vi.fn();
    vi.stubGlobal("fetch", fetchMock);
    await expect(cloud.oauthExchange("code")).rejects.toMatchObject({ status: 400, code: "BAD_STATE", message: "登录链接无效：请在本页面重新点击登录" });
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it("keeps the verifier in this tab and sends only its SHA-256 challenge", async () => {
    const cloud = await load();
    let url = "";
    vi.stubGlobal("fetch", vi.fn(async (u: string) => ((url = u), reply(200, { redirect: "http://p/" }))));
    await cloud.oauthStart("google", "#/create", { port: 43123, state: "s".repeat(43) });
    const verifier = sessionStorage.getItem(cloud.OAUTH_STATE_KEY)!;
    expect(verifier).toMatch(/^[A-Za-z0-9_-]{43}$/);
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier)));
    const challenge = btoa(String.fromCharCode(...digest)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
    const q = new URL(url).searchParams;
    expect([q.get("csh"), q.get("return"), q.get("json"), q.get("loopback"), q.get("loopback_state")]).toEqual([challenge, "#/create", "1", "43123", "s".repeat(43)]);
    expect(url).not.toContain(verifier);
  });
});

describe("the cloud session with the secure vault", () => {
  function memoryBackend(failWrites = false) {
    const items = new Map<string, string>();
    return {
      items,
      get: async (k: string) => items.get(k) ?? null,
      set: async (k: string, v: string) => {
        if (failWrites) throw new Error("locked");
        items.set(k, v);
      },
      remove: async (k: string) => void items.delete(k),
    };
  }

  it("keeps the token in the vault and only the user in browser storage, and moves an older stored token there", async () => {
    const cloud = await load();
    const store = await import("../core/index");
    localStorage.setItem("dovrask.cloud", JSON.stringify({ token: "old", user: { email: "a@b.co", name: "A" } }));
    const backend = memoryBackend();
    store.setSecretBackend(backend);
    await store.restoreSecureSession();
    expect(JSON.parse(localStorage.getItem("dovrask.cloud")!)).toEqual({ user: { email: "a@b.co", name: "A" } });
    expect(JSON.parse(backend.items.get("dovrask.vault")!)).toEqual({ cloud: "old" });
    expect(cloud.cloudSession()?.token).toBe("old");

    expect(await cloud.setCloudSession({ token: "new", user: { email: "c@d.co", name: "C" } })).toBe(true);
    expect(localStorage.getItem("dovrask.cloud")).not.toContain("new");
    expect(cloud.cloudSession()).toEqual({ token: "new", user: { email: "c@d.co", name: "C" } });
    await cloud.setCloudSession(null);
    expect(cloud.cloudSession()).toBeNull();
    expect(backend.items.has("dovrask.vault")).toBe(false);
    store.setSecretBackend(null);
  });

  it("a failed vault write keeps the token for this run only", async () => {
    const cloud = await load();
    const store = await import("../core/index");
    store.setSecretBackend(memoryBackend(true));
    await store.restoreSecureSession();
    expect(await cloud.setCloudSession({ token: "tok", user: { email: "a@b.co", name: "A" } })).toBe(false);
    expect(cloud.cloudSession()?.token).toBe("tok");
    expect(localStorage.getItem("dovrask.cloud")).not.toContain("tok");
    store.setSecretBackend(null);
  });
});

describe("parseEmails", () => {
  it("finds addresses once each, lower-cased, in order", async () => {
    const { parseEmails } = await load();
    expect(parseEmails("Li@Acme.com；wang@acme.com, li@acme.com\n<zhao@beta.cn> bad@x")).toEqual(["li@acme.com", "wang@acme.com", "zhao@beta.cn"]);
  });
});
