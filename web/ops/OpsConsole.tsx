// The platform operators' console: its own sign-in with a second factor, then the pages an
// operator's modules open, with the pending counts as badges.
import { Component, useCallback, useEffect, useRef, useState, type ErrorInfo, type ReactNode } from "react";
import { hasSessions } from "../core/index";
import { CloudError, cloudSession, sendCode, verifyCode } from "../onboarding/cloud";
import { t } from "../shell/i18n";
import { Button, LoadingBlock, Toaster, errorText, fieldStyle, useIsMobile } from "../shell/ui";
import { EMAIL_SHAPE } from "./format";
import { OpsApi, onOtpRequired, type OperatorIdentity } from "./OpsApi";
import { OtpField, codeErrorText } from "./OperatorTwoFactor";
import { go, parseRoute, type OpsRoute, type PageKey } from "./route";
import { OpsPage } from "./pages";
import "./ops.css";

// text-pairs
export const OPS_PAGES: ReadonlyArray<{ key: PageKey; label: [string, string]; hint: [string, string]; perm?: string }> = [
  { key: "overview", label: ["总览", "Overview"], hint: ["增长、活跃、AI 使用、漏斗", "Growth, activity, AI usage, funnel"] },
  { key: "orgs", label: ["企业", "Companies"], hint: ["所有客户、用量、健康", "All customers, usage, health"] },
  { key: "requests", label: ["审批", "Approvals"], hint: ["席位、认证、套餐、风险", "Seats, verification, plans, risk"] },
  { key: "pending", label: ["AI 待确认", "AI awaiting approval"], hint: ["AI 经平台 MCP 发起的改动", "Changes AI started via the platform MCP"] },
  { key: "announce", label: ["公告", "Announcements"], hint: ["给各企业管理员发通知", "Notify company admins"] },
  { key: "pricing", label: ["收费规则", "Billing rules"], hint: ["推广期、小团队免费、早鸟、价格", "Promotions, free small teams, early bird, prices"] },
  { key: "errors", label: ["报错", "Errors"], hint: ["客户端自动上报的错误", "Errors reported by clients"], perm: "watch" },
  { key: "feedback", label: ["反馈", "Feedback"], hint: ["用户在客户端里提交的", "Submitted by users in the app"], perm: "watch" },
  { key: "users", label: ["账户", "Accounts"], hint: ["按邮箱查人", "Look up people by email"], perm: "users" },
  { key: "audit", label: ["操作记录", "Action log"], hint: ["谁、何时、经后台还是 AI", "Who did what, when, via console or AI"] },
  { key: "settings", label: ["设置", "Settings"], hint: ["运营人员、AI 接入", "Ops staff, AI access"] },
];

const BADGE_MS = 30_000;
type State = "login" | "loading" | "otp" | "ok" | "denied" | "error";

export function closeConsole(): void {
  window.location.hash = hasSessions() ? "#/me" : "#/";
}

function useRoute(): OpsRoute {
  const [route, setRoute] = useState(() => parseRoute(window.location.hash));
  useEffect(() => {
    const onHash = () => setRoute(parseRoute(window.location.hash));
    window.addEventListener("hashchange", onHash);
    return () => window.removeEventListener("hashchange", onHash);
  }, []);
  return route;
}

