// "新建站点": a blank site or one from a template (built-in or a colleague's company template),
// with the prompt to hand to one's AI.
import { useEffect, useState } from "react";
import { myId } from "../core/sessions";
import { t } from "../shell/i18n";
import { Button, Modal, errorText, fieldStyle, toast, useIsMobile } from "../shell/ui";
import { blankSiteFor, emitWorkChanged, sitePrompt, sitesFetch, type SiteTemplate } from "./SitesApi";
import { useWorkQuery } from "./WorkApi";
import "./work.css";

export function PromptBox({ text }: { text: string }) {
  return (
    <div style={{ marginTop: 14, padding: 12, borderRadius: 10, background: "var(--brand-soft)" }}>
      <div style={{ fontWeight: 600 }}>{t("✦ 推荐：直接让你的 AI 来做", "✦ Recommended: let your AI do it")}</div>
      <div style={{ fontSize: 13, color: "var(--ink-3)", margin: "4px 0 8px" }}>
        {t("把下面这段发给 Claude / ChatGPT / Kimi 等（已授权「站点」），补上需求：", "Send this to Claude / ChatGPT / Kimi or others (with Sites authorized) and add your requirements:")}
      </div>
      <div style={{ display: "flex", gap: 8, alignItems: "flex-start" }}>
        <div data-prompt="" style={{ flex: 1, userSelect: "text", whiteSpace: "pre-wrap", fontSize: 13, padding: 8, borderRadius: 6, background: "var(--surface)" }}>
          {text}
        </div>
        <Button size="sm" onClick={() => { navigator.clipboard.writeText(text).then(() => toast(t("已复制", "Copied")), () => toast(t("复制失败", "Copy failed"), "err")); }}>
          {t("复制", "Copy")}
        </Button>
      </div>
    </div>
  );
}

/** The POST body: a template site gets the trimmed name, a blank one the name exactly as typed. */
export function creationBody(template: SiteTemplate | null, typed: string, description: string, folder?: string): Record<string, unknown> {
  const desc = description.trim();
  const extra = { ...(desc ? { description: desc } : {}), ...(folder ? { folder } : {}), publish: true };
  if (template) return { template: template.id, name: typed.trim() || template.name, ...extra };
  return { name: typed, ...extra, files: [{ path: "index.html", content: blankSiteFor(typed) }] };
}

function templateLine(tpl: SiteTemplate): string {
  const list = (items: string[] | undefined) => (items && items.length ? items.join(t("、", ", ")) : "");
  return (
    (tpl.desc ?? "") +
    t("。页面：", ". Pages: ") +
    [t("主页", "Home"), ...(tpl.pages ?? [])].join(t("、", ", ")) +
    t("；数据表：", "; tables: ") +
    (list(tpl.collections) || t("无", "none")) +
    t("。建好后可以让 AI 按公司情况改。", ". Afterwards, AI can adapt it to your company.")
  );
}

