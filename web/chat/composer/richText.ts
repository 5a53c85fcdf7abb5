// Message text as DOM nodes: links in plain text are made element by element after the address
// is checked, and sanitised HTML gets its mention chips, images and copy buttons.
import { permalinkUser, safeLink, sanitizeFragment } from "../../core/sanitize";
import { t } from "../../shell/i18n";

const URL_RUN = /https?:\/\/[^\s<]+/g;

function link(doc: Document, href: string, text: string): HTMLAnchorElement {
  const a = doc.createElement("a");
  a.href = href;
  a.target = "_blank";
  a.rel = "noopener noreferrer";
  a.textContent = text;
  return a;
}

export function plainTextFragment(text: string, doc: Document = document): DocumentFragment {
  const out = doc.createDocumentFragment();
  let last = 0;
  for (const m of text.matchAll(URL_RUN)) {
    const at = m.index ?? 0;
    if (at > last) out.append(doc.createTextNode(text.slice(last, at)));
    const href = safeLink(m[0]);
    out.append(href ? link(doc, href, m[0]) : doc.createTextNode(m[0]));
    last = at + m[0].length;
  }
  if (last < text.length) out.append(doc.createTextNode(text.slice(last)));
  return out;
}

export interface HtmlHooks {
  me: string;
  nameOf: (userId: string) => string;
  resolveImage: (img: HTMLImageElement, mxc: string) => void;
  copied: (text: string) => void;
}

export function htmlFragment(html: string, hooks: HtmlHooks): DocumentFragment {
  const frag = sanitizeFragment(html);
  const doc = frag.ownerDocument ?? document;
  for (const a of Array.from(frag.querySelectorAll("a"))) {
    const userId = permalinkUser(a.getAttribute("href") ?? "");
    if (!userId) continue;
    const chip = doc.createElement("span");
    chip.className = userId === hooks.me ? "mention-chip mention-me" : "mention-chip";
    chip.title = userId;
    chip.textContent = "@" + (hooks.nameOf(userId) || userId);
    a.replaceWith(chip);
  }
  for (const img of Array.from(frag.querySelectorAll("img"))) {
    img.loading = "lazy";
    img.style.maxHeight = "320px";
    img.style.maxWidth = "100%";
    const mxc = img.getAttribute("data-mxc");
    if (mxc) hooks.resolveImage(img, mxc);
  }
  for (const pre of Array.from(frag.querySelectorAll("pre"))) {
    const box = doc.createElement("div");
    box.className = "code-box";
    const button = doc.createElement("button");
    button.type = "button";
    button.className = "code-copy";
    button.textContent = t("复制", "Copy");
    button.addEventListener("click", (e) => {
      e.stopPropagation();
      hooks.copied(pre.textContent ?? "");
    });
    pre.replaceWith(box);
    box.append(button, pre);
  }
  return frag;
}
