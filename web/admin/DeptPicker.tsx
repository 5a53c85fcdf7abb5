// Choosing departments in the console's forms: chips of the chosen paths and a searchable list
// that keeps inside the window (above the field when the bottom has no room).
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { createPortal } from "react-dom";
import type { DirectoryModel } from "../chat/people/DirectoryClient";
import { t } from "../shell/i18n";
import { Button, fieldStyle, plainButton } from "../shell/ui";
import { listPlace, pathText, pickerOptions } from "./structureModel";
import "./admin.css";

export interface DeptPickerProps {
  org: DirectoryModel;
  /** Department ids; null stands for the organisation root. */
  value: Array<string | null>;
  onChange: (value: Array<string | null>) => void;
  multi?: boolean;
  placeholder?: string;
  exclude?: Iterable<string>;
  allowRoot?: boolean;
  autoFocus?: boolean;
}

const chip: CSSProperties = { display: "inline-flex", alignItems: "center", gap: 4, maxWidth: "100%", padding: "2px 8px", borderRadius: 12, background: "var(--fill, rgba(0,0,0,.05))", fontSize: 13 };

export function DeptPicker({ org, value, onChange, multi = false, placeholder, exclude, allowRoot = false, autoFocus = false }: DeptPickerProps) {
  const [query, setQuery] = useState("");
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState<ReturnType<typeof listPlace> | null>(null);
  const field = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const skip = useMemo(() => new Set(exclude ?? []), [exclude]);
  const options = useMemo(() => (open ? pickerOptions(org, query, skip) : []), [open, org, query, skip]);

  useEffect(() => {
    if (!open) return;
    const onPress = (e: PointerEvent) => {
      const target = e.target as Node;
      if (!field.current?.contains(target) && !list.current?.contains(target)) setOpen(false);
    };
    document.addEventListener("pointerdown", onPress);
    return () => document.removeEventListener("pointerdown", onPress);
  }, [open]);

  useLayoutEffect(() => {
    if (!open) return;
    const follow = () => {
      const r = field.current?.getBoundingClientRect();
      if (r) setPlace(listPlace(r, window.innerWidth, window.innerHeight));
    };
    follow();
    window.addEventListener("resize", follow);
    window.addEventListener("scroll", follow, true);
    return () => {
      window.removeEventListener("resize", follow);
      window.removeEventListener("scroll", follow, true);
    };
  }, [open]);

  const label = (id: string | null) => (id === null ? t("组织根（一级部门）", "Organization root (top level)") : org.byId.has(id) ? pathText(org, id) : t("（已删除的部门）", "(deleted department)"));
  const choose = (id: string | null) => {
    if (multi) onChange(value.includes(id) ? value.filter((v) => v !== id) : [...value, id]);
    else {
      onChange([id]);
      setOpen(false);
      setQuery("");
    }
  };
  const showInput = multi || value.length === 0;
  const rootOption = allowRoot && !query.trim();

  return (
    <div ref={field} data-dept-picker className="dept-picker">
      {value.map((id, i) => (
        <span key={id ?? "root"} style={chip} data-dept-chip={id ?? ""}>
          {multi && value.length > 1 && i === 0 && <span style={{ fontSize: 11, color: "var(--brand, #3370ff)" }}>{t("主", "Primary")}</span>}
          <span style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{label(id)}</span>
          {multi && i > 0 && (
            <button type="button" style={{ ...plainButton, fontSize: 11 }} onClick={() => onChange([id, ...value.filter((v) => v !== id)])}>
              {t("设为主", "Make primary")}
            </button>
          )}
          {multi && (
            <button type="button" aria-label={t("移除", "Remove")} style={plainButton} onClick={() => onChange(value.filter((v) => v !== id))}>
              ×
            </button>
          )}
        </span>
      ))}
      {!multi && value.length > 0 && (
        <Button
          size="sm"
          kind="plain"
          onClick={() => {
            onChange([]);
            setOpen(true);
            requestAnimationFrame(() => input.current?.focus());
          }}
        >
          {t("更换", "Change")}
        </Button>
      )}
      {showInput && (
        <input
          ref={input}
          value={query}
          autoFocus={autoFocus}
          placeholder={placeholder ?? t("选择部门", "Choose department")}
          onChange={(e) => {
            setQuery(e.target.value);
            setOpen(true);
          }}
          onFocus={() => setOpen(true)}
          onClick={() => setOpen(true)}
          style={{ ...fieldStyle, border: "none", height: 24, flex: 1, minWidth: 100, padding: "0 4px" }}
        />
      )}
      {open &&
        place &&
        createPortal(
          <div ref={list} role="listbox" aria-label={t("部门列表", "Department list")} className="thin-scroll pop-in dept-picker-list" style={place}>
            {rootOption && (
              <button type="button" role="option" aria-selected={value.includes(null)} className="hover-row row-button" onClick={() => choose(null)}>
                <span style={{ flex: 1 }}>{t("组织根（作为一级部门）", "Organization root (as a top-level department)")}</span>
                {value.includes(null) && <span style={{ color: "var(--brand)" }}>✓</span>}
              </button>
            )}
            {options.length === 0 && !rootOption && <div className="dept-picker-empty">{org.depts.length ? t("没有匹配的部门", "No matching departments") : t("还没有部门", "No departments yet")}</div>}
            {options.map((o) => (
              <button key={o.id} type="button" role="option" aria-selected={value.includes(o.id)} data-dept-option={o.id} className="hover-row row-button" onClick={() => choose(o.id)}>
                <span style={{ flex: 1, minWidth: 0, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{o.path}</span>
                <span style={{ fontSize: 12, color: "var(--ink-3)" }}>{t("{n} 人", "{n} members", { n: o.total })}</span>
                {value.includes(o.id) && <span style={{ color: "var(--brand)" }}>✓</span>}
              </button>
            ))}
          </div>,
          document.body,
        )}
    </div>
  );
}
