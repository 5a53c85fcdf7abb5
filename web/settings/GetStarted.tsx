// The getting-started card of the conversation list ("list") and the workplace home ("home").
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { currentSession, DEFAULT_HOMESERVER } from "../core/index";
import { getClient, isReady } from "../core/sessions";
import { api, cloudSession, type CloudOrg } from "../onboarding/cloud";
import { copyText } from "../onboarding/FormAtoms";
import { t } from "../shell/i18n";
import { isNativeApp } from "../shell/platform";
import { toast, useClientVersion, useHashRoute, useIsMobile } from "../shell/ui";
import { GETSTARTED_TYPE, hasOwnGroup, isVisible, LATER_MS, lookUp, readPrefs, stepsOf, type GetStartedPrefs, type Lookups, type Step } from "./getStarted";
import "./settings.css";

export const SITE_PROMPT = () =>
  t(
    "用 Qevo 帮我做一个报销登记：员工提交报销只看自己的，财务能看全部并改状态，部门负责人看本部门的。",
    "Use Qevo to build me an expense log: employees submit and see only their own, finance sees all and updates status, and department heads see their own department.",
  );
const DOWNLOAD_URL = `${DEFAULT_HOMESERVER.replace(/\/$/, "")}/download`;

function currentClient() {
  try {
    return getClient();
  } catch {
    return null;
  }
}

