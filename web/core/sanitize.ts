import createDOMPurify, { type Config } from "dompurify";
import { t } from "../shell/i18n";

const ALLOWED_TAGS = [
  "del", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "p", "a", "ul", "ol", "sup", "sub", "li",
  "b", "i", "u", "strong", "em", "s", "code", "hr", "br", "div", "table", "thead", "tbody", "tr",
  "th", "td", "caption", "pre", "span", "img", "details", "summary", "font",
];

// Which tags each attribute may stand on; anything else is dropped. A map, so that an attribute
// named after an object property ("constructor", "__proto__") is just another unknown name.
const ATTR_TAGS: ReadonlyMap<string, readonly string[]> = new Map([
  ["href", ["a"]],
  ["target", ["a"]],
  ["rel", ["a"]],
  ["src", ["img"]],
  ["alt", ["img"]],
  ["title", ["img", "span", "abbr"]],
  ["width", ["img"]],
  ["height", ["img"]],
  ["start", ["ol"]],
  ["class", ["code"]],
  ["data-mx-spoiler", ["span"]],
]);

const REMOVED_WITH_CONTENT = [
  "script", "style", "template", "noscript", "iframe", "object", "embed", "svg", "math", "title",
  "textarea", "select", "option", "mx-reply",
];

export const SAFE_MEDIA_TYPES: readonly string[] = [
  "image/png", "image/jpeg", "image/gif", "image/webp", "image/avif", "image/bmp",
  "video/mp4", "video/webm", "video/ogg", "video/quicktime",
  "audio/mpeg", "audio/mp4", "audio/aac", "audio/ogg", "audio/webm", "audio/wav", "audio/x-wav",
  "audio/flac", "audio/x-m4a",
];

export const MXC_PATTERN = /^mxc:\/\/[A-Za-z0-9.\-:[\]]+\/[A-Za-z0-9_-]+$/;
const INLINE_IMAGE = /^data:image\/(png|jpeg|gif|webp);base64,[A-Za-z0-9+/=\s]*$/i;
const PERMALINK_USER = /^https:\/\/matrix\.to\/#\/(@[^/?#]*)/;
const USER_ID = /^@[^\s:]+:[A-Za-z0-9.\-:[\]]+$/;
const LANGUAGE_CLASS = /^language-[A-Za-z0-9_+-]{1,32}$/;
const FOUR_DIGITS = /^\d{1,4}$/;
const SIX_DIGITS = /^\d{1,6}$/;

const CONFIG: Config = {
  ALLOWED_TAGS,
  ALLOWED_ATTR: [...ATTR_TAGS.keys()],
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
  FORBID_CONTENTS: REMOVED_WITH_CONTENT,
  KEEP_CONTENT: true,
};

type Purifier = ReturnType<typeof createDOMPurify>;
let purifier: Purifier | null = null;
const imageSources = new WeakMap<Node, string>();

// A private instance, so hooks that other code adds to the shared one never weaken this policy.
function getPurifier(): Purifier {
  if (purifier) return purifier;
  const p = createDOMPurify(window);
  // Set once: a config passed on every call is parsed again on every call.
  p.setConfig({ ...CONFIG, RETURN_DOM_FRAGMENT: true });
  p.addHook("uponSanitizeAttribute", (node, data) => {
    const name = data.attrName;
    const tag = node.nodeName.toLowerCase();
    const tags = ATTR_TAGS.get(name);
    if (!tags || !tags.includes(tag)) {
      data.keepAttr = false;
      return;
    }
    const value = data.attrValue;
    if (name === "src") {
      // Judged afterwards: the sanitiser's own URL list has no room for Matrix content URIs.
      imageSources.set(node, value);
      data.keepAttr = false;
    } else if (name === "class" && !LANGUAGE_CLASS.test(value)) data.keepAttr = false;
    else if ((name === "width" || name === "height") && !FOUR_DIGITS.test(value)) data.keepAttr = false;
    else if (name === "start" && !SIX_DIGITS.test(value)) data.keepAttr = false;
  });
  purifier = p;
  return p;
}

export function safeDecode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

export function safeMediaType(contentType: string | null | undefined): string {
  const type = (contentType ?? "").split(";")[0].trim().toLowerCase();
  return SAFE_MEDIA_TYPES.includes(type) ? type : "application/octet-stream";
}

export function safeLink(href: string | null | undefined): string | null {
  const value = (href ?? "").trim();
  if (!value) return null;
  if (/^mailto:/i.test(value)) return value;
  try {
    const url = new URL(value);
    return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
  } catch {
    return null;
  }
}

export function isMxc(value: string): boolean {
  return MXC_PATTERN.test(value);
}

export function permalinkUser(href: string): string | null {
  const m = PERMALINK_USER.exec(href);
  if (!m) return null;
  const id = safeDecode(m[1]);
  return USER_ID.test(id) ? id : null;
}

/** The link rule, shared with the workplace rich text: a safe href opens in a new window without an opener. */
export function settleLinks(root: ParentNode): void {
  for (const a of Array.from(root.querySelectorAll("a"))) {
    const href = safeLink(a.getAttribute("href"));
    if (href) {
      a.setAttribute("href", href);
      a.setAttribute("target", "_blank");
      a.setAttribute("rel", "noopener noreferrer");
    } else {
      a.removeAttribute("href");
      a.removeAttribute("target");
      a.removeAttribute("rel");
    }
  }
}

function settleLinksAndImages(root: DocumentFragment): void {
  settleLinks(root);
  for (const img of Array.from(root.querySelectorAll("img"))) {
    const src = (imageSources.get(img) ?? "").trim();
    imageSources.delete(img);
    if (MXC_PATTERN.test(src)) {
      img.setAttribute("data-mxc", src);
    } else if (INLINE_IMAGE.test(src)) {
      img.setAttribute("src", src);
    } else {
      const alt = img.getAttribute("alt");
      const text = alt
        ? t("[图片：{alt}]", "[Image: {alt}]", { alt })
        : t("[外链图片已屏蔽]", "[External image blocked]");
      img.replaceWith(img.ownerDocument.createTextNode(text));
    }
  }
}

export function sanitizeFragment(html: string): DocumentFragment {
  const fragment = (getPurifier().sanitize(html) as unknown as DocumentFragment | null) ?? document.createDocumentFragment();
  settleLinksAndImages(fragment);
  return fragment;
}

export function sanitizeHtml(html: string): string {
  const fragment = sanitizeFragment(html);
  // What we send keeps its Matrix content URIs in src, where other clients look for them.
  for (const img of Array.from(fragment.querySelectorAll("img[data-mxc]"))) {
    img.setAttribute("src", img.getAttribute("data-mxc") ?? "");
    img.removeAttribute("data-mxc");
  }
  // Serialised inside the sanitiser's inert document, so no image of the live page starts loading.
  const holder = (fragment.ownerDocument ?? document).createElement("div");
  holder.appendChild(fragment);
  return holder.innerHTML;
}
