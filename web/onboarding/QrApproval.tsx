// The signed-in side of QR sign-in, in the mobile shell only: scan, pick the account, confirm.
import { useEffect, useRef, useState } from "react";
import { BRAND, type SessionRecord, currentSession } from "../core/index";
import { t, tx } from "../shell/i18n";
import { Modal } from "../shell/ui";
import { FormButton, FormSpinner } from "./FormAtoms";
import { type ParsedQr, type ScanReply, parseQrUrl, qrCancel, qrConfirm, qrScan, sessionForDirectQr, sessionsForCloudQr } from "./QrLoginApi";
import { ScanError, barcodeScanner, scanQr } from "./scanner";
import "./onboarding.css";

type View =
  | { v: "closed" }
  | { v: "notice"; title: string; text: string }
  | { v: "pick"; qr: ParsedQr; accounts: SessionRecord[] }
  | { v: "checking"; qr: ParsedQr; account: SessionRecord }
  | { v: "confirm"; qr: ParsedQr; account: SessionRecord; scan: ScanReply; until: number }
  | { v: "busy"; qr: ParsedQr; account: SessionRecord; scan: ScanReply; until: number }
  | { v: "done" };

const errMessage = (err: unknown) => (err instanceof Error && err.message) || t("网络不通，请稍后再试", "No connection. Try again later");

export default function QrApproval() {
  const [view, setView] = useState<View>({ v: "closed" });
  const [flash, setFlash] = useState("");
  if (!barcodeScanner()) return null;

  const scan = async () => {
    let text: string | null;
    try {
      text = await scanQr(t("将电脑上的二维码放入框内", "Fit the QR code on your computer inside the frame"));
    } catch (err) {
      setFlash(err instanceof ScanError && err.kind === "permission" ? t("没有相机权限，请在系统设置里允许使用相机", "No camera permission. Allow camera access in system settings") : t("打开相机失败", "Couldn’t open the camera"));
      setTimeout(() => setFlash(""), 3000);
      return;
    }
    if (text === null) return;
    const qr = parseQrUrl(text);
    if (!qr) return setView({ v: "notice", title: t("无法识别", "Not recognized"), text: t("这不是{brand}的登录二维码。", "This isn’t a {brand} sign-in QR code.", { brand: BRAND }) });
    const accounts = qr.kind === "cloud" ? sessionsForCloudQr(qr) : [sessionForDirectQr(qr)].filter((a): a is SessionRecord => !!a);
    if (!accounts.length) {
      const host = qr.host;
      return setView({
        v: "notice",
        title: t("不能用这个账号登录", "Can’t sign in with this account"),
        text: qr.kind === "cloud"
          ? t("这是「{host}」上的登录二维码，你在这台手机上还没有登录该平台上的任何企业空间。请先在手机上登录，再扫码。", "This QR code is for “{host}”, and you aren’t signed in to any workspace there on this phone. Sign in on your phone first, then scan.", { host })
          : t("这是「{host}」的登录二维码，你在这台手机上没有登录该组织的账号。请先在手机上登录该组织，再扫码。", "This QR code is for “{host}”, and you aren’t signed in to that organization on this phone. Sign in to it on your phone first, then scan.", { host }),
      });
    }
    if (accounts.length > 1) return setView({ v: "pick", qr, accounts });
    void check(qr, accounts[0]!);
  };

  const check = async (qr: ParsedQr, account: SessionRecord) => {
    setView({ v: "checking", qr, account });
    try {
      const r = await qrScan(account, qr.id, qr.kind === "cloud");
      setView({ v: "confirm", qr, account, scan: r, until: Date.now() + Math.floor(r.expires_in / 1000) * 1000 });
    } catch (err) {
      const code = (err as { code?: string }).code;
      setView({ v: "notice", title: code === "DOVRASK_QR_EXPIRED" ? t("二维码已失效", "QR code is no longer valid") : t("无法登录", "Can’t sign in"), text: errMessage(err) });
    }
  };

  const close = () => {
    if (view.v === "checking" || view.v === "confirm" || view.v === "busy") void qrCancel(view.account, view.qr.id, view.qr.kind === "cloud");
    setView({ v: "closed" });
  };

  return (
    <>
      <button type="button" data-qr-scan onClick={() => void scan()} className="qr-approval-qr-scan">
        {t("扫一扫", "Scan")}
      </button>
      {flash && <div role="alert" className="qr-approval-alert">{flash}</div>}
      {view.v !== "closed" && (
        <Modal title={t("扫码登录确认", "Confirm QR sign-in")} onClose={close}>
          <Body view={view} setView={setView} check={check} close={close} />
        </Modal>
      )}
    </>
  );
}

function Body({ view, setView, check, close }: { view: View; setView: (v: View) => void; check: (qr: ParsedQr, a: SessionRecord) => Promise<void>; close: () => void }) {
  if (view.v === "notice") {
    return (
      <div data-qr-approval="notice">
        <h3>{view.title}</h3>
        <p>{view.text}</p>
        <FormButton onClick={() => setView({ v: "closed" })}>{t("知道了", "Got it")}</FormButton>
      </div>
    );
  }
  if (view.v === "pick") {
    return (
      <div>
        <h3>{t("登录哪个企业空间？", "Which workspace?")}</h3>
        <p>{t("你在手机上登录了多个企业空间，选一个让电脑登录", "You’re signed in to several workspaces on your phone. Pick one for your computer")}</p>
        {view.accounts.map((a) => (
          <div key={a.userId} style={{ display: "flex", alignItems: "center", gap: 8, padding: "6px 0" }}>
            <span style={{ flex: 1 }}>
              <b>{a.org?.name}</b> <span style={{ color: "var(--ink-3)", fontSize: 12 }}>{a.userId}</span>
            </span>
            <FormButton onClick={() => void check(view.qr, a)}>{t("选择", "Select")}</FormButton>
          </div>
        ))}
      </div>
    );
  }
  if (view.v === "checking") return <div><FormSpinner /> {t("正在读取…", "Loading…")}</div>;
  if (view.v === "done") return <Done onClose={() => setView({ v: "closed" })} />;
  if (view.v === "confirm" || view.v === "busy") return <Confirm view={view} setView={setView} close={close} />;
  return null;
}

