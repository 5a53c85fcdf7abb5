// "收进站点": saves a chat message's text, sender, time and link into a page of a site the user
// may write to. Mounted in a root of its own by openClipToSite.
import { useEffect, useMemo, useState } from "react";
import type { MatrixEvent } from "matrix-js-sdk";
import { displayContent } from "../core/messageOps";
import { openInOwnRoot } from "../shell/dialogs";
import { t } from "../shell/i18n";
import { Button, ErrorState, Modal, fieldStyle, useEscape, useMobileBack, errorText } from "../shell/ui";
import { clipToSite, listSites, roleRank, sitePath, sitesByRoom, sitesFetch, type SitePage, type SiteSummary } from "./SitesApi";
import { SiteIcon } from "./SiteIcon";
import "./work.css";

export const EXCERPT_CHARS = 140;
export const NOTE_MAX = 500;

/** Writer-or-above sites that are not archived, the room's linked ones first, then newest. */
export function clipCandidates(sites: SiteSummary[], linkedIds: ReadonlySet<string>): Array<SiteSummary & { linked: boolean }> {
  return sites
    .filter((s) => s.status !== "archived" && roleRank(s.role) >= 2)
    .map((s) => ({ ...s, linked: linkedIds.has(s.id) }))
    .sort((a, b) => Number(b.linked) - Number(a.linked) || (b.updated ?? 0) - (a.updated ?? 0));
}

/** The pages one may write to, and the one chosen first: one's own, else the landing page, else the first. */
export function clipPages(pages: SitePage[], landing: string | undefined): { choices: SitePage[]; initial: string } {
  const choices = pages.filter((p) => roleRank(p.role) >= 2);
  const initial = choices.find((p) => p.mine)?.path ?? choices.find((p) => p.path === landing)?.path ?? choices[0]?.path ?? "/";
  return { choices, initial };
}