export function CreateSiteDialog({ onClose, go, folder }: { onClose: () => void; go: (path: string) => void; folder?: string }) {
  const mobile = useIsMobile();
  const templates = useWorkQuery(() => sitesFetch<{ templates?: SiteTemplate[] }>("/templates").then((r) => r.templates ?? []), []);
  const [chosen, setChosen] = useState<SiteTemplate | null>(null);
  const [name, setName] = useState("");
  const [description, setDescription] = useState("");
  const [busy, setBusy] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  useEffect(() => setConfirmDelete(false), [chosen]);
  const effective = name.trim() || chosen?.name || "";
  const list = templates.data ?? [];
  const builtIn = list.filter((x) => x.kind !== "org");
  const company = list.filter((x) => x.kind === "org");

  const create = async () => {
    if (!effective || busy) return;
    setBusy(true);
    try {
      const r = await sitesFetch<{ site?: { slug?: string } }>("/", { method: "POST", body: creationBody(chosen, name, description, folder) });
      emitWorkChanged();
      const slug = r.site?.slug ?? "";
      onClose();
      go(chosen ? `work/sites/${slug}` : `work/sites/${slug}/settings`);
    } catch (e) {
      toast(errorText(e), "err");
      setBusy(false);
    }
  };

  const removeTemplate = async (tpl: SiteTemplate) => {
    try {
      await sitesFetch("/templates/" + encodeURIComponent(tpl.id), { method: "DELETE" });
      setChosen(null);
      templates.reload();
      toast(t("已删除", "Deleted"));
    } catch (e) {
      toast(errorText(e), "err");
    }
  };

  const tile = (key: string, icon: string, title: string, sub: string, selected: boolean, pick: () => void, tip?: string) => (
    <button key={key} type="button" title={tip} aria-pressed={selected} onClick={pick} className="create-site-dialog-button">
      <div style={{ fontSize: 22 }}>{icon}</div>
      <div style={{ fontWeight: 600 }}>{title}</div>
      <div style={{ fontSize: 12, color: "var(--ink-3)" }}>{sub}</div>
    </button>
  );
  const grid = { display: "grid", gridTemplateColumns: mobile ? "1fr 1fr" : "1fr 1fr 1fr", gap: 8 } as const;
  const label = { display: "block", fontSize: 13, color: "var(--ink-3)", margin: "12px 0 4px" } as const;

  return (
    <Modal
      title={t("新建站点", "New site")}
      onClose={onClose}
      width={640}
      footer={
        <Button kind="primary" busy={busy} disabled={!effective} onClick={() => void create()}>
          {chosen ? t("用「{name}」模板建", "Create from “{name}”", { name: chosen.name }) : t("建一个空白站点", "Create a blank site")}
        </Button>
      }
    >
      <div style={{ fontWeight: 600, marginBottom: 8 }}>{t("从模板开始", "Start from a template")}</div>
      <div style={grid}>
        {tile("blank", "🧩", t("空白站点", "Blank site"), t("自己写，或让 AI 按需求写", "Write it yourself, or have AI write it from your needs"), !chosen, () => setChosen(null))}
        {builtIn.map((x) => tile(x.id, x.icon ?? "🧩", x.name, x.dept ?? "", chosen?.id === x.id, () => setChosen(x), x.desc))}
      </div>
      {company.length > 0 && (
        <>
          <div style={{ fontWeight: 600, margin: "14px 0 2px" }}>{t("公司模板", "Company templates")}</div>
          <div style={{ fontSize: 12, color: "var(--ink-3)", marginBottom: 8 }}>{t("同事把好用的站点存成的模板", "Templates colleagues saved from useful sites")}</div>
          <div style={grid}>{company.map((x) => tile(x.id, x.icon ?? "🧩", x.name, [x.dept, x.created_by_name].filter(Boolean).join(" · "), chosen?.id === x.id, () => setChosen(x), x.desc))}</div>
        </>
      )}
      {chosen && (
        <div style={{ marginTop: 10, fontSize: 13, color: "var(--ink-3)" }}>
          {templateLine(chosen)}
          {chosen.kind === "org" && chosen.created_by === myId() && (
            <div style={{ marginTop: 6 }}>
              {confirmDelete ? (
                <>
                  <div>{t("删除公司模板「{name}」？已经用它建好的站点不受影响。", "Delete the company template “{name}”? Sites already built from it aren’t affected.", { name: chosen.name })}</div>
                  <Button size="sm" kind="danger" onClick={() => void removeTemplate(chosen)}>
                    {t("删除", "Delete")}
                  </Button>{" "}
                  <Button size="sm" onClick={() => setConfirmDelete(false)}>
                    {t("取消", "Cancel")}
                  </Button>
                </>
              ) : (
                <Button size="sm" kind="danger" onClick={() => setConfirmDelete(true)}>
                  {t("删除这个模板", "Delete this template")}
                </Button>
              )}
            </div>
          )}
        </div>
      )}
      <label style={label} htmlFor="site-name">
        {t("名称", "Name")}
      </label>
      <input id="site-name" autoFocus={!mobile} value={name} onChange={(e) => setName(e.target.value)} placeholder={chosen?.name ?? t("例如：报销登记", "e.g. Expense log")} style={{ ...fieldStyle, width: "100%", boxSizing: "border-box" }} />
      <label style={label} htmlFor="site-desc">
        {t("一句话说明（可选）", "One-line description (optional)")}
      </label>
      <input id="site-desc" value={description} onChange={(e) => setDescription(e.target.value)} style={{ ...fieldStyle, width: "100%", boxSizing: "border-box" }} />
      <PromptBox text={sitePrompt(effective || t("某某登记", "XX register"))} />
    </Modal>
  );
}
