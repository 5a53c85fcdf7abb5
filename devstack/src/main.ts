// The stand-in process: the web application server on 8008 (web build, "/_cloud", the homeserver
// proxy, the test routes) and the gateway on 8010, on loopback only. It provisions the two
// workspaces acme and beta, each on its own Synapse, and writes ready.json once all answer.
// With --keep it carries on from what the state folder holds (homeservers, files, every
// service's records); without it every start is a fresh one.
import { createReadStream, existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer, request, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import { dirname, extname, join, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { Cloud } from "./cloud";
import { AssistService } from "./assist";
import { AssistAdmin } from "./assistAdmin";
import { AssistChat } from "./assistChat";
import { CallService } from "./calls";
import { archivable } from "./driveService";
import { Gateway } from "./gateway";
import { LiveKit } from "./livekit";
import { bearer, dispatch, errorBody, hostName, readBody, send, sleep, corsHeaders, type ErrorShape } from "./http";
import { GATEWAY_PORT, WEB_PORT, publicBase, type Org } from "./orgs";
import { QrCodes } from "./qr";
import { coachRoutes } from "./reviewCoach";
import { ReviewService } from "./reviewService";
import { Platform } from "./opsService";
import { records } from "./persist";
import { seed, type SeedInfo } from "./seed";
import { Transcriber } from "./transcribe";
import { Faults, newTestToken, testRoutes } from "./testing";
import { SITES_PORT } from "./siteHost";

const top = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const { values: args } = parseArgs({
  options: {
    state: { type: "string", default: join(top, "build/devstack/state") },
    web: { type: "string", default: join(top, "web/dist") },
    python: { type: "string", default: join(top, "build/devstack/venv/bin/python") },
    livekit: { type: "string", default: join(top, "build/devstack/livekit-server") },
    seed: { type: "boolean", default: false },
    keep: { type: "boolean", default: false },
  },
});
const stateDir = resolve(args.state!);
const recordsFile = join(stateDir, "records.json");
if (!args.keep) for (const d of ["synapse", "drive", "records.json"]) rmSync(join(stateDir, d), { recursive: true, force: true });
const webDir = resolve(args.web!);

const MIME: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".ico": "image/x-icon",
  ".woff2": "font/woff2",
  ".wasm": "application/wasm",
  ".mp3": "audio/mpeg",
  ".ogg": "audio/ogg",
  ".txt": "text/plain; charset=utf-8",
};

function serveStatic(req: IncomingMessage, res: ServerResponse, path: string): void {
  let rel: string;
  try {
    rel = decodeURIComponent(path);
  } catch {
    return send(res, req, { status: 400, body: { error: "bad path" } });
  }
  const file = resolve(webDir, `.${rel === "/" ? "/index.html" : rel}`);
  if (!file.startsWith(webDir + sep) || !existsSync(file) || !statSync(file).isFile()) {
    if (!existsSync(join(webDir, "index.html"))) return send(res, req, { status: 503, html: "<p>web/dist is not built: run scripts/build.</p>" });
    return send(res, req, { status: 404, body: { error: "not found" } });
  }
  res.writeHead(200, { "content-type": MIME[extname(file)] ?? "application/octet-stream", "cache-control": "no-cache" });
  createReadStream(file).pipe(res);
}

function proxy(req: IncomingMessage, res: ServerResponse, org: Org, body?: Buffer, answered?: (status: number) => void): void {
  const hs = org.hs!;
  const up = request(
    {
      host: "127.0.0.1",
      port: hs.opts.port,
      method: req.method,
      path: req.url,
      headers: { ...req.headers, "x-forwarded-for": req.socket.remoteAddress ?? "127.0.0.1", "x-forwarded-proto": "http" },
    },
    (ur) => {
      res.writeHead(ur.statusCode ?? 502, ur.headers);
      ur.pipe(res);
      answered?.(ur.statusCode ?? 502);
    },
  );
  up.on("error", () => send(res, req, { status: 502, body: errorBody("gateway", "M_UNKNOWN", "homeserver unavailable") }));
  res.on("close", () => up.destroy());
  req.on("error", () => up.destroy());
  if (body) up.end(body);
  else req.pipe(up);
}

// The homeserver side of the group rules: a new group that breaks them is refused with the rule's text.
async function checkedCreateRoom(req: IncomingMessage, res: ServerResponse, org: Org): Promise<void> {
  const body = await readBody(req);
  const token = bearer(req);
  const who = token ? await org.hs!.whoami(token) : null;
  let parsed: Record<string, unknown> = {};
  try {
    parsed = JSON.parse(body.toString("utf8") || "{}") as Record<string, unknown>;
  } catch {
    // Synapse answers a malformed body itself.
  }
  const refusal = who ? (gateway.policy.refusal(org, who.user_id, parsed) ?? (await gateway.policy.directRefusal(org, who.user_id, token!, parsed))) : null;
  if (refusal) return send(res, req, { status: 403, body: errorBody("gateway", "M_FORBIDDEN", refusal) });
  proxy(req, res, org, body);
}

// A message the homeserver took: a file sent in a group also goes into the group's drive archive.
const SEND_MESSAGE = /^\/_matrix\/client\/(?:v3|r0)\/rooms\/([^/]+)\/send\/m\.room\.message\/[^/]+$/;
async function sentMessage(req: IncomingMessage, res: ServerResponse, org: Org, room: string): Promise<void> {
  const body = await readBody(req);
  proxy(req, res, org, body, (status) => {
    if (status !== 200) return;
    void (async () => {
      const content = JSON.parse(body.toString("utf8")) as Record<string, unknown>;
      // Most messages are text: only a file asks who sent it.
      if (!archivable(content)) return;
      const token = bearer(req);
      const who = token ? await org.hs!.whoami(token) : null;
      if (!token || !who) return;
      await gateway.drive.archiveChatFile({ org, hs: org.hs!, token, userId: who.user_id }, room, content);
      records.changed();
    })().catch((e) => console.error("[devstack] chat archive", e));
  });
}

const qr = new QrCodes();
const cloud = new Cloud(stateDir, resolve(args.python!), qr);
const gateway = new Gateway(cloud, join(stateDir, "drive"));
const faults = new Faults();
// A kept run keeps its test token too, so test helpers that read it once still get in.
const tokenFile = join(stateDir, "test-token");
const testToken = (args.keep && existsSync(tokenFile) && readFileSync(tokenFile, "utf8").trim()) || newTestToken();
const cloudRouter = cloud.routes();
const platform = new Platform(cloud);
platform.routes(cloudRouter);
cloud.platformRole = (user) => platform.operator(user)?.role ?? null;
const gatewayRouter = gateway.routes();
const livekit = new LiveKit(resolve(args.livekit!), stateDir, `http://127.0.0.1:${GATEWAY_PORT}/_dovrask/call/livekit`);
const callService = new CallService(livekit.available ? livekit : null, (ctx) => gateway.auth(ctx), (slug) => cloud.orgs.get(slug)?.hs ?? null);
const assist = new AssistService((ctx) => gateway.auth(ctx), (room, call) => callService.meetingTitle(room, call));
callService.todos = (c, days) => assist.todosFor(c, days);
const callRouter = callService.routes();
const assistRouter = assist.routes();
const reviews = new ReviewService((ctx) => gateway.auth(ctx), (c) => gateway.work.reviewRoles(c));
gateway.work.reviewCounts = (c) => reviews.countsFor(c);
const reviewRouter = reviews.routes();
coachRoutes(reviews, reviewRouter);
const assistChat = new AssistChat((ctx) => gateway.auth(ctx), (c, room) => assist.member(c, room));
const assistChatRouter = assistChat.routes();
assist.isAdmin = (c) => [...c.org.members.values()].some((m) => m.status === "active" && m.role !== "member" && c.hs.userId(m.localpart) === c.userId);
const assistAdmin = new AssistAdmin((ctx) => gateway.auth(ctx), assist.isAdmin, join(stateDir, "assist-admin.key"));
assistChat.onUse = assist.onUse = (c, use) => assistAdmin.used(c, use);
assistChat.gate = assist.gate = (c, feature) => assistAdmin.gate(c, feature);
assist.features = (c) => assistAdmin.features(c.org.slug);
const assistAdminRouter = assistAdmin.routes();
const transcriber = new Transcriber(resolve(args.python!), (ctx) => gateway.auth(ctx), (c, room) => assist.member(c, room));
assist.voiceOn = () => transcriber.available();
assistAdmin.localStt = () => transcriber.known();
// Looked up at start, so that the first administration view can already name the recogniser.
void transcriber.engine();
const transcribeRouter = transcriber.routes();
const testRouter = testRoutes(testToken, faults, cloud, gateway, platform);
let seeded: SeedInfo | null = null;
records.keep("seed", () => seeded, (d: SeedInfo | null) => (seeded = d));

// Who a request is made as, for faults meant for one person: the cloud session's e-mail, or the
// homeserver user its token names (asked once per token: a token never changes hands).
const tokenUsers = new Map<string, string>();
async function askerOf(req: IncomingMessage, shape: ErrorShape): Promise<string | undefined> {
  const token = bearer(req) ?? new URL(req.url ?? "/", "http://x").searchParams.get("access_token") ?? undefined;
  if (!token) return undefined;
  if (shape === "cloud") return cloud.sessionUser(token)?.email;
  const known = tokenUsers.get(token);
  if (known) return known;
  const hs = cloud.orgs.forHost(hostName(req))?.hs;
  const who = hs ? await hs.whoami(token).catch(() => null) : null;
  if (who) tokenUsers.set(token, who.user_id);
  return who?.user_id;
}

// A fault answers in the shape of the service it stands in front of.
async function injected(req: IncomingMessage, res: ServerResponse, path: string, shape: ErrorShape): Promise<boolean> {
  const f = await faults.take(req.method ?? "GET", path, hostName(req), () => askerOf(req, shape));
  if (!f) return false;
  if (f.delay_ms) await sleep(f.delay_ms);
  if (f.status === undefined) return false;
  if (f.bare) {
    send(res, req, { status: f.status, body: {} });
    return true;
  }
  if (f.empty) {
    send(res, req, { status: f.status });
    return true;
  }
  if (f.html !== undefined) {
    send(res, req, { status: f.status, html: f.html });
    return true;
  }
  const code = f.errcode ?? (shape === "cloud" ? "ERROR" : "M_UNKNOWN");
  send(res, req, { status: f.status, body: errorBody(shape, code, f.error ?? `请求失败（${f.status}）`) });
  return true;
}

function preflight(req: IncomingMessage, res: ServerResponse): boolean {
  if (req.method !== "OPTIONS") return false;
  res.writeHead(204, corsHeaders(req));
  res.end();
  return true;
}

async function onWeb(req: IncomingMessage, res: ServerResponse): Promise<void> {
  const url = new URL(req.url ?? "/", "http://x");
  const path = url.pathname;
  if (path.startsWith("/_test/") || path.startsWith("/_cloud")) res.on("finish", () => records.changed());
  if (path.startsWith("/_test/")) {
    if (!(await dispatch(testRouter, "gateway", req, res, url))) send(res, req, { status: 404, body: {} });
    return;
  }
  if (path === "/_cloud" || path.startsWith("/_cloud/")) {
    if (preflight(req, res) || (await injected(req, res, path, "cloud"))) return;
    if (!(await dispatch(cloudRouter, "cloud", req, res, url))) send(res, req, { status: 404, body: errorBody("cloud", "NOT_FOUND", "找不到这个接口") });
    return;
  }
  if (path.startsWith("/_matrix/") || path.startsWith("/_synapse/")) {
    const org = cloud.orgs.forHost(hostName(req));
    if (!org?.hs || org.status !== "active") {
      return send(res, req, { status: 404, body: errorBody("gateway", "M_NOT_FOUND", "找不到这个组织") });
    }
    if (await injected(req, res, path, "gateway")) return;
    if (req.method === "POST" && path === "/_matrix/client/v3/createRoom") return checkedCreateRoom(req, res, org);
    const sent = req.method === "PUT" ? SEND_MESSAGE.exec(path) : null;
    let room = "";
    try {
      room = sent ? decodeURIComponent(sent[1]!) : "";
    } catch {
      // Synapse answers a malformed room id itself.
    }
    if (room) return sentMessage(req, res, org, room);
    return proxy(req, res, org);
  }
  if (req.method !== "GET" && req.method !== "HEAD") return send(res, req, { status: 405, body: {} });
  serveStatic(req, res, path);
}

async function onGateway(req: IncomingMessage, res: ServerResponse): Promise<void> {
  const url = new URL(req.url ?? "/", "http://x");
  res.on("finish", () => records.changed());
  if (preflight(req, res) || (await injected(req, res, url.pathname, "gateway"))) return;
  if (await dispatch(callRouter, "gateway", req, res, url)) return;
  if (await dispatch(assistRouter, "gateway", req, res, url)) return;
  if (await dispatch(reviewRouter, "gateway", req, res, url)) return;
  if (await dispatch(assistChatRouter, "gateway", req, res, url)) return;
  if (await dispatch(assistAdminRouter, "gateway", req, res, url)) return;
  if (await dispatch(transcribeRouter, "gateway", req, res, url)) return;
  if (!(await dispatch(gatewayRouter, "gateway", req, res, url))) send(res, req, { status: 404, body: errorBody("gateway", "M_UNRECOGNIZED", "找不到这个接口") });
}

function handler(fn: (req: IncomingMessage, res: ServerResponse) => Promise<void>) {
  return (req: IncomingMessage, res: ServerResponse) => {
    fn(req, res).catch((e) => {
      console.error("[devstack]", req.method, req.url, e);
      send(res, req, { status: 500, body: errorBody("gateway", "M_UNKNOWN", "服务器出错了") });
    });
  };
}

function listen(server: Server, port: number): Promise<void> {
  return new Promise((resolveListen, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => resolveListen());
  });
}

