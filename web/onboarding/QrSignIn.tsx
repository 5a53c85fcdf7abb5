// The new device's QR sign-in screen: cloud relay mode or direct mode through the workspace gateway.
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import QRCode from "qrcode";
import { BRAND, apiBaseFor } from "../core/index";
import { isDesktopHost } from "../shell/platform";
import { t } from "../shell/i18n";
import { CLOUD } from "./cloud";
import { deviceName } from "./devices";
import { FormButton, FormInput, FormSpinner, LinkButton, Title, go } from "./FormAtoms";
import {
  cloudQrText,
  lastServer,
  newQrKeyPair,
  openSealed,
  publicJwk,
  qrAbandon,
  qrOpenUrl,
  qrPoll,
  qrStart,
  relayAbandon,
  relayPoll,
  relayStart,
  cloudModeChosen,
} from "./QrLoginApi";
import { QrWatch, type QrCodeHandle } from "./qrWatch";
import "./onboarding.css";

const kind = () => (isDesktopHost ? "desktop" : "web");

const sleep = (ms: number, signal: AbortSignal) =>
  new Promise<void>((resolve, reject) => {
    const id = setTimeout(resolve, ms);
    signal.addEventListener("abort", () => (clearTimeout(id), reject(new Error("aborted"))), { once: true });
  });

async function enterWith(homeserver: string, reply: Parameters<typeof import("../core/accounts").loginWithIssuedToken>[1], org: { slug: string; name: string; avatar?: string } | null) {
  const { loginWithIssuedToken } = await import("../core/accounts");
  await loginWithIssuedToken(homeserver, reply, org);
  location.hash = "#/";
}

async function startCloud(): Promise<QrCodeHandle> {
  const pair = await newQrKeyPair();
  const r = await relayStart({ device_name: deviceName(), kind: kind(), pubkey: await publicJwk(pair) });
  return {
    text: cloudQrText(r.id),
    expiresAt: Date.now() + r.expires_in,
    poll: (state, signal) => relayPoll(r.id, r.secret, state, signal),
    abandon: () => void relayAbandon(r.id, r.secret),
    async enter(reply) {
      if (!reply.sealed || !reply.org?.homeserver) throw new Error("confirmed without a sealed login");
      const login = await openSealed(pair.privateKey, r.id, reply.sealed);
      const { slug, name, avatar } = reply.org;
      await enterWith(reply.org.homeserver, login, { slug, name, avatar: avatar ?? undefined });
    },
  };
}

function startDirect(server: string): () => Promise<QrCodeHandle> {
  return async () => {
    const base = apiBaseFor(server);
    const r = await qrStart(base, deviceName(), kind());
    return {
      text: qrOpenUrl(server, r.server_name ?? "", r.id),
      expiresAt: Date.now() + r.expires_in,
      poll: (state, signal) => qrPoll(base, r.id, r.secret, state, signal),
      abandon: () => void qrAbandon(base, r.id, r.secret),
      async enter(reply) {
        if (!reply.login) throw new Error("confirmed without a login");
        const last = lastServer();
        await enterWith(server, reply.login, last.homeserver === server ? (last.org ?? null) : null);
      },
    };
  };
}

function QrImage({ text }: { text: string }) {
  const [svg, setSvg] = useState("");
  useEffect(() => {
    let live = true;
    void QRCode.toString(text, { type: "svg", margin: 0, errorCorrectionLevel: "M", color: { dark: "#1f2329", light: "#ffffff" } }).then((s) => live && setSvg(s));
    return () => {
      live = false;
    };
  }, [text]);
  return <div role="img" aria-label={t("登录二维码", "Sign-in QR code")} data-qr-text={text} className="qr-image" dangerouslySetInnerHTML={{ __html: svg }} />;
}

function Countdown({ at }: { at: number }) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const id = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(id);
  }, []);
  const left = Math.max(0, Math.ceil((at - now) / 1000));
  return <div className="hint-text">{left > 0 ? t("二维码 {n} 秒后自动刷新", "QR code refreshes in {n}s", { n: left }) : t("正在刷新…", "Refreshing…")}</div>;
}

