// The one-sentence request: the service picks the template and fills the form, which then opens
// the new request of that template with the reply handed over in session storage.
import { useState, type ReactNode } from "react";
import { t } from "../shell/i18n";
import { AiBadge, Button, errorText, fieldStyle, toast } from "../shell/ui";
import { approvalApi } from "./WorkApi";

export const AUTOFILL_KEY = "work.autofill";

export interface AutofillHandOver {
  template_id: string;
  form: Record<string, unknown>;
  notes: string[];
  text: string;
}

/** Runs the autofill; gives the matched template id after storing the hand-over, else toasts why not. */
export async function autofillSentence(text: string, fallback: string): Promise<string | undefined> {
  const sentence = text.trim();
  if (!sentence) return undefined;
  const reply = await approvalApi.autofill(sentence);
  const notes = Array.isArray(reply.notes) ? reply.notes.filter((n): n is string => typeof n === "string") : [];
  if (!reply.template_id) {
    toast(notes[0] || fallback, "err");
    return undefined;
  }
  const handOver: AutofillHandOver = { template_id: reply.template_id, form: reply.form ?? {}, notes, text: sentence };
  sessionStorage.setItem(AUTOFILL_KEY, JSON.stringify(handOver));
  return reply.template_id;
}

export function OneSentence({ placeholder, fallback, onMatched, initial = "", autoFocus = false, children }: { placeholder: string; fallback: string; onMatched: (templateId: string) => void; initial?: string; autoFocus?: boolean; children?: ReactNode }) {
  const [text, setText] = useState(initial);
  const [busy, setBusy] = useState(false);
  const run = async () => {
    if (busy || !text.trim()) return;
    setBusy(true);
    try {
      const id = await autofillSentence(text, fallback);
      if (id) onMatched(id);
    } catch (err) {
      toast(errorText(err), "err");
    } finally {
      setBusy(false);
    }
  };
  return (
    <div>
      <div style={{ display: "flex", gap: 8 }}>
        <input
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.nativeEvent.isComposing) void run();
          }}
          placeholder={placeholder}
          aria-label={placeholder}
          autoFocus={autoFocus}
          style={{ ...fieldStyle, flex: 1 }}
        />
        <Button kind="ai" busy={busy} onClick={() => void run()}>
          <AiBadge /> {t("AI 填表", "AI fill")}
        </Button>
      </div>
      {children}
    </div>
  );
}