export default function OpsConsole() {
  const [state, setState] = useState<State>(() => (cloudSession() ? "loading" : "login"));
  const [error, setError] = useState("");
  const [me, setMe] = useState<OperatorIdentity | null>(null);
  const [badges, setBadges] = useState({ requests: 0, pending: 0 });
  const route = useRoute();
  const mobile = useIsMobile();
  const live = useRef(true);

  const load = useCallback(async () => {
    if (!cloudSession()) {
      setState("login");
      return;
    }
    setState("loading");
    try {
      const identity = await OpsApi.me();
      if (!live.current) return;
      setMe(identity);
      setState(identity.otp_required ? "otp" : "ok");
    } catch (err) {
      if (!live.current) return;
      if (err instanceof CloudError && err.status === 401) setState("login");
      else if (err instanceof CloudError && err.code === "NOT_OPERATOR") setState("denied");
      else {
        setError(errorText(err));
        setState("error");
      }
    }
  }, []);

  useEffect(() => {
    live.current = true;
    // Without a session the sign-in page shows and nothing is asked.
    if (cloudSession()) void load(); // load handles its own failures
    return () => {
      live.current = false;
    };
  }, [load]);

  // The code trust can run out while the console is open: any page's request then brings the code page back.
  useEffect(() => onOtpRequired(() => live.current && setState((s) => (s === "ok" ? "otp" : s))), []);

  const refreshBadges = useCallback(async () => {
    const [requests, pending] = await Promise.all([
      OpsApi.requests("pending").then((r) => r.requests, () => []),
      OpsApi.pending().then((r) => r.pending, () => []),
    ]);
    if (live.current) setBadges({ requests: requests.length, pending: pending.filter((p) => p.status === "pending").length });
  }, []);

  useEffect(() => {
    if (state !== "ok") return;
    void refreshBadges(); // failures count as empty lists
    const timer = setInterval(() => void refreshBadges(), BADGE_MS);
    return () => clearInterval(timer);
  }, [state, route.page, refreshBadges]);

  useEffect(() => {
    document.title = `${t("平台运营", "Platform operations")} · ${me?.brand || "Qevo"}`;
  }, [me]);

  const pages = OPS_PAGES.filter((p) => !p.perm || me?.perms.includes(p.perm));
  const page = OPS_PAGES.find((p) => p.key === route.page)!;

  let body: ReactNode;
  if (state === "login") body = <OpsSignIn onDone={() => void load()} />;
  else if (state === "loading") body = <LoadingBlock />;
  else if (state === "otp") body = <OpsOtpPage onDone={() => void load()} />;
  else if (state === "denied") body = <Denied />;
  else if (state === "error") {
    body = (
      <div style={{ padding: 40, textAlign: "center" }}>
        <p style={{ color: "var(--danger)" }}>{error}</p>
        <Button onClick={() => void load()}>{t("重试", "Retry")}</Button>
      </div>
    );
  } else if (me && page.perm && !me.perms.includes(page.perm)) {
    const name = me.modules.find((m) => m.id === page.perm)?.name ?? page.key;
    body = <p className="ops-console-denied">{t("你没有「{name}」的管理权限，请找超级运营在「设置 → 运营人员」里给你开。", "You don’t have admin rights for “{name}”. Ask a super ops member to grant them under Settings → Ops staff.", { name })}</p>;
  } else if (me) {
    body = (
      <OpsPageBoundary key={`${route.page}/${route.slug}`}>
        <OpsPage me={me} route={route} onChanged={() => void refreshBadges()} />
      </OpsPageBoundary>
    );
  }

  const badgeOf = (key: PageKey) => (key === "requests" ? badges.requests : key === "pending" ? badges.pending : 0);
  const navItem = (p: (typeof OPS_PAGES)[number], withHint: boolean) => (
    <a
      key={p.key}
      href={`#/ops/${p.key}`}
      data-ops-nav={p.key}
      aria-current={p.key === route.page ? "page" : undefined}
      className="ops-nav-link" style={{ padding: withHint ? "8px 12px" : "6px 10px", background: p.key === route.page ? "var(--panel)" : "none", whiteSpace: withHint ? "normal" : "nowrap" }}
    >
      <span style={{ display: "flex", alignItems: "center", gap: 6 }}>
        <span style={{ fontWeight: 500 }}>{t(...p.label) /* text-pairs */}</span>
        {badgeOf(p.key) > 0 && (
          <span data-badge={p.key} className="count-pill">
            {badgeOf(p.key)}
          </span>
        )}
      </span>
      {withHint && <span style={{ display: "block", fontSize: 11, color: "var(--ink-3)" }}>{t(...p.hint) /* text-pairs */}</span>}
    </a>
  );

  return (
    <div role="region" aria-label={t("平台运营后台", "Platform operations")} data-area="ops" className="ops-console-area">
      <header style={{ height: 48, flex: "none", display: "flex", alignItems: "center", gap: 12, padding: "0 16px", borderBottom: "1px solid var(--line)" }}>
        <strong>{t("平台运营后台", "Platform operations")}</strong>
        {state === "ok" && me && (
          <span data-ops-who style={{ fontSize: 13, color: "var(--ink-2)" }}>
            {me.role_name} · {me.user.email}
          </span>
        )}
        {!mobile && <span style={{ fontSize: 12, color: "var(--ink-3)" }}>{t("平台看不到任何企业的聊天内容", "The platform can’t see any company’s chat content")}</span>}
        <span style={{ flex: 1 }} />
        <Button kind="plain" aria-label={t("关闭平台运营后台", "Close platform operations")} onClick={closeConsole}>
          {t("关闭", "Close")}
        </Button>
      </header>
      {state === "ok" && mobile && (
        <nav aria-label={t("平台运营后台导航", "Platform operations navigation")} className="ops-console-tabs">
          {pages.map((p) => navItem(p, false))}
        </nav>
      )}
      <div style={{ flex: 1, display: "flex", minHeight: 0 }}>
        {state === "ok" && !mobile && (
          <nav aria-label={t("平台运营后台导航", "Platform operations navigation")} className="ops-console-sidebar">
            {pages.map((p) => navItem(p, true))}
          </nav>
        )}
        <main data-ops-route={route.page} data-ops-slug={route.slug} data-ops-query={JSON.stringify(route.query)} style={{ flex: 1, minWidth: 0, overflow: "auto" }}>
          {body}
        </main>
      </div>
      <Toaster />
    </div>
  );
}

