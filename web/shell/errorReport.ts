// Uncaught errors go to the cloud service's error endpoint: once per text, at most 20 per page,
// without credentials, and never disturbing the page when the post fails.
import { currentSession, DEFAULT_HOMESERVER } from "../core/index";
import { buildVersion, clientPlatform } from "./platform";

export const MESSAGE_LIMIT = 500;
export const STACK_LIMIT = 4000;
export const ROUTE_LIMIT = 120;
export const REPORTS_PER_PAGE = 20;

const NOISE = ["ResizeObserver loop", "Load failed", "NetworkError", "Failed to fetch"];

export interface ErrorReport {
  message: string;
  stack: string;
  source: "runtime" | "promise";
  version: string;
  platform: string;
  org: string;
  route: string;
}

export interface ReporterDeps {
  /** The cloud base ("…/_cloud"), or empty when the build has none. */
  cloudBase: string;
  version: () => Promise<string>;
  platform: () => string;
  org: () => string;
  route: () => string;
  post: (url: string, report: ErrorReport) => Promise<unknown>;
}

/** The cloud base of a server address: no trailing "/", then "/_cloud" unless already there. */
export function cloudBaseOf(server: string): string {
  if (!server) return "";
  const base = server.replace(/\/$/, "");
  return base.includes("/_cloud") ? base : base + "/_cloud";
}

function asError(value: unknown): Error {
  if (value instanceof Error) return value;
  if (typeof value === "string") return new Error(value);
  let text: string;
  try {
    text = JSON.stringify(value) ?? String(value);
  } catch {
    text = String(value);
  }
  return new Error(text);
}

export function errorText(err: Error): string {
  const message = String(err.message ?? "");
  const name = String(err.name ?? "");
  const text = name && !message.startsWith(name) ? `${name}: ${message}` : message;
  return text.slice(0, MESSAGE_LIMIT);
}

/** A reporter with its own page memory; `report` builds and posts one report or skips it. */
export function createReporter(deps: ReporterDeps) {
  const seen = new Set<string>();

  async function report(source: ErrorReport["source"], value: unknown): Promise<void> {
    if (!deps.cloudBase || seen.size >= REPORTS_PER_PAGE) return;
    let err: Error;
    try {
      err = asError(value);
    } catch {
      return;
    }
    const message = errorText(err);
    if (!message || seen.has(message) || NOISE.some((n) => message.includes(n))) return;
    seen.add(message);
    const route = deps.route();
    const q = route.indexOf("?");
    try {
      await deps.post(deps.cloudBase + "/telemetry/error", {
        message,
        stack: String(err.stack ?? "").slice(0, STACK_LIMIT),
        source,
        version: await deps.version().catch(() => ""),
        platform: deps.platform(),
        org: deps.org(),
        route: (q >= 0 ? route.slice(0, q) : route).slice(0, ROUTE_LIMIT),
      });
    } catch {
      // Reports are fire-and-forget.
    }
  }

  return { report };
}

export function postReport(url: string, report: ErrorReport): Promise<unknown> {
  return fetch(url, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(report),
    keepalive: true,
    credentials: "omit",
  });
}

function pageDeps(): ReporterDeps {
  return {
    cloudBase: cloudBaseOf(DEFAULT_HOMESERVER),
    version: buildVersion,
    platform: () => clientPlatform,
    org: () => currentSession()?.org?.slug ?? "",
    route: () => location.hash,
    post: postReport,
  };
}

let installed = false;

/** What the kit's error boundaries announce when they catch a view's error; reported like an uncaught one. */
export const VIEW_ERROR_EVENT = "dovrask:view-error";

/** Installs the page's reporter once; without a cloud base nothing is installed. */
export function reportClientError(deps: ReporterDeps = pageDeps(), win: Window = window): void {
  if (installed || !deps.cloudBase) return;
  installed = true;
  const { report } = createReporter(deps);
  win.addEventListener("error", (e) => void report("runtime", e.error ?? e.message));
  win.addEventListener("unhandledrejection", (e) => void report("promise", e.reason));
  win.addEventListener(VIEW_ERROR_EVENT, (e) => void report("runtime", (e as CustomEvent<unknown>).detail));
}
