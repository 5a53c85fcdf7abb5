// The sign-in flow: its router, the layout around every screen, welcome, can't-reach and password.
import { useEffect, useState, useSyncExternalStore, type ReactNode } from "react";
import { BRAND, DEFAULT_HOMESERVER, clientHolder } from "../core/index";
import { isNativeApp } from "../shell/platform";
import { LANGS, lang, switchLang, t } from "../shell/i18n";
import { routeSegments, routeSnapshot, subscribeRoute } from "../shell/route";
import { CLOUD, oauthExchange, probeCloud } from "./cloud";
import { CreateWorkspace } from "./CreateWorkspace";
import { FormButton, FormError, FormInput, FormSpinner, LinkButton, Title, errText, go, useAction } from "./FormAtoms";
import { JoinInvite } from "./JoinWorkspace";
import { cloudModeChosen, showQrFirst } from "./QrLoginApi";
import { QrSignIn } from "./QrSignIn";
import { SignIn } from "./SignIn";
import { listenForOAuthReturn } from "./SignInSteps";
import "./onboarding.css";

const NOTICE_KEY = "dovrask.notice";
const SAFE_RETURN = /^#\/[A-Za-z0-9_\-/.%?=&]*$/;

/** Where an OAuth return may lead: a plain in-app route, never the start page or back into auth. */
export function safeReturn(hash: string | undefined): string {
  if (!hash || hash === "#/" || !SAFE_RETURN.test(hash) || hash.startsWith("#/auth")) return "#/signin";
  return hash;
}

function replaceRoute(hash: string): void {
  history.replaceState(null, "", location.pathname + location.search + hash);
  window.dispatchEvent(new HashChangeEvent("hashchange"));
}

const exchanged = new Set<string>();

function OAuthReturn({ code, back }: { code: string; back?: string }) {
  useEffect(() => {
    // One exchange per code, however often this mounts.
    if (exchanged.has(code)) return;
    exchanged.add(code);
    replaceRoute("#/auth/pending");
    oauthExchange(code).then(
      () => replaceRoute(safeReturn(back)),
      (err: unknown) => replaceRoute("#/auth/error/" + encodeURIComponent(errText(err) || t("登录失败", "Sign-in failed"))),
    );
  }, [code, back]);
  return <FormSpinner />;
}

type Probe = "probing" | "ok" | "down" | "absent";

function useCloudProbe(): [Probe, () => void] {
  const [state, setState] = useState<Probe>(CLOUD ? "probing" : "absent");
  const [round, setRound] = useState(0);
  useEffect(() => {
    if (!CLOUD) return;
    let live = true;
    setState("probing");
    void probeCloud().then((r) => live && setState(r));
    return () => {
      live = false;
    };
  }, [round]);
  return [state, () => setRound((n) => n + 1)];
}

const qrFirst = () => showQrFirst(isNativeApp);
const NOT_QR = new Set(["auth", "password", "join", "create", "signin", "o", "welcome"]);

export default function Onboarding() {
  const hash = useSyncExternalStore(subscribeRoute, routeSnapshot);
  const [probe, retry] = useCloudProbe();
  useEffect(() => listenForOAuthReturn(), []);
  const e = routeSegments(hash);
  let screen: ReactNode;
  if (e[0] === "auth" && e[1] === "done" && e[2]) screen = <OAuthReturn code={e[2]} back={e[3]} />;
  else if (e[0] === "auth" && e[1] === "pending") screen = <FormSpinner />;
  // Password and direct QR sign-in need no cloud, so an unreachable cloud hides neither.
  else if (e[0] === "password" || probe === "absent") screen = <PasswordSignIn cloud={probe !== "absent"} />;
  else if (qrFirst() && !NOT_QR.has(e[0] ?? "") && (probe !== "down" || !cloudModeChosen() || e[1] === "direct")) {
    screen = <QrSignIn direct={probe === "down"} />;
  } else if (probe === "down") screen = <CantReach onRetry={retry} />;
  else if (probe === "probing") screen = <FormSpinner />;
  else if (e[0] === "join" && e[1]) screen = <JoinInvite key={e[1]} token={e[1]} />;
  else if (e[0] === "create") screen = <CreateWorkspace />;
  else if (e[0] === "signin") screen = <SignIn />;
  else if (e[0] === "o" && e[1]) screen = <SignIn key={e[1]} preset={e[1]} />;
  else screen = <Welcome error={e[0] === "auth" && e[1] === "error" ? e[2] : undefined} />;
  return <Layout>{screen}</Layout>;
}