const narrow = { maxWidth: 380, margin: "60px auto", padding: 24, display: "flex", flexDirection: "column", gap: 12 } as const;

function OpsSignIn({ onDone }: { onDone: () => void }) {
  const [email, setEmail] = useState("");
  const [sent, setSent] = useState(false);
  const [devCode, setDevCode] = useState("");
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setError("");
    try {
      await work();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  const send = () =>
    run(async () => {
      const r = await sendCode(email.trim());
      setSent(true);
      setDevCode(typeof r.dev_code === "string" ? r.dev_code : "");
    });
  const verify = () =>
    run(async () => {
      await verifyCode(email.trim(), code.trim());
      onDone();
    });
  return (
    <div data-ops-signin style={narrow}>
      <h1 style={{ fontSize: 20, margin: 0 }}>{t("登录平台运营后台", "Sign in to platform operations")}</h1>
      <p style={{ margin: 0, color: "var(--ink-2)" }}>{t("用你在平台登记的邮箱登录。", "Sign in with the email registered on the platform.")}</p>
      <input aria-label={t("邮箱", "Email")} placeholder={t("邮箱", "Email")} type="email" value={email} disabled={sent} onChange={(e) => setEmail(e.target.value)} style={fieldStyle} />
      {!sent && (
        <Button kind="primary" busy={busy} disabled={!EMAIL_SHAPE.test(email.trim())} onClick={() => void send()}>
          {t("获取验证码", "Get code")}
        </Button>
      )}
      {sent && (
        <>
          <OtpField value={code} onChange={setCode} label={t("验证码", "Code")} placeholder={t("6 位验证码", "6-digit code")} onEnter={() => void verify()} focus />
          {devCode && (
            <p data-dev-code style={{ margin: 0, fontSize: 13, color: "var(--ink-2)" }}>
              {t("测试环境未接发信服务，验证码：", "Test environment without email delivery. Code: ")}
              {devCode}
            </p>
          )}
          <Button kind="primary" busy={busy} disabled={!/^\d{6}$/.test(code)} onClick={() => void verify()}>
            {t("登录", "Sign in")}
          </Button>
        </>
      )}
      {error && <p role="alert" style={{ margin: 0, color: "var(--danger)" }}>{error}</p>}
    </div>
  );
}

function OpsOtpPage({ onDone }: { onDone: () => void }) {
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const verify = async () => {
    if (!/^\d{6}$/.test(code) || busy) return;
    setBusy(true);
    setError("");
    try {
      await OpsApi.twofa("verify", code);
      onDone();
    } catch (err) {
      setError(codeErrorText(err));
      setCode("");
    } finally {
      setBusy(false);
    }
  };
  return (
    <div data-ops-otp style={narrow}>
      <h1 style={{ fontSize: 20, margin: 0 }}>{t("二次验证", "Two-step verification")}</h1>
      <p style={{ margin: 0, color: "var(--ink-2)" }}>
        {t(
          "打开验证器 App（Google Authenticator、1Password、微软验证器等），输入「平台运营」的 6 位动态码。12 小时内本设备不用再输。",
          "Open your authenticator app (Google Authenticator, 1Password, Microsoft Authenticator, etc.) and enter the 6-digit “Platform ops” code. This device won’t ask again for 12 hours.",
        )}
      </p>
      <OtpField value={code} onChange={setCode} label={t("动态码", "Code")} onEnter={() => void verify()} focus />
      <Button kind="primary" busy={busy} disabled={!/^\d{6}$/.test(code)} onClick={() => void verify()}>
        {t("验证", "Verify")}
      </Button>
      {error && <p role="alert" style={{ margin: 0, color: "var(--danger)" }}>{error}</p>}
      <p className="ops-otp-page-hint">{t("手机丢了？请其他超级运营把你移出再重新添加，或联系服务器管理员。", "Lost your phone? Ask another super ops member to remove and re-add you, or contact the server admin.")}</p>
    </div>
  );
}

function Denied() {
  return (
    <div data-ops-denied style={{ ...narrow, textAlign: "center" }}>
      <div style={{ fontSize: 40 }}>🔒</div>
      <h1 style={{ fontSize: 18, margin: 0 }}>{t("你不是平台运营人员", "You’re not on the platform ops team")}</h1>
      <p className="ops-muted-text">{t("平台运营后台只给 Ostrel 的运营团队使用。企业自己的管理请用「我 → 管理后台」。", "The platform operations console is only for Ostrel’s ops team. For your own company’s administration, use Me → Admin console.")}</p>
    </div>
  );
}

export class OpsPageBoundary extends Component<{ children: ReactNode }, { error: Error | null }> {
  state = { error: null as Error | null };

  static getDerivedStateFromError(error: Error) {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    console.error("[ops] 页面出错", error, info.componentStack);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div data-ops-page-error style={{ padding: 32, display: "flex", flexDirection: "column", gap: 10, alignItems: "flex-start" }}>
        <h2 style={{ margin: 0, fontSize: 17 }}>{t("这一页出错了", "Something went wrong on this page")}</h2>
        <pre style={{ margin: 0, whiteSpace: "pre-wrap", color: "var(--danger)", fontSize: 13 }}>{String(error.message ?? error).slice(0, 300)}</pre>
        <p className="ops-muted-text">{t("可能是客户端版本较旧，请到「我 → 关于与更新」更新后再试。", "Your app may be outdated. Update under Me → About and updates, then try again.")}</p>
        <div style={{ display: "flex", gap: 8 }}>
          <Button onClick={() => go("overview")}>{t("回到总览", "Back to overview")}</Button>
          <Button onClick={closeConsole}>{t("关闭运营后台", "Close operations console")}</Button>
        </div>
      </div>
    );
  }
}