const servers: Server[] = [];
async function listenLoopback(fn: (req: IncomingMessage, res: ServerResponse) => Promise<void>, port: number): Promise<void> {
  const v4 = createServer(handler(fn));
  await listen(v4, port);
  servers.push(v4);
  // Browsers try ::1 first for *.localhost; IPv6 may be off, which is fine.
  const v6 = createServer(handler(fn));
  v6.once("error", () => undefined);
  v6.listen(port, "::1", () => servers.push(v6));
}

let stopping = false;
async function shutdown(code: number): Promise<void> {
  if (stopping) return;
  stopping = true;
  for (const s of servers) s.close();
  try {
    records.write();
  } catch (e) {
    console.error("[devstack] could not write the records:", e);
  }
  livekit.stop();
  await cloud.orgs.stopAll();
  rmSync(join(stateDir, "ready.json"), { force: true });
  process.exit(code);
}
process.on("SIGTERM", () => void shutdown(0));
// One bad request must not take every workspace down with it.
process.on("uncaughtException", (e) => console.error("[devstack] uncaught:", e));
process.on("SIGINT", () => void shutdown(0));

async function waitActive(org: Org): Promise<void> {
  while (org.status === "provisioning") await sleep(50);
  if (org.status !== "active") throw new Error(`workspace ${org.slug} failed: ${org.error}`);
}

