// The pieces the site settings' tabs share: a tab's props, the change runner, the section frame and
// the hint text. Kept apart from SiteSettings so that the tabs and the policy page need not import it.
import type { ReactNode } from "react";
import { errorText, toast } from "../shell/ui";
import { atLeast, emitWorkChanged, type SiteDetail } from "./SitesApi";

type Go = (path: string) => void;
export interface TabProps {
  d: SiteDetail;
  slug: string;
  reload: () => void;
  go: Go;
}

/** Runs a change: success toasts, reloads and, when asked, tells the workplace; failure is a red toast. */
export async function change(run: () => Promise<unknown>, done: string | ((r: Record<string, unknown>) => string), reload: () => void, workChanged = true): Promise<boolean> {
  try {
    const r = (await run()) as Record<string, unknown>;
    toast(typeof done === "string" ? done : done(r ?? {}));
    reload();
    if (workChanged) emitWorkChanged();
    return true;
  } catch (e) {
    toast(errorText(e), "err");
    return false;
  }
}

const sectionStyle = { margin: "0 0 20px", padding: 16, border: "1px solid var(--line)", borderRadius: 10 } as const;
export const hint = { fontSize: 13, color: "var(--ink-3)" } as const;
export function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section style={sectionStyle}>
      <h3 style={{ margin: "0 0 8px", fontSize: 15 }}>{title}</h3>
      {children}
    </section>
  );
}

/** Someone whose role on the home page is at least editor. */
export const wholeSiteEditor = (d: SiteDetail) => atLeast(d.pages?.find((p) => p.path === "/")?.role ?? d.role, "editor");
