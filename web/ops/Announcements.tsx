// Platform announcements: write, count the recipients, confirm, and the send history.
import { useCallback, useEffect, useState } from "react";
import { t } from "../shell/i18n";
import { Button, ErrorState, LoadingBlock, Modal, Tag, fieldStyle, toast } from "../shell/ui";
import { OpsApi, type Json, type OperatorIdentity } from "./OpsApi";
import { card, h1, h2, note, pageStyle, time, useBusy } from "./format";
import "./ops.css";

const POLL_MS = 3000;

/** Company addresses typed with spaces, commas (either width) or 、 between them, lower-cased. */
export const splitOrgs = (text: string): string[] => text.split(/[\s,，、]+/).map((s) => s.trim().toLowerCase()).filter(Boolean);

export const announcementText = (brand: string, title: string, body: string) => `【${brand} 平台公告】${title}\n\n${body}`;

function StatusTag({ a }: { a: Json }) {
  const sent = Number(a.sent) || 0;
  const failed = Number(a.failed) || 0;
  if (a.status === "sending") return <Tag tone="blue">{t("发送中", "Sending")} {sent + failed}/{String(a.targets ?? 0)}</Tag>;
  if (a.status === "failed") return <Tag tone="red">{t("出错", "Error")}</Tag>;
  if (failed > 0) return <Tag tone="amber">{t("完成 · {n} 人失败", "Done · {n} failed", { n: failed })}</Tag>;
  return <Tag tone="green">{t("已送达 {n} 人", "Delivered to {n}", { n: sent })}</Tag>;
}