async function main(): Promise<void> {
  mkdirSync(join(stateDir, "pids"), { recursive: true });
  writeFileSync(tokenFile, `${testToken}\n`, { mode: 0o600 });
  await listenLoopback(onWeb, WEB_PORT);
  await listenLoopback(onGateway, GATEWAY_PORT);
  // Hosted sites on a listener of their own, so every site has an origin apart from the app's.
  await listenLoopback((req, res) => gateway.sites.host.serve(req, res), SITES_PORT);

  const workspaces = [
    { slug: "acme", name: "Acme 科技", owner: "admin@acme.example" },
    { slug: "beta", name: "Beta 设计", owner: "admin@beta.example" },
  ];
  // A kept run reads back its workspaces and starts their homeservers again; the two built-in
  // ones are made only when they are missing.
  records.open(recordsFile);
  platform.afterRestart();
  cloud.orgs.resumeAll();
  const orgs = workspaces.map((w) => {
    const kept = cloud.orgs.get(w.slug);
    if (kept) return kept;
    const { user } = cloud.ensureUser(w.owner, "管理员");
    const org = cloud.orgs.create(w.name, w.slug, user);
    org.joinDomains = [w.owner.split("@")[1]!];
    return org;
  });
  if (livekit.available) livekit.start();
  else console.error("[devstack] no livekit-server in the build folder (devstack/setup installs it); calls are unavailable");
  await Promise.all(orgs.map(waitActive));
  if (livekit.running) await livekit.waitReady();

  if (args.seed) {
    cloud.devCodes = true;
    seeded ??= await seed(cloud, orgs[0]!, orgs[1]!);
  }
  records.write();
  const ready = {
    pid: process.pid,
    web: `http://localhost:${WEB_PORT}`,
    gateway_port: GATEWAY_PORT,
    livekit: livekit.running ? livekit.url : null,
    workspaces: orgs.map((o) => ({ slug: o.slug, name: o.name, homeserver: publicBase(o.slug), server_name: o.hs!.serverName, join_domain: o.joinDomains[0] })),
    seed: seeded,
  };
  writeFileSync(join(stateDir, "ready.json"), JSON.stringify(ready, null, 2));
  console.log(`[devstack] ready: ${ready.web}`);
}

main().catch((e) => {
  console.error("[devstack] start-up failed:", e);
  void shutdown(1);
});
