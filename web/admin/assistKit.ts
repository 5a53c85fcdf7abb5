// What the AI service's tabs share: the panel's records as the server returns them, region
// names, numbers in the reader's locale and the look of a settings row.
import { locale, t } from "../shell/i18n";

export type Feature = "translate" | "summarize" | "triage" | "minutes";

export interface AssistSettings {
  enabled: boolean;
  default_model: string;
  features: Record<Feature, { model: string; enabled: boolean }>;
  residency: { mode: "any" | "cn" | "global" | "custom"; providers: string[] };
  redact: boolean;
  pseudonymize: boolean;
  monthly_points_cap: number;
  over_cap: "downgrade" | "block";
  downgrade_model: string;
  stt_engine: string;
  provider_base: Record<string, string>;
}

export interface AssistProvider {
  id: string;
  label: string;
  kind: string;
  region: "cn" | "global" | "local";
  allowed: boolean;
  byok: { last4: string } | null;
  platform_key: boolean;
  vendor: string;
  base: string;
  note: string;
  models: Array<{ id: string; label: string; in: number; out: number }>;
}

export interface AdminView {
  settings: AssistSettings;
  providers: AssistProvider[];
  features: Partial<Record<Feature, { label: string; error?: string; effective: { label: string; mock: boolean; has_key: boolean; downgraded: boolean } }>>;
  month_points: number;
  usd_per_point: number;
  // The recogniser installed here; null without one.
  stt: { engine: string; engines: Record<string, { label: string }>; local?: { stt: string; langs: string[] } | null };
}

export function regionLabel(region: string): string {
  if (region === "cn") return t("国内", "Mainland China");
  if (region === "global") return t("海外", "Overseas");
  if (region === "local") return t("本地", "Local");
  return region;
}

export const num = (n: number) => n.toLocaleString(locale);
export const line = { display: "flex", alignItems: "center", gap: 12, padding: "6px 0" } as const;
