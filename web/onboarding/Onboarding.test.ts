import "../core/testEnv.testutil";
import { describe, expect, it, vi } from "vitest";

async function load() {
  vi.resetModules();
  localStorage.setItem("qevo.lang", "zh");
  const [onboarding, signIn] = await Promise.all([import("./Onboarding"), import("./SignIn")]);
  return { ...onboarding, ...signIn };
}

describe("where an OAuth return may lead", () => {
  it.each([
    ["#/o/acme", "#/o/acme"],
    ["#/create", "#/create"],
    ["#/join/abc?x=1&y=%20", "#/join/abc?x=1&y=%20"],
    ["#/", "#/signin"],
    ["#/auth/done/x", "#/signin"],
    ["#/authx", "#/signin"],
    ["#/o/<script>", "#/signin"],
    ["https://evil.example/#/o/acme", "#/signin"],
    [undefined, "#/signin"],
  ])("%s goes to %s", async (back, to) => {
    const { safeReturn } = await load();
    expect(safeReturn(back)).toBe(to);
  });
});

describe("password sign-in errors", () => {
  it.each([
    [{ errcode: "M_FORBIDDEN" }, "账号或密码不对"],
    [{ errcode: "M_USER_DEACTIVATED" }, "账号已被停用"],
    [{ data: { errcode: "M_LIMIT_EXCEEDED" } }, "登录尝试太频繁，请几分钟后再试"],
    [new TypeError("Failed to fetch"), "登录失败，请检查网络和服务器地址"],
  ])("%j", async (err, text) => {
    const { passwordErrorText } = await load();
    expect(passwordErrorText(err)).toBe(text);
  });
});

describe("workspace address field", () => {
  it.each([
    ["Acme", "acme"],
    ["https://acme.qevo.example/some/path", "acme"],
    ["http://beta:8008", "beta"],
    ["  gamma/x ", "gamma"],
  ])("%s looks up %s", async (text, label) => {
    const { addressLabel } = await load();
    expect(addressLabel(text)).toBe(label);
  });
});

describe("links of the sign-in screens", () => {
  // Once the main application is mounted, only sign-in routes reach these screens; any other link dead-ends in chat.
  const sources = import.meta.glob<string>(["./*.tsx", "!./*.test.tsx"], { query: "?raw", import: "default", eager: true });
  const targets = Object.entries(sources).flatMap(([file, text]) =>
    [...text.matchAll(/\bgo\(\s*([^)]*)\)/g)].map((m) => [file, m[1]!.trim()] as const),
  );

  it("are literal sign-in routes", async () => {
    const { isOnboardingRoute } = await import("../shell/route");
    expect(targets.length).toBeGreaterThan(5);
    for (const [file, arg] of targets) {
      const literal = /^"(#\/[^"]*)"/.exec(arg)?.[1];
      expect(literal, `${file}: go(${arg})`).toBeDefined();
      expect(isOnboardingRoute(literal!), `${file}: ${literal}`).toBe(true);
    }
  });
});