function ClipDialog({ roomId, event, onClose, onDone }: { roomId: string; event: MatrixEvent; onClose: () => void; onDone: (text: string) => void }) {
  useEscape(onClose, true);
  useMobileBack(onClose);
  const body = String(displayContent(event).body ?? "").trim();
  const [sites, setSites] = useState<Array<SiteSummary & { linked: boolean }> | null>(null);
  const [listError, setListError] = useState<unknown>(null);
  const [slug, setSlug] = useState("");
  const [pages, setPages] = useState<{ slug: string; choices: SitePage[] } | null>(null);
  const [pagesError, setPagesError] = useState("");
  const [page, setPage] = useState("/");
  const [note, setNote] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");

  useEffect(() => {
    let live = true;
    Promise.all([listSites("all"), sitesByRoom(roomId).catch(() => ({ sites: [] as SiteSummary[] }))]).then(
      ([all, linked]) => {
        if (!live) return;
        const list = clipCandidates(all, new Set(linked.sites.map((s) => s.id)));
        setSites(list);
        setSlug(list[0]?.slug ?? "");
      },
      (e: unknown) => live && setListError(e),
    );
    return () => {
      live = false;
    };
  }, [roomId]);

  useEffect(() => {
    if (!slug) return;
    let live = true;
    setPages(null);
    setPagesError("");
    sitesFetch<{ pages?: SitePage[]; landing?: string }>(sitePath(slug) + "/pages").then(
      (r) => {
        if (!live) return;
        const { choices, initial } = clipPages(r.pages ?? [], r.landing);
        setPages({ slug, choices });
        setPage(initial);
      },
      (e: unknown) => live && setPagesError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [slug]);

  const site = useMemo(() => sites?.find((s) => s.slug === slug), [sites, slug]);
  const ready = !!site && !!pages && pages.slug === slug && pages.choices.length > 0;

  const save = async () => {
    if (!ready || saving) return;
    setSaving(true);
    setError("");
    try {
      const trimmed = note.trim();
      const reply = await clipToSite(slug, { room_id: roomId, event_id: event.getId() ?? "", page, ...(trimmed ? { note: trimmed } : {}) });
      const named = pages.choices.find((p) => p.path === (reply.page ?? page));
      onClose();
      onDone(t("已收进站点「{site}」的「{page}」", "Saved to “{page}” in the site “{site}”", { site: site.name || site.slug, page: named?.title ?? reply.page ?? page }));
    } catch (e) {
      setError(errorText(e));
      setSaving(false);
    }
  };

  const label = { display: "block", fontSize: 13, color: "var(--ink-3)", margin: "12px 0 4px" } as const;
  return (
    <Modal
      title={t("收进站点", "Save to a site")}
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose} disabled={saving}>
            {t("取消", "Cancel")}
          </Button>
          <Button kind="primary" onClick={() => void save()} disabled={!ready || saving}>
            {saving ? t("收进中…", "Saving…") : t("收进", "Save")}
          </Button>
        </>
      }
    >
      <p style={{ margin: 0, fontSize: 13, color: "var(--ink-3)" }}>
        {t("把这条消息的文字、发送人、时间和原消息链接存进站点里的那一页（附件不复制）。能看那一页的人都能看到。", "Saves this message’s text, sender, time and a link to the original into that page of the site (attachments aren’t copied). Anyone who can see the page can see it.")}
      </p>
      <blockquote className="clip-dialog-quote">
        {body ? body.slice(0, EXCERPT_CHARS) : t("（这条消息没有文字）", "(This message has no text)")}
      </blockquote>
      {listError ? (
        <ErrorState error={listError as { message?: string }} />
      ) : !sites ? (
        <p>{t("加载中…", "Loading…")}</p>
      ) : sites.length === 0 ? (
        <p>{t("你还没有能写入的站点。可以让你的 AI 建一个这件事的站点。", "You don’t have a site you can write to yet. Ask your AI to build one for this work.")}</p>
      ) : (
        <>
          <label style={label}>{t("站点", "Site")}</label>
          <div style={{ display: "flex", gap: 8, alignItems: "center" }}>
            {site && <SiteIcon site={site} size={24} />}
            <select aria-label={t("站点", "Site")} value={slug} onChange={(e) => setSlug(e.target.value)} style={{ ...fieldStyle, flex: 1 }}>
              {sites.map((s) => (
                <option key={s.slug} value={s.slug}>
                  {(s.icon ? s.icon + " " : "") + (s.name || s.slug) + (s.linked ? t("（这个群的站点）", " (this group’s site)") : "")}
                </option>
              ))}
            </select>
          </div>
          <label style={label}>{t("页面", "Page")}</label>
          <select aria-label={t("页面", "Page")} value={page} disabled={!ready} onChange={(e) => setPage(e.target.value)} style={{ ...fieldStyle, width: "100%" }}>
            {(pages?.slug === slug ? pages.choices : []).map((p) => (
              <option key={p.path} value={p.path}>
                {p.title + (p.path !== "/" ? "（" + p.path + "）" : "") + (p.mine ? " · " + t("我负责", "I own") : "")}
              </option>
            ))}
          </select>
          {pagesError && <p style={{ color: "var(--danger)", fontSize: 13 }}>{pagesError}</p>}
          <label style={label}>{t("备注（可选）", "Note (optional)")}</label>
          <textarea aria-label={t("备注（可选）", "Note (optional)")} value={note} maxLength={NOTE_MAX} onChange={(e) => setNote(e.target.value.slice(0, NOTE_MAX))} rows={3} className="clip-dialog-field" style={{ ...fieldStyle, boxSizing: "border-box" }} />
        </>
      )}
      {error && <p role="alert" style={{ color: "var(--danger)", fontSize: 13 }}>{error}</p>}
    </Modal>
  );
}

export function openClipToSite(roomId: string, event: MatrixEvent, done?: (text: string) => void): void {
  openInOwnRoot((close) => <ClipDialog roomId={roomId} event={event} onClose={close} onDone={(text) => done?.(text)} />);
}
