// Workplace rich text: the sanitiser, the read-only view and the small editor over contentEditable.
import { useEffect, useRef, useState, type CSSProperties } from "react";
import createDOMPurify from "dompurify";
import { t } from "./i18n";
import { settleLinks } from "../core/sanitize";
import { plainButton } from "./ui";
import "./shell.css";

const RICH_TAGS = ["p", "br", "b", "strong", "i", "em", "u", "s", "ul", "ol", "li", "h3", "h4", "blockquote", "code", "pre", "a", "span", "div", "table", "thead", "tbody", "tr", "td", "th", "mark"];
const RICH_ATTRS = ["href", "target", "rel", "data-c"];
const RICH_DROPPED = ["script", "style", "template", "noscript", "iframe", "object", "embed", "svg", "math", "title", "textarea", "select", "option"];
let richPurifier: ReturnType<typeof createDOMPurify> | null = null;

// Links follow the message rule: only http, https and mailto survive, and they open in a new window without an opener.
export function sanitizeRich(html: string | null | undefined): string {
  if (!html) return "";
  richPurifier ??= createDOMPurify(window);
  const fragment = richPurifier.sanitize(html, { ALLOWED_TAGS: RICH_TAGS, ALLOWED_ATTR: RICH_ATTRS, ALLOW_DATA_ATTR: false, FORBID_CONTENTS: RICH_DROPPED, RETURN_DOM_FRAGMENT: true });
  if (!fragment) return "";
  settleLinks(fragment);
  const holder = document.createElement("div");
  holder.appendChild(fragment);
  return holder.innerHTML;
}

export function isRichEmpty(html: string | null | undefined): boolean {
  return (html ?? "").replace(/<[^>]*>/g, "").replace(/&nbsp;/gi, "").trim() === "";
}

export function RichView({ html, style }: { html: string | null | undefined; style?: CSSProperties }) {
  return <div className="work-rich" style={style} dangerouslySetInnerHTML={{ __html: sanitizeRich(html) }} />;
}

type RichCommand = { label: string; title?: string; run: () => void };

function richCommands(): RichCommand[] {
  const exec = (cmd: string, arg?: string) => () => void document.execCommand(cmd, false, arg);
  return [
    { label: "B", run: exec("bold") },
    { label: "I", run: exec("italic") },
    { label: "U", run: exec("underline") },
    { label: t("• 列表", "• List"), title: t("无序列表", "Bulleted list"), run: exec("insertUnorderedList") },
    { label: t("1. 列表", "1. List"), title: t("有序列表", "Numbered list"), run: exec("insertOrderedList") },
    { label: t("标题", "Heading"), title: t("小标题", "Subheading"), run: exec("formatBlock", "h4") },
    { label: t("引用", "Quote"), run: exec("formatBlock", "blockquote") },
    { label: t("正文", "Body"), run: exec("formatBlock", "p") },
    {
      label: t("链接", "Link"),
      run: () => {
        const url = window.prompt(t("链接地址（https://…）", "Link URL (https://…)"))?.trim();
        if (url && /^https?:\/\//i.test(url)) document.execCommand("createLink", false, url);
      },
    },
  ];
}

export interface RichEditorProps {
  html: string;
  onChange: (html: string) => void;
  placeholder?: string;
  readOnly?: boolean;
  minHeight?: number;
}

/** Reports sanitised HTML only, so what a caller stores or sends never carries script or unsafe links. */
export function RichEditor({ html, onChange, placeholder, readOnly, minHeight = 64 }: RichEditorProps) {
  const area = useRef<HTMLDivElement>(null);
  const reported = useRef<string | null>(null);
  const [focused, setFocused] = useState(false);
  const [empty, setEmpty] = useState(() => isRichEmpty(html));
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    const clean = sanitizeRich(html);
    // Rewriting while the caller echoes our own report back would throw the caret away.
    if (clean !== reported.current && clean !== el.innerHTML) el.innerHTML = clean;
    setEmpty(isRichEmpty(el.innerHTML));
  }, [html]);
  if (readOnly) return <RichView html={html} />;
  const report = () => {
    const el = area.current;
    if (!el) return;
    const clean = sanitizeRich(el.innerHTML);
    reported.current = clean;
    setEmpty(isRichEmpty(clean));
    onChange(clean);
  };
  return (
    <div style={{ border: "1px solid var(--line)", borderRadius: 8, background: "var(--surface)" }}>
      {focused && (
        <div style={{ display: "flex", flexWrap: "wrap", gap: 2, padding: 4, borderBottom: "1px solid var(--line)" }}>
          {richCommands().map((c) => (
            <button
              key={c.label}
              type="button"
              title={c.title}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => {
                c.run();
                report();
              }}
              style={{ ...plainButton, padding: "4px 8px", borderRadius: 4, color: "var(--ink-2)", fontSize: 12 }}
            >
              {c.label}
            </button>
          ))}
        </div>
      )}
      <div style={{ position: "relative" }}>
        {empty && !focused && placeholder && <div className="rich-editor-placeholder">{placeholder}</div>}
        <div
          ref={area}
          className="work-rich"
          contentEditable
          suppressContentEditableWarning
          role="textbox"
          aria-multiline="true"
          aria-label={placeholder}
          onInput={report}
          onFocus={() => setFocused(true)}
          onBlur={() => setFocused(false)}
          style={{ minHeight, padding: "8px 10px", outline: "none", fontSize: 14 }}
        />
      </div>
    </div>
  );
}