function Notice() {
  const [text, setText] = useState(() => {
    try {
      return sessionStorage.getItem(NOTICE_KEY);
    } catch {
      return null;
    }
  });
  if (!text) return null;
  return (
    <div role="status" className="notice-status">
      <span style={{ flex: 1 }}>{text}</span>
      <LinkButton onClick={() => (sessionStorage.removeItem(NOTICE_KEY), setText(null))}>{t("关闭", "Close")}</LinkButton>
    </div>
  );
}

function Layout({ children }: { children: ReactNode }) {
  return (
    <div data-area="onboarding" style={{ minHeight: "100vh", display: "flex", background: "var(--canvas)", color: "var(--ink)", fontFamily: "var(--font-sans)" }}>
      <aside className="onboarding-side onboarding-side-panel">
        <div style={{ fontSize: 20, fontWeight: 700 }}>{BRAND}</div>
        <h2 style={{ fontSize: 26, lineHeight: 1.3, margin: "40px 0 8px" }}>
          {t("AI 是团队成员的", "The work chat where")}
          <br />
          {t("工作 IM", "AI is on the team")}
        </h2>
        {[
          t("每家企业独立服务器，数据互不相通", "Every company gets its own server — data is never shared"),
          t("每个人的 AI 以本人身份收发消息，有审计", "Each person’s AI sends and receives as them, with an audit trail"),
          t("1 分钟开通，免费开始用，历史消息不限", "Set up in a minute. Free to start, unlimited history"),
        ].map((line) => (
          <div key={line} style={{ fontSize: 14, opacity: 0.85 }}>✓ {line}</div>
        ))}
      </aside>
      <style>{"@media (max-width: 767px) { .onboarding-side { display: none !important; } }"}</style>
      <main style={{ flex: 1, display: "flex", flexDirection: "column", padding: 24 }}>
        <div style={{ display: "flex", justifyContent: "space-between", alignItems: "center", fontSize: 13 }}>
          <span>
            {clientHolder.hasClient() && (
              <LinkButton onClick={() => ((location.hash = "#/"), location.reload())}>← {t("返回聊天", "Back to chat")}</LinkButton>
            )}
          </span>
          <label>
            {t("界面语言", "Language")}{" "}
            <select value={lang} onChange={(ev) => switchLang(ev.target.value as (typeof LANGS)[number]["code"])}>
              {LANGS.map((l) => (
                <option key={l.code} value={l.code}>{l.name}</option>
              ))}
            </select>
          </label>
        </div>
        <div style={{ flex: 1, display: "flex", alignItems: "center", justifyContent: "center" }}>
          <div style={{ width: "100%", maxWidth: 400 }}>
            <Notice />
            {children}
          </div>
        </div>
      </main>
    </div>
  );
}

function Choice({ title, sub, onClick }: { title: string; sub: string; onClick: () => void }) {
  return (
    <button type="button" onClick={onClick} className="choice-button">
      <div style={{ fontWeight: 600 }}>{title}</div>
      <div style={{ fontSize: 13, color: "var(--ink-3)", marginTop: 2 }}>{sub}</div>
    </button>
  );
}