/** Whether the user may invite people to the current workspace (owners and admins). */
function useCanInvite(): boolean {
  const [can, setCan] = useState(false);
  const slug = currentSession()?.org?.slug;
  useEffect(() => {
    if (!slug || !cloudSession()) return;
    let live = true;
    api<{ orgs?: CloudOrg[] }>("GET", "/me").then(
      (r) => live && setCan((r.orgs ?? []).some((o) => o.slug === slug && o.role !== "member")),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [slug]);
  return can;
}

function useLookups(): [Lookups | null, () => void] {
  const [found, setFound] = useState<Lookups | null>(null);
  const reload = useCallback(() => {
    const client = currentClient();
    if (!client) return;
    // A failed lookup keeps the steps the card had.
    lookUp(client, isNativeApp).then(setFound, () => undefined);
  }, []);
  useEffect(() => {
    reload();
    const onVisible = () => document.visibilityState === "visible" && reload();
    window.addEventListener("focus", reload);
    window.addEventListener("work:changed", reload);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      window.removeEventListener("focus", reload);
      window.removeEventListener("work:changed", reload);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [reload]);
  return [found, reload];
}

export default function GetStarted({ variant }: { variant: "list" | "home" }) {
  const version = useClientVersion();
  const [found] = useLookups();
  const [local, setLocal] = useState<GetStartedPrefs>({});
  const [open, setOpen] = useState(false);
  const canInvite = useCanInvite();
  const narrow = useIsMobile();
  const { go } = useHashRoute();
  const client = currentClient();
  const stored = readPrefs(client);
  const prefs = { ...(stored ?? {}), ...local };
  const now = Date.now();
  // Put away or dismissed, the card stays hidden whatever the steps say: the rooms are not read.
  const mayShow = found !== null && client !== null && isReady() && isVisible(prefs, 1, now);
  // Once celebrated the card only comes back for a step undone, looked at with the other steps
  // (on focus and on work changes) rather than on every change of the client.
  const groupKey = prefs.celebrated === true ? -1 : version;
  // eslint-disable-next-line react-hooks/exhaustive-deps -- found and groupKey decide when the rooms are read again
  const ownGroup = useMemo(() => (mayShow && client ? hasOwnGroup(client.getRooms()) : false), [mayShow, client, found, groupKey]);
  const steps = mayShow && found ? stepsOf(found, ownGroup) : [];
  const left = steps.filter((s) => !s.done).length;
  const visible = mayShow && isVisible(prefs, left, now);

  const change = useCallback(
    (patch: GetStartedPrefs) => {
      setLocal((l) => ({ ...l, ...patch }));
      // Without a readable stored object a merge would wipe the other flags.
      if (!client || stored === null) return;
      void client.setAccountData(GETSTARTED_TYPE as never, { ...stored, ...local, ...patch } as never).catch(() => undefined);
    },
    [client, stored, local],
  );

  const celebrating = visible && left === 0;
  const written = useRef(false);
  useEffect(() => {
    if (celebrating && !written.current && prefs.celebrated !== true) {
      written.current = true;
      change({ celebrated: true });
    }
  }, [celebrating, prefs.celebrated, change]);

  if (!visible) return null;

  const later = () => change({ hidden_until: Date.now() + LATER_MS });
  const never = () => change({ dismissed: true });
  const compact = variant === "list";

  if (left === 0) {
    return (
      <div data-get-started="done" style={boxStyle(compact)}>
        <div style={{ fontWeight: 600 }}>{t("🎉 都设置好了", "🎉 You’re all set")}</div>
        <div style={{ fontSize: 13, color: "var(--ink-2)", margin: "6px 0 10px" }}>
          {t("同事、AI、群、站点、手机端都就位了。有事直接跟你的 AI 说。", "Colleagues, AI, groups, sites and mobile are all set. Just tell your AI what you need.")}
        </div>
        <button type="button" style={primaryLink} onClick={() => change({ celebrated: true })}>
          {t("好的", "OK")}
        </button>
      </div>
    );
  }

  const action = (step: Step) => {
    if (step.done) return <span style={{ color: "#00a389", fontSize: 12 }}>{t("已完成", "Done")}</span>;
    switch (step.key) {
      case "invite": {
        const slug = currentSession()?.org?.slug;
        return canInvite && slug ? (
          <button type="button" style={linkBtn} onClick={() => go(`org-admin/${encodeURIComponent(slug)}`)}>
            {t("去邀请", "Invite")}
          </button>
        ) : (
          <span style={{ fontSize: 12, color: "var(--ink-3)" }}>{t("请管理员邀请", "Ask an admin to invite")}</span>
        );
      }
      case "ai":
        return (
          <button type="button" style={linkBtn} onClick={() => go("me/ai/apps")}>
            {t("去连接", "Connect")}
          </button>
        );
      case "group":
        return (
          <button type="button" style={linkBtn} onClick={() => window.dispatchEvent(new Event("app:new-group"))}>
            {t("建群", "Create group")}
          </button>
        );
      case "site":
        return (
          <button
            type="button"
            style={linkBtn}
            onClick={() => { copyText(SITE_PROMPT()).then(() => toast(t("已复制，发给你的 AI 就行", "Copied. Just send it to your AI")), () => toast(t("复制失败", "Copy failed"), "err")); }}
          >
            {t("复制提示词", "Copy prompt")}
          </button>
        );
      case "mobile":
        return (
          <a href={DOWNLOAD_URL} target="_blank" rel="noopener noreferrer" style={linkBtn}>
            {compact ? t("下载", "Download") : t("下载手机端", "Get the mobile app")}
          </a>
        );
    }
  };

  const list = (
    <ol style={{ listStyle: "none", margin: 0, padding: 0, display: "flex", flexDirection: "column", gap: 8 }}>
      {steps.map((step, i) => (
        <li key={step.key} data-step={step.key} data-done={step.done || undefined} style={{ display: "flex", alignItems: "center", gap: 10 }}>
          <span className="get-started-check" style={{ color: step.done ? "#fff" : "var(--ink-2)", background: step.done ? "#00a389" : "var(--panel)" }}>
            {step.done ? "✓" : i + 1}
          </span>
          <span style={{ flex: 1, minWidth: 0 }}>
            <span className="get-started-step-title" style={{ textDecoration: step.done ? "line-through" : undefined, color: step.done ? "var(--ink-3)" : "var(--ink)" }}>{step.title}</span>
            {!compact && !step.done && <span style={{ display: "block", fontSize: 12, color: "var(--ink-3)" }}>{step.hint}</span>}
          </span>
          {action(step)}
        </li>
      ))}
    </ol>
  );
  const links = (
    <span style={{ display: "inline-flex", gap: 12 }}>
      <button type="button" style={mutedLink} onClick={later}>
        {t("稍后再说", "Maybe later")}
      </button>
      <button type="button" style={mutedLink} onClick={never}>
        {t("不再显示", "Don’t show again")}
      </button>
    </span>
  );
  const leftText = t("还差 {n} 步", "{n} steps left", { n: left });

  if (compact) {
    return (
      <div data-get-started="list" style={boxStyle(true)}>
        <button type="button" aria-expanded={open} onClick={() => setOpen(!open)} className="get-started-button">
          <span style={{ fontWeight: 600, fontSize: 13 }}>{t("开始使用", "Get started")}</span>
          <span style={{ fontSize: 12, color: "var(--ink-3)", flex: 1, textAlign: "left" }}>{leftText}</span>
          <span aria-hidden style={{ transform: open ? "rotate(90deg)" : undefined, color: "var(--ink-3)" }}>›</span>
        </button>
        {open && (
          <div style={{ marginTop: 10, display: "flex", flexDirection: "column", gap: 10 }}>
            {list}
            {links}
          </div>
        )}
      </div>
    );
  }

  const percent = Math.round(((steps.length - left) / steps.length) * 100);
  const mobileOpen = steps.some((s) => s.key === "mobile" && !s.done);
  return (
    <div data-get-started="home" style={boxStyle(false)}>
      <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
        <span style={{ fontWeight: 600, flex: 1 }}>
          {t("开始使用", "Get started")} · {leftText}
        </span>
        {links}
      </div>
      <div style={{ height: 6, borderRadius: 3, background: "var(--panel)", margin: "10px 0 14px" }}>
        <div style={{ width: `${percent}%`, height: "100%", borderRadius: 3, background: "var(--brand)" }} />
      </div>
      <div style={{ display: "flex", gap: 16 }}>
        <div style={{ flex: 1, minWidth: 0 }}>{list}</div>
        {mobileOpen && !narrow && <DownloadQr />}
      </div>
    </div>
  );
}

function DownloadQr() {
  const [src, setSrc] = useState("");
  useEffect(() => {
    let live = true;
    import("qrcode")
      .then((QRCode) => QRCode.toDataURL(DOWNLOAD_URL, { width: 112, margin: 1 }))
      .then((url) => live && setSrc(url), () => undefined);
    return () => {
      live = false;
    };
  }, []);
  return (
    <figure style={{ margin: 0, textAlign: "center", flex: "none" }}>
      {src && <img src={src} width={112} height={112} alt={t("手机端下载二维码", "Mobile app download QR code")} />}
      <figcaption style={{ fontSize: 12, color: "var(--ink-3)" }}>{t("手机扫码下载", "Scan with your phone to download")}</figcaption>
    </figure>
  );
}

const boxStyle = (compact: boolean) =>
  ({ margin: compact ? "0 12px 8px" : 0, padding: compact ? "10px 12px" : 16, border: "1px solid var(--line)", borderRadius: 10, background: "var(--surface)" }) as const;
const linkBtn = { border: "none", background: "none", padding: 0, color: "var(--brand)", cursor: "pointer", font: "inherit", fontSize: 12, textDecoration: "none", flex: "none" } as const;
const mutedLink = { ...linkBtn, color: "var(--ink-3)" } as const;
const primaryLink = { ...linkBtn, fontSize: 13, fontWeight: 600 } as const;
