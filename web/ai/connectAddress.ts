// The addresses an outside AI client is given, and the checks on what the guides show with them.
import { currentSession } from "../core/index";
import { CLOUD, cloudConfig, type CloudConfig } from "../onboarding/cloud";
import { t } from "../shell/i18n";

/** The unified MCP address from the cloud configuration, or null when it cannot be formed. */
export function unifiedAddress(config: CloudConfig | null, cloudBase: string): string | null {
  if (!config) return null;
  if (typeof config.mcp_url === "string" && config.mcp_url.trim()) return config.mcp_url.trim().replace(/\/$/, "");
  if (!config.brand_domain) return null;
  let base: URL;
  try {
    base = new URL(cloudBase);
  } catch {
    return null;
  }
  return `${base.protocol}//mcp.${config.brand_domain}${base.port ? ":" + base.port : ""}/mcp`;
}

/** Only for an account of a workspace on a configured cloud; a failure counts as none. */
export async function mcpAddress(): Promise<string | null> {
  if (!currentSession()?.org?.slug || !CLOUD) return null;
  return unifiedAddress(await cloudConfig().catch(() => null), CLOUD);
}

export function connectorName(config: CloudConfig | null): string {
  const first = (config?.brand_domain ?? "").split(".")[0]!.replace(/[^A-Za-z0-9-]/g, "");
  return first || "dovrask";
}

// Letters, digits and the URL characters that no shell treats specially.
const SHELL_SAFE = /^https?:\/\/[A-Za-z0-9.\-_:/%@=+,]+$/;

/** Whether the address may be put into a command the user pastes into a terminal. */
export function shellSafe(address: string): boolean {
  if (!SHELL_SAFE.test(address)) return false;
  try {
    return !!new URL(address).host;
  } catch {
    return false;
  }
}

const LOOPBACK = /^(localhost|127(\.\d{1,3}){3}|\[::1\])$/i;

/** The platform's callback must be https, or http on this machine. Returns the error text, or "". */
export function callbackError(url: string): string {
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return t("回调地址不是有效的网址", "The callback URL isn’t a valid address");
  }
  if (u.protocol === "https:" || (u.protocol === "http:" && LOOPBACK.test(u.hostname))) return "";
  return t("回调地址必须是 https（本机地址可用 http）", "The callback URL must use https (http only for this computer)");
}

export const json = (value: unknown) => JSON.stringify(value, null, 2);
