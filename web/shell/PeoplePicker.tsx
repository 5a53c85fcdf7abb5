// The people picker of forms and settings: chips for the chosen, and a list of colleagues that also
// searches the homeserver for what is typed.
import { useEffect, useRef, useState } from "react";
import { t } from "./i18n";
import type { PersonEntry } from "../core/people";
import { Avatar, Button, PersonChip, displayName, fieldStyle, useDirectory } from "./ui";
import "./shell.css";

const HIDDEN_IDS = /^@(_dovrask|dovrask|conduit)/;

/** The picker's candidates: own people, no service accounts, not excluded, matching the query. */
export function pickerCandidates(people: PersonEntry[], query: string, exclude: Iterable<string> = []): PersonEntry[] {
  const skip = new Set(exclude);
  const q = query.trim().toLowerCase();
  return people
    .filter((p) => !p.org && !HIDDEN_IDS.test(p.userId) && !skip.has(p.userId))
    .filter((p) => !q || p.name.toLowerCase().includes(q) || p.userId.includes(q))
    .slice(0, 30);
}

export interface PeoplePickerProps {
  value: string[];
  onChange: (ids: string[]) => void;
  single?: boolean;
  placeholder?: string;
  exclude?: Iterable<string>;
  names?: Record<string, string>;
}

export function PeoplePicker({ value, onChange, single = false, placeholder, exclude, names }: PeoplePickerProps) {
  const [query, setQuery] = useState("");
  const people = useDirectory(query) ?? [];
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onPress = (e: PointerEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("pointerdown", onPress);
    return () => document.removeEventListener("pointerdown", onPress);
  }, [open]);
  const nameOf = (id: string) => names?.[id] ?? people.find((p) => p.userId === id)?.name ?? displayName(id);
  const candidates = pickerCandidates(people, query, exclude);
  const pick = (id: string) => {
    if (single) {
      onChange([id]);
      setOpen(false);
      setQuery("");
    } else {
      onChange(value.includes(id) ? value.filter((v) => v !== id) : [...value, id]);
    }
  };
  const showInput = !single || value.length === 0 || open;
  return (
    <div ref={box} style={{ position: "relative" }}>
      <div style={{ display: "flex", flexWrap: "wrap", gap: 6, alignItems: "center" }}>
        {value.map((id) => (
          <PersonChip key={id} id={id} name={nameOf(id)} onRemove={() => onChange(value.filter((v) => v !== id))} />
        ))}
        {single && value.length > 0 && !open && (
          <Button size="sm" kind="plain" onClick={() => setOpen(true)}>
            {t("更换", "Change")}
          </Button>
        )}
        {showInput && (
          <input
            value={query}
            placeholder={placeholder ?? t("添加成员", "Add people")}
            onChange={(e) => {
              setQuery(e.target.value);
              setOpen(true);
            }}
            onFocus={() => setOpen(true)}
            style={{ ...fieldStyle, flex: 1, minWidth: 120 }}
          />
        )}
      </div>
      {open && (
        <div className="thin-scroll pop-in people-picker-listbox" role="listbox">
          {candidates.length === 0 ? (
            <div style={{ padding: 12, color: "var(--ink-3)", fontSize: 13 }}>{t("没有匹配的人", "No matching people")}</div>
          ) : (
            candidates.map((p) => (
              <button type="button" role="option" aria-selected={value.includes(p.userId)} key={p.userId} className="hover-row row-button" onClick={() => pick(p.userId)}>
                <Avatar id={p.userId} name={p.name} size={28} />
                <span style={{ flex: 1, minWidth: 0, overflow: "hidden", textOverflow: "ellipsis" }}>{p.name}</span>
                {value.includes(p.userId) && <span style={{ color: "var(--brand)" }}>✓</span>}
              </button>
            ))
          )}
        </div>
      )}
    </div>
  );
}