function Done({ onClose }: { onClose: () => void }) {
  useEffect(() => {
    const id = setTimeout(onClose, 1200);
    return () => clearTimeout(id);
  }, [onClose]);
  return (
    <div data-qr-approval="done">
      <h3>{t("已登录", "Signed in")}</h3>
      <p>{t("电脑端已进入{brand}", "Your computer is now signed in to {brand}", { brand: BRAND })}</p>
    </div>
  );
}

function Confirm({ view, setView, close }: { view: Extract<View, { v: "confirm" | "busy" }>; setView: (v: View) => void; close: () => void }) {
  const [now, setNow] = useState(Date.now());
  const failed = useRef(false);
  useEffect(() => {
    const id = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(id);
  }, []);
  const left = Math.round((view.until - now) / 1000);
  useEffect(() => {
    if (left <= 1 && view.v === "confirm" && !failed.current) {
      failed.current = true;
      setView({ v: "notice", title: t("二维码已失效", "QR code is no longer valid"), text: t("等待太久，请在电脑上刷新二维码后重新扫码。", "Took too long. Refresh the QR code on your computer and scan again.") });
    }
  }, [left, view.v, setView]);

  const { device, user } = view.scan;
  const current = currentSession();
  const other = !current || current.userId !== view.account.userId;
  const kindText = device.kind === "desktop" ? t("桌面端｜小写", "desktop") : t("网页版｜小写", "web");
  const name = (device.os && device.os !== "未知系统" ? device.os + " " : "") + kindText;
  const unknown = t("未知", "Unknown");
  const created = device.created ? new Date(device.created) : null;
  const rows: Array<[string, string]> = [
    [t("账号", "Username"), (user.displayname ?? "") + (other || view.account.org ? " · " + (view.account.org?.name ?? "") : "")],
    [t("设备", "Device"), device.name || unknown],
    ...(device.kind === "web" ? ([[t("浏览器", "Browser"), [device.browser, device.os].filter(Boolean).join(" · ") || unknown]] as Array<[string, string]>) : []),
    [t("IP 地址", "IP address"), device.ip || unknown],
    [t("位置", "Location"), device.location || unknown],
    [t("时间", "Time"), created && !isNaN(created.getTime()) ? created.toTimeString().slice(0, 5) : unknown],
  ];
  const confirm = async () => {
    setView({ ...view, v: "busy" });
    try {
      await qrConfirm(view.account, view.qr.id, view.qr.kind === "cloud");
      setView({ v: "done" });
    } catch (err) {
      setView({ v: "notice", title: t("登录失败", "Sign-in failed"), text: errMessage(err) });
    }
  };
  return (
    <div data-qr-approval="confirm">
      <div style={{ fontSize: 12, color: "var(--ink-3)" }}>{t("{n} 秒内有效", "Valid for {n}s", { n: Math.max(0, left) })}</div>
      <h3>{t("登录 {device}？", "Sign in on {device}?", { device: name })}</h3>
      <p>{t("请确认是你本人正在电脑上登录", "Confirm it’s you signing in on the computer")}</p>
      {device.same_network === false && (
        <p role="alert" style={{ color: "var(--danger)" }}>
          {t("这台电脑和你的手机不在同一网络。如果不是你本人在操作（例如有人发来二维码让你扫），请点「取消登录」。", "This computer isn’t on the same network as your phone. If it isn’t you (for example, someone sent you this QR code), tap Cancel sign-in.")}
        </p>
      )}
      <dl style={{ display: "grid", gridTemplateColumns: "auto 1fr", gap: "4px 12px", fontSize: 13 }}>
        {rows.map(([k, v]) => (
          <div key={k} style={{ display: "contents" }}>
            <dt style={{ color: "var(--ink-3)" }}>{k}</dt>
            <dd style={{ margin: 0 }}>{v}</dd>
          </div>
        ))}
      </dl>
      {other && view.account.org && <p style={{ fontSize: 13 }}>{tx("将用你在「{org}」的账号登录电脑（不是当前打开的企业空间）。", "Your computer will sign in with your “{org}” account (not the workspace open now).", { org: <b key="o">{view.account.org.name}</b> })}</p>}
      <p className="hint-text">{t("确认后，这台电脑会出现在「我 → 登录设备」里，可随时远程退出。不要扫描别人发给你的二维码。", "Once confirmed, this computer appears in Me → Devices, where you can sign it out anytime. Never scan QR codes others send you.")}</p>
      <div style={{ display: "flex", gap: 8 }}>
        <FormButton busy={view.v === "busy"} onClick={() => void confirm()}>{view.v === "busy" ? t("正在登录…", "Signing in…") : t("确认登录", "Confirm sign-in")}</FormButton>
        <FormButton kind="ghost" onClick={close}>{t("取消登录", "Cancel sign-in")}</FormButton>
      </div>
    </div>
  );
}