export function AnnouncementsPage({ me }: { me: OperatorIdentity }) {
  const [title, setTitle] = useState("");
  const [body, setBody] = useState("");
  const [audience, setAudience] = useState<"admins" | "all">("admins");
  const [orgText, setOrgText] = useState("");
  const [preview, setPreview] = useState<{ orgs: number; recipients: number } | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [busy, run] = useBusy();
  const [history, setHistory] = useState<Json[] | null>(null);
  const [error, setError] = useState<unknown>(null);
  const orgs = splitOrgs(orgText);
  const orgKey = orgs.join(",");

  useEffect(() => {
    let live = true;
    setPreview(null);
    const timer = setTimeout(() => {
      OpsApi.announcePreview(audience, orgKey ? orgKey.split(",") : []).then(
        (r) => live && setPreview(r),
        () => live && setPreview(null),
      );
    }, 300);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [audience, orgKey]);

  const loadHistory = useCallback(async () => {
    try {
      setHistory((await OpsApi.announcements()).announcements);
      setError(null);
    } catch (err) {
      setError(err);
    }
  }, []);
  useEffect(() => void loadHistory(), [loadHistory]);
  const sending = !!history?.some((a) => a.status === "sending");
  useEffect(() => {
    if (!sending) return;
    const timer = setTimeout(() => void loadHistory(), POLL_MS);
    return () => clearTimeout(timer);
  }, [sending, history, loadHistory]);

  const send = () =>
    run(async () => {
      const r = await OpsApi.action<{ orgs: number; recipients: number }>("announce", { title, body, audience, ...(orgs.length ? { orgs } : {}) });
      toast(t("开始发送：{a} 家企业、{b} 人", "Sending to {a} companies, {b} people", { a: r.orgs, b: r.recipients }));
      setTitle("");
      setBody("");
      setOrgText("");
      setConfirming(false);
      await loadHistory();
    });
  const ready = !!title.trim() && !!body.trim() && (preview?.recipients ?? 0) > 0;
  return (
    <div data-ops-page="announce" style={pageStyle}>
      <h1 style={h1}>{t("平台公告", "Platform announcements")}</h1>
      <p style={note}>{t("经各企业的「平台公告」机器人私聊发出（只读会话，对方不能回复）。适合维护通知、新功能、政策变化；不要发营销广告。默认不发给标了 test / internal 的企业，点名企业时照发。", "Sent as a direct message from each company’s Platform announcements bot (read-only chat; recipients can’t reply). Good for maintenance notices, new features and policy changes; no marketing. Companies tagged test / internal are skipped by default, but are included when named.")}</p>
      {me.perms.includes("announce") && (
        <section style={{ ...card, display: "flex", flexDirection: "column", gap: 8 }}>
          <h2 style={{ ...h2, marginTop: 0 }}>{t("写公告", "Write announcement")}</h2>
          <label>
            <div>{t("标题", "Title")}</div>
            <input aria-label={t("标题", "Title")} maxLength={80} placeholder={t("例如：10 月 26 日凌晨 2:00–2:30 服务器维护", "e.g. Server maintenance Oct 26, 2:00–2:30 AM")} value={title} onChange={(e) => setTitle(e.target.value)} style={{ ...fieldStyle, width: "100%" }} />
          </label>
          <label>
            <div>{t("正文", "Body")}</div>
            <textarea aria-label={t("正文", "Body")} maxLength={4000} rows={5} placeholder={t("说清楚：什么事、影响谁、需要对方做什么", "Say what’s happening, who it affects and what they need to do")} value={body} onChange={(e) => setBody(e.target.value)} style={{ ...fieldStyle, width: "100%", height: "auto" }} />
          </label>
          <div role="radiogroup" aria-label={t("发给", "Send to")} style={{ display: "flex", gap: 12 }}>
            <span>{t("发给", "Send to")}</span>
            <label><input type="radio" checked={audience === "admins"} onChange={() => setAudience("admins")} /> {t("各企业的创建者和管理员", "Each company’s owner and admins")}</label>
            <label><input type="radio" checked={audience === "all"} onChange={() => setAudience("all")} /> {t("各企业全体成员", "Everyone in each company")}</label>
          </div>
          <label>
            <div>{t("只发这些企业（选填）", "Only these companies (optional)")}</div>
            <input aria-label={t("只发这些企业（选填）", "Only these companies (optional)")} placeholder="acme, beta" value={orgText} onChange={(e) => setOrgText(e.target.value)} style={{ ...fieldStyle, width: "100%" }} />
            <div style={note}>{t("企业地址，空格或逗号分隔；不填 = 所有正常运营的企业", "Company addresses, separated by spaces or commas; empty = all active companies")}</div>
          </label>
          <div style={{ display: "flex", gap: 12, alignItems: "center" }}>
            <span data-recipients style={{ fontSize: 13, color: "var(--ink-2)", flex: 1 }}>
              {preview ? t("将发给 {a} 家企业、{b} 人", "Will send to {a} companies, {b} people", { a: preview.orgs, b: preview.recipients }) : t("计算收件人…", "Counting recipients…")}
            </span>
            <Button kind="primary" disabled={!ready} onClick={() => setConfirming(true)}>{t("发送…", "Send…")}</Button>
          </div>
        </section>
      )}
      <h2 style={h2}>{t("发送记录", "Send history")}</h2>
      {error ? <ErrorState error={error as { status?: number }} onRetry={() => void loadHistory()} /> : !history ? <LoadingBlock /> : history.length === 0 ? <p style={note}>{t("还没发过公告", "No announcements yet")}</p> : (
        <div style={{ display: "flex", flexDirection: "column", gap: 8 }}>
          {history.map((a) => {
            const named = Array.isArray(a.orgs) && a.orgs.length > 0;
            const who = `${named ? t("企业 {orgs} 的", "companies {orgs}: ", { orgs: (a.orgs as string[]).join(t("、", ", ")) }) : t("所有企业的", "all companies: ")}${a.audience === "all" ? t("全体成员", "everyone") : t("管理员", "admins")}`;
            const errors = Array.isArray(a.errors) ? (a.errors as string[]) : [];
            return (
              <div key={String(a.id)} data-announcement={String(a.id)} style={card}>
                <div style={{ display: "flex", gap: 8, alignItems: "center" }}>
                  <strong style={{ flex: 1 }}>{String(a.title)}</strong>
                  <StatusTag a={a} />
                </div>
                <div style={{ fontSize: 12, color: "var(--ink-3)" }}>{time(a.created_at)} · {String(a.created_by || "—")} · {t("发给{who}", "To {who}", { who })}</div>
                <div className="announcements-page-body">{String(a.body)}</div>
                {errors.length > 0 && (
                  <details>
                    <summary>{t("失败明细", "Failure details")}</summary>
                    {errors.map((e, i) => <div key={i} style={{ fontSize: 12 }}>{e}</div>)}
                  </details>
                )}
              </div>
            );
          })}
        </div>
      )}
      {confirming && preview && (
        <Modal
          title={t("确认发送公告", "Confirm announcement")}
          onClose={() => setConfirming(false)}
          footer={
            <>
              <Button onClick={() => setConfirming(false)}>{t("取消", "Cancel")}</Button>
              <Button kind="primary" busy={busy} onClick={() => void send()}>{t("发给 {n} 人", "Send to {n}", { n: preview.recipients })}</Button>
            </>
          }
        >
          <p style={{ marginTop: 0 }}>{t("发出后不能撤回。对方会在「平台公告」会话里收到：", "Can’t be recalled once sent. Recipients get it in their Platform announcements chat:")}</p>
          <pre data-announcement-preview className="announcement-preview">{announcementText(me.brand || "Qevo", title, body)}</pre>
          <p>{t("{a} 家企业 · {b} 人", "{a} companies · {b} people", { a: preview.orgs, b: preview.recipients })}</p>
        </Modal>
      )}
    </div>
  );
}