/** `direct`: the cloud is out of reach, so the code goes through the workspace's own gateway. */
export function QrSignIn({ direct = false }: { direct?: boolean }) {
  const cloud = useMemo(() => !direct && cloudModeChosen(), [direct]);
  const [server, setServer] = useState(() => lastServer().homeserver);
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(server);
  const watch = useMemo(() => new QrWatch({ start: cloud ? startCloud : startDirect(server), sleep, now: Date.now }), [cloud, server]);
  const snap = useSyncExternalStore(watch.subscribe, watch.getSnapshot);

  useEffect(() => {
    watch.restart();
    // Closing the page abandons the code shown.
    const leave = () => watch.stop();
    window.addEventListener("pagehide", leave);
    return () => {
      window.removeEventListener("pagehide", leave);
      watch.stop();
    };
  }, [watch]);

  const host = server.replace(/^https?:\/\//, "");
  // A Matrix avatar (mxc:) cannot be shown before this device has a homeserver session.
  const user = snap.user;
  return (
    <div style={{ textAlign: "center" }} data-qr-phase={snap.phase}>
      <Title title={t("欢迎使用 {brand}", "Welcome to {brand}", { brand: BRAND })} sub={t("扫码登录", "Sign in with QR code")} />
      <div style={{ minHeight: 240, display: "flex", flexDirection: "column", alignItems: "center", justifyContent: "center", gap: 10 }}>
        {snap.phase === "starting" && <FormSpinner size={24} />}
        {snap.phase === "showing" && snap.text && (
          <>
            <QrImage text={snap.text} />
            <Countdown at={snap.expiresAt} />
          </>
        )}
        {snap.phase === "scanned" && (
          <>
            <span className="qr-sign-in-avatar">
              {/^https?:\/\//.test(user?.avatar ?? "") ? <img src={user!.avatar!} alt="" width={64} height={64} /> : (user?.displayname ?? "").charAt(0) || "?"}
            </span>
            <b>{user?.displayname}</b>
            {cloud && snap.orgName && <span style={{ color: "var(--ink-3)" }}>{snap.orgName}</span>}
            <div>{t("已扫码，请在手机上确认登录", "Scanned. Confirm sign-in on your phone")}</div>
            <LinkButton onClick={() => watch.restart()}>{t("不是我？返回扫码", "Not you? Scan again")}</LinkButton>
          </>
        )}
        {snap.phase === "entering" && (
          <>
            <FormSpinner size={24} />
            <div>{t("已确认，正在进入…", "Confirmed. Signing you in…")}</div>
          </>
        )}
        {snap.phase === "stale" && (
          <>
            <div role="status">{snap.reason}</div>
            <FormButton onClick={() => watch.restart()}>{t("刷新二维码", "Refresh QR code")}</FormButton>
          </>
        )}
        {snap.phase === "error" && (
          <>
            <div role="alert" style={{ color: "var(--danger)" }}>{snap.reason}</div>
            <FormButton onClick={() => watch.restart()}>{t("重试", "Retry")}</FormButton>
          </>
        )}
      </div>
      <div style={{ fontSize: 13, color: "var(--ink-2)", lineHeight: 1.7 }}>
        <div>{t("打开手机 {brand} App，点首页右上角「扫一扫」", "Open the {brand} app on your phone and tap Scan at the top right of the home screen", { brand: BRAND })}</div>
        {cloud && <div>{t("登录了多个企业空间时，在手机上选择要登录哪一个", "Signed in to several workspaces? Pick one on your phone")}</div>}
      </div>
      {!cloud && (
        <div style={{ fontSize: 13, marginTop: 12 }}>
          {editing ? (
            <form
              style={{ display: "flex", gap: 8 }}
              onSubmit={(e) => {
                e.preventDefault();
                const next = draft.trim().replace(/\/$/, "");
                if (next) setServer(next);
                setEditing(false);
              }}
            >
              <FormInput aria-label={t("服务器地址", "Server address")} value={draft} onChange={(e) => setDraft(e.target.value)} />
              <FormButton type="submit">{t("确定", "OK")}</FormButton>
            </form>
          ) : (
            <>
              {t("服务器：{host}", "Server: {host}", { host })} · <LinkButton onClick={() => setEditing(true)}>{t("修改", "Change")}</LinkButton>
            </>
          )}
        </div>
      )}
      <div style={{ marginTop: 24, display: "flex", justifyContent: "center", gap: 16 }}>
        <LinkButton onClick={() => go("#/password")}>{t("账号密码登录", "Sign in with password")}</LinkButton>
        {CLOUD && <LinkButton onClick={() => go("#/welcome")}>{t("邮箱登录 / 创建企业空间", "Sign in with email / Create a workspace")}</LinkButton>}
      </div>
    </div>
  );
}