function Welcome({ error }: { error?: string }) {
  return (
    <div>
      <Title title={t("欢迎使用 {brand}", "Welcome to {brand}", { brand: BRAND })} sub={t("团队沟通，和每个人的 AI 一起", "Team chat, with everyone’s AI on board")} />
      <Choice title={t("创建企业空间", "Create a workspace")} sub={t("为公司或团队开一个新空间，1 分钟开通", "Start a new space for your company or team in a minute")} onClick={() => go("#/create")} />
      <Choice title={t("加入已有空间", "Join a workspace")} sub={t("同事已经在用？用邮箱找到你的空间，或打开邀请链接", "Colleagues already on board? Find your workspace by email, or open your invite link")} onClick={() => go("#/signin")} />
      <Choice title={t("登录", "Sign in")} sub={t("已经是成员，直接登录", "Already a member? Sign in")} onClick={() => go("#/signin")} />
      {error && <div role="alert" style={{ color: "var(--danger)", fontSize: 13, margin: "8px 0" }}>{error}</div>}
      <div style={{ display: "flex", gap: 16, fontSize: 13, marginTop: 12 }}>
        {qrFirst() && <LinkButton onClick={() => go("#/onboard")}>{t("扫码登录", "Sign in with QR code")}</LinkButton>}
        {!/^https?:\/\//.test(DEFAULT_HOMESERVER) && <LinkButton onClick={() => go("#/password")}>{t("使用账号密码登录（私有化部署）", "Sign in with username and password (self-hosted)")}</LinkButton>}
      </div>
    </div>
  );
}

function CantReach({ onRetry }: { onRetry: () => void }) {
  return (
    <div>
      <Title
        title={t("暂时连不上服务器", "Can’t reach the server")}
        sub={t("可能是网络不稳定（跨境线路高峰时段常见），或刚换过网络。检查网络后重试；仍不行可以切换 Wi-Fi / 手机流量再试。", "Your network may be unstable, or it just changed. Check your connection and retry; if it still fails, try switching between Wi-Fi and mobile data.")}
      />
      <FormButton onClick={onRetry}>{t("重试", "Retry")}</FormButton>
      <div style={{ display: "flex", gap: 16, fontSize: 13, marginTop: 16 }}>
        <LinkButton onClick={() => go("#/password")}>{t("账号密码登录", "Sign in with password")}</LinkButton>
        {qrFirst() && <LinkButton onClick={() => go("#/onboard/direct")}>{t("扫码登录", "Sign in with QR code")}</LinkButton>}
      </div>
    </div>
  );
}

export function passwordErrorText(err: unknown): string {
  const code = (err as { errcode?: string; data?: { errcode?: string } } | null)?.errcode ?? (err as { data?: { errcode?: string } } | null)?.data?.errcode;
  switch (code) {
    case "M_FORBIDDEN":
      return t("账号或密码不对", "Wrong username or password");
    case "M_USER_DEACTIVATED":
      return t("账号已被停用", "This account has been deactivated");
    case "M_LIMIT_EXCEEDED":
      return t("登录尝试太频繁，请几分钟后再试", "Too many attempts. Try again in a few minutes");
    default:
      return t("登录失败，请检查网络和服务器地址", "Sign-in failed. Check your network and the server address");
  }
}

function PasswordSignIn({ cloud }: { cloud: boolean }) {
  const [user, setUser] = useState("");
  const [password, setPassword] = useState("");
  const [server, setServer] = useState(DEFAULT_HOMESERVER);
  const [editing, setEditing] = useState(false);
  const { busy, error, run } = useAction(passwordErrorText);
  const submit = () =>
    run(async () => {
      const { login } = await import("../core/accounts");
      await login(user, password, server.trim().replace(/\/$/, ""));
      if (routeSegments()[0] === "password") location.hash = "#/";
    });
  return (
    <form
      onSubmit={(ev) => {
        ev.preventDefault();
        if (user && password && !busy) void submit();
      }}
    >
      {cloud && <LinkButton onClick={() => go("#/welcome")}>← {t("用邮箱登录", "Sign in with email")}</LinkButton>}
      {cloud ? (
        <Title title={t("账号密码登录", "Sign in with password")} sub={t("适用于私有化部署或管理员分配的账号。", "For self-hosted deployments or accounts issued by your admin.")} />
      ) : (
        <Title title={t("登录 {brand}", "Sign in to {brand}", { brand: BRAND })} />
      )}
      <div style={{ display: "grid", gap: 10 }}>
        <FormInput autoFocus aria-label={t("账号", "Username")} placeholder={t("账号", "Username")} autoComplete="username" value={user} onChange={(ev) => setUser(ev.target.value)} />
        <FormInput type="password" aria-label={t("密码", "Password")} placeholder={t("密码", "Password")} autoComplete="current-password" value={password} onChange={(ev) => setPassword(ev.target.value)} />
      </div>
      <div style={{ fontSize: 13, color: "var(--ink-3)", margin: "10px 0" }}>
        {editing ? (
          <FormInput aria-label={t("服务器地址", "Server address")} placeholder={t("服务器地址", "Server address")} value={server} onChange={(ev) => setServer(ev.target.value)} />
        ) : (
          <>
            {t("服务器：{host}", "Server: {host}", { host: server.replace(/^https?:\/\//, "") })} · <LinkButton onClick={() => setEditing(true)}>{t("修改", "Change")}</LinkButton>
          </>
        )}
      </div>
      <FormError>{error}</FormError>
      <FormButton type="submit" style={{ width: "100%" }} busy={busy} disabled={!user || !password}>
        {t("登录", "Sign in")}
      </FormButton>
      {qrFirst() && (
        <div style={{ marginTop: 16, textAlign: "center" }}>
          <LinkButton onClick={() => go("#/onboard")}>{t("扫码登录", "Sign in with QR code")}</LinkButton>
        </div>
      )}
    </form>
  );
}
