// The translation block under a message body, and the automatic request for auto-translated chats.
import { useEffect, type MouseEvent as ReactMouseEvent } from "react";
import type { MatrixEvent, Room } from "matrix-js-sdk";
import { t } from "../shell/i18n";
import {
  foreignLanguage, isAutoRoom, langName, requestTranslation, retryTranslation, setTranslationOpen, stateOf, targetLang, translatableText,
  translationKey, translationOn, useTranslationVersion,
} from "./translation";
import "./ai.css";

export function TranslateIcon({ size = 13 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.8} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="M4 5h9M8.5 3v2M6 5c.8 3 2.8 5.6 5.5 7M11 5c-.9 3.6-3.4 6.6-7 8.2" />
      <path d="m12 21 4.5-10 4.5 10M13.6 17.5h5.8" />
    </svg>
  );
}

const chip = { display: "inline-flex", alignItems: "center", gap: 4, marginTop: 4, border: "none", background: "none", padding: 0, color: "var(--ink-3)", fontSize: 12, cursor: "pointer", font: "inherit" } as const;
const link = { border: "none", background: "none", padding: 0, color: "var(--brand)", cursor: "pointer", fontSize: 12, font: "inherit" } as const;

// Clicks on the block are the block's own: the row's menu and person card stay shut.
const own = (run: () => void) => (e: ReactMouseEvent) => {
  e.stopPropagation();
  run();
};

export function InlineTranslation({ event, room }: { event: MatrixEvent; room: Room }) {
  useTranslationVersion();
  const text = translatableText(event);
  const on = translationOn();
  const target = targetLang();
  // Every message row draws this: with translation off, or a translation known, nothing is hashed or guessed.
  const key = !on || text === null ? "" : translationKey(event.getId()!, target, text);
  const state = key ? stateOf(key) : undefined;
  const foreign = key && !state ? foreignLanguage(event, text!, room.myUserId) : null;
  const auto = on && !!foreign && !state && isAutoRoom(room.roomId);

  useEffect(() => {
    if (auto) requestTranslation(room.roomId, event);
  }, [auto, key, room.roomId, event]);

  if (!on || text === null) return null;
  if (!state) {
    if (!foreign) return null;
    return (
      <button type="button" data-translate="offer" title={t("翻译成{lang}", "Translate to {lang}", { lang: langName(target) })} onClick={own(() => requestTranslation(room.roomId, event))} style={{ ...chip, display: "flex" }}>
        <TranslateIcon />
        {t("翻译", "Translate")}
      </button>
    );
  }
  if (state.state === "loading") {
    return <div data-translate="loading" className="inline-translation-translate">{t("翻译中…", "Translating…")}</div>;
  }
  if (state.state === "error") {
    return (
      <div data-translate="error" style={{ marginTop: 4, fontSize: 12, color: "var(--danger)" }}>
        <span>{state.error}</span> <button type="button" onClick={own(() => retryTranslation(room.roomId, event))} style={link}>{t("重试", "Retry")}</button>
      </div>
    );
  }
  if (!state.open) {
    return (
      <button type="button" data-translate="closed" onClick={own(() => setTranslationOpen(event, true))} style={{ ...chip, display: "flex" }}>
        <TranslateIcon />
        {t("显示译文", "Show translation")}
      </button>
    );
  }
  return (
    <div data-translate="done" style={{ marginTop: 6, paddingTop: 6, borderTop: "1px solid var(--line)" }}>
      <div style={{ whiteSpace: "pre-wrap", wordBreak: "break-word" }}>
        {state.same ? t("已经是{lang}", "Already in {lang}", { lang: langName(target) }) : state.text}
      </div>
      <div style={{ display: "flex", alignItems: "center", gap: 4, marginTop: 2, fontSize: 11, color: "var(--ink-3)" }}>
        <TranslateIcon size={11} />
        <span>{state.model ? t("{model} 翻译", "Translated by {model}", { model: state.model }) : t("机器翻译", "Machine translation")}</span>
        <button type="button" onClick={own(() => setTranslationOpen(event, false))} style={{ ...link, fontSize: 11, marginLeft: 6 }}>{t("收起", "Show less")}</button>
      </div>
    </div>
  );
}
