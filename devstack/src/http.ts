// Small HTTP toolkit shared by the cloud, the gateway and the test routes: routing, JSON bodies,
// the two error shapes and CORS for the client's origins.
import { createReadStream } from "node:fs";
import type { IncomingMessage, ServerResponse } from "node:http";

// The cloud answers {error: CODE, message: text}; the gateway and Matrix {error: text, errcode: CODE}.
export type ErrorShape = "cloud" | "gateway";

export class HttpError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
    // more fields of a gateway error body (the drive names the item a caller may not open)
    readonly extra?: Record<string, unknown>,
  ) {
    super(message);
  }
}

// Handlers throw one code for a malformed request; each shape names it its own way.
export function errorBody(shape: ErrorShape, code: string, message: string): Record<string, string> {
  if (shape === "cloud") return { error: code === "M_TOO_LARGE" ? "TOO_LARGE" : code.startsWith("M_") && code.includes("JSON") ? "BAD_REQUEST" : code, message };
  return { error: message, errcode: code === "BAD_REQUEST" ? "M_INVALID_PARAM" : code };
}

export interface Reply {
  status: number;
  body?: unknown;
  headers?: Record<string, string>;
  html?: string;
  // a file on disk sent as the body, streamed
  file?: string;
  // bytes sent as they are, typed by the given headers
  raw?: Buffer;
}

export interface Ctx {
  req: IncomingMessage;
  method: string;
  url: URL;
  host: string; // host name without port, lower-cased
  ip: string;
  params: Record<string, string>;
  // Aborted when the client goes away before the reply (long polls stop waiting).
  gone: AbortSignal;
  // the body as an object, refused with 413 past `limit` bytes (1 MiB unless a route needs more)
  json(limit?: number): Promise<Record<string, unknown>>;
}

type Handler = (ctx: Ctx) => Promise<unknown> | unknown;

interface Route {
  method: string;
  parts: string[];
  handler: Handler;
}

export class Router {
  private routes: Route[] = [];

  constructor(readonly prefix: string) {}

  on(method: string, pattern: string, handler: Handler): this {
    this.routes.push({ method, parts: pattern.split("/").filter(Boolean), handler });
    return this;
  }

  // Returns undefined when no route matches the path; a known path with another method is 405.
  match(method: string, path: string): { handler: Handler; params: Record<string, string> } | "method" | undefined {
    if (!path.startsWith(this.prefix)) return undefined;
    const segs = path.slice(this.prefix.length).split("/").filter(Boolean);
    let pathKnown = false;
    for (const r of this.routes) {
      if (r.parts.length !== segs.length) continue;
      const params: Record<string, string> = {};
      let ok = true;
      for (let i = 0; i < segs.length && ok; i++) {
        const p = r.parts[i]!;
        if (p.startsWith(":")) {
          try {
            params[p.slice(1)] = decodeURIComponent(segs[i]!);
          } catch {
            ok = false;
          }
        } else if (p !== segs[i]) ok = false;
      }
      if (!ok) continue;
      pathKnown = true;
      if (r.method === method) return { handler: r.handler, params };
    }
    return pathKnown ? "method" : undefined;
  }
}

const MAX_JSON = 1 << 20;

export function readBody(req: IncomingMessage, limit = MAX_JSON): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    const onData = (c: Buffer) => {
      size += c.length;
      if (size > limit) {
        // Drain the rest so the 413 still reaches the client.
        req.off("data", onData);
        req.resume();
        reject(new HttpError(413, "M_TOO_LARGE", `请求太大（最多 ${limit >= MAX_JSON ? `${+(limit / MAX_JSON).toFixed(1)} MB` : `${Math.ceil(limit / 1024)} KB`}）`));
        return;
      }
      chunks.push(c);
    };
    req.on("data", onData);
    req.on("end", () => resolve(Buffer.concat(chunks)));
    req.on("error", reject);
  });
}

export function makeCtx(req: IncomingMessage, res: ServerResponse, url: URL, params: Record<string, string>): Ctx {
  let parsed: Promise<Record<string, unknown>> | undefined;
  const gone = new AbortController();
  res.once("close", () => gone.abort());
  return {
    gone: gone.signal,
    req,
    method: req.method ?? "GET",
    url,
    host: hostName(req),
    ip: req.socket.remoteAddress ?? "",
    params,
    json(limit?: number) {
      parsed ??= readBody(req, limit).then((buf) => {
        if (buf.length === 0) return {};
        let v: unknown;
        try {
          v = JSON.parse(buf.toString("utf8"));
        } catch {
          throw new HttpError(400, "M_NOT_JSON", "请求格式不对");
        }
        if (typeof v !== "object" || v === null || Array.isArray(v)) throw new HttpError(400, "M_BAD_JSON", "请求格式不对");
        return v as Record<string, unknown>;
      });
      return parsed;
    },
  };
}

export function hostName(req: IncomingMessage): string {
  const h = (req.headers.host ?? "").toLowerCase();
  return h.startsWith("[") ? h.slice(0, h.indexOf("]") + 1) : h.split(":")[0]!;
}

// The desktop shell's private scheme and the http origins of the web build on port 8008.
const ORIGIN_RE = /^(dovrask:\/\/localhost|http:\/\/(localhost|127\.0\.0\.1|([a-z0-9-]+\.)*localhost)(:8008)?)$/;

export function allowedOrigin(origin: string | undefined): origin is string {
  return !!origin && ORIGIN_RE.test(origin);
}

export function corsHeaders(req: IncomingMessage): Record<string, string> {
  const origin = req.headers.origin;
  if (!allowedOrigin(origin)) return {};
  return {
    "access-control-allow-origin": origin,
    "access-control-allow-methods": "GET, POST, PUT, PATCH, DELETE, OPTIONS",
    "access-control-allow-headers": "authorization, content-type",
    "access-control-max-age": "600",
    vary: "Origin",
  };
}

export function send(res: ServerResponse, req: IncomingMessage, reply: Reply): void {
  if (res.headersSent) return;
  const headers: Record<string, string> = { ...corsHeaders(req), "cache-control": "no-store", ...reply.headers };
  if (reply.file !== undefined) {
    res.writeHead(reply.status, headers);
    createReadStream(reply.file).on("error", () => res.destroy()).pipe(res);
  } else if (reply.raw !== undefined) {
    res.writeHead(reply.status, headers);
    res.end(reply.raw);
  } else if (reply.html !== undefined) {
    res.writeHead(reply.status, { ...headers, "content-type": "text/html; charset=utf-8" });
    res.end(reply.html);
  } else if (reply.body === undefined) {
    res.writeHead(reply.status, headers);
    res.end();
  } else {
    res.writeHead(reply.status, { ...headers, "content-type": "application/json; charset=utf-8" });
    res.end(JSON.stringify(reply.body));
  }
}

export function isReply(v: unknown): v is Reply {
  return typeof v === "object" && v !== null && "status" in v && typeof (v as Reply).status === "number" && Object.keys(v).every((k) => ["status", "body", "headers", "html", "file", "raw"].includes(k));
}

// Runs a matched handler and turns every outcome, thrown or returned, into one reply.
export async function dispatch(router: Router, shape: ErrorShape, req: IncomingMessage, res: ServerResponse, url: URL): Promise<boolean> {
  const m = router.match(req.method ?? "GET", url.pathname);
  if (m === undefined) return false;
  if (m === "method") {
    send(res, req, { status: 405, body: errorBody(shape, shape === "cloud" ? "METHOD_NOT_ALLOWED" : "M_UNRECOGNIZED", "不支持的请求方法") });
    return true;
  }
  try {
    const out = await m.handler(makeCtx(req, res, url, m.params));
    send(res, req, isReply(out) ? out : { status: 200, body: out ?? {} });
  } catch (e) {
    if (e instanceof HttpError) {
      send(res, req, { status: e.status, body: { ...errorBody(shape, e.code, e.message), ...e.extra } });
    } else {
      console.error("[devstack]", req.method, url.pathname, e);
      send(res, req, { status: 500, body: errorBody(shape, shape === "cloud" ? "INTERNAL" : "M_UNKNOWN", "服务器出错了") });
    }
  }
  return true;
}

// Field readers: each refuses a wrong type with 400 in the caller's shape.
export function str(body: Record<string, unknown>, key: string, opts: { optional?: boolean; max?: number } = {}): string {
  const v = body[key];
  if (v === undefined || v === null) {
    if (opts.optional) return "";
    throw new HttpError(400, "BAD_REQUEST", `缺少字段 ${key}`);
  }
  if (typeof v !== "string") throw new HttpError(400, "BAD_REQUEST", `字段 ${key} 格式不对`);
  if (opts.max !== undefined && v.length > opts.max) throw new HttpError(400, "BAD_REQUEST", `字段 ${key} 太长`);
  return v;
}

export function bool(body: Record<string, unknown>, key: string): boolean {
  const v = body[key];
  if (typeof v !== "boolean") throw new HttpError(400, "BAD_REQUEST", `字段 ${key} 格式不对`);
  return v;
}

export function bearer(req: IncomingMessage): string | undefined {
  const h = req.headers.authorization ?? "";
  const m = /^Bearer\s+(\S+)$/i.exec(h);
  return m?.[1];
}

export function sleep(ms: number): Promise<void> {
  return new Promise((r) => setTimeout(r, ms));
}
