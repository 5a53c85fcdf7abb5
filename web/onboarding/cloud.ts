// Client of the cloud service: accounts, workspaces, membership and the QR relay's base address.
// Its session is not a Matrix account; its token never goes to a homeserver or gateway.
import { DEFAULT_HOMESERVER, serverSetting, setCloudMigration, vaultActive, vaultGet, vaultSet } from "../core/index";
import { AppConfigCopy } from "../shell/AppConfigCopy";
import { lang, t, type Values } from "../shell/i18n";

export function cloudBase(setting: string = DEFAULT_HOMESERVER): string {
  if (!setting) return "";
  const base = setting.replace(/\/$/, "");
  return base.includes("/_cloud") ? base : base + "/_cloud";
}

export const CLOUD = cloudBase(serverSetting(import.meta.env?.VITE_DEFAULT_HOMESERVER as string | undefined, AppConfigCopy.build.cloudUrl));

export interface CloudUser {
  id?: string;
  email: string;
  name: string;
  [key: string]: unknown;
}

export interface CloudSession {
  token: string;
  user: CloudUser;
}

export type OrgStatus = "provisioning" | "active" | "failed" | "pending_review" | "rejected" | "suspended" | "deleted";

export interface CloudOrg {
  slug: string;
  name: string;
  status: OrgStatus | string;
  member_status: string | null;
  role: "owner" | "admin" | "member" | null;
  user_id: string | null;
  host: string;
  avatar: string | null;
}

export interface PublicOrg {
  slug: string;
  name: string;
  host?: string;
  avatar?: string | null;
  via?: "email_invite" | "domain" | string;
}

export class CloudError extends Error {
  readonly status: number;
  readonly code: string;
  /** The rest of the error reply (for example when a lock ends). */
  readonly detail: Record<string, unknown>;

  constructor(status: number, code: string, message: string, detail: Record<string, unknown> = {}) {
    super(message);
    this.name = "CloudError";
    this.status = status;
    this.code = code;
    this.detail = detail;
  }
}

// ---- server messages -----------------------------------------------------

type Pair = readonly [string, string];

// Exact server texts; the Chinese side is the server's own text.
// text-pairs
const MESSAGES: Record<string, string> = {
  "请填写组织地址": "Enter a workspace address",
  "至少 3 个字符": "At least 3 characters",
  "最多 30 个字符": "At most 30 characters",
  "只能用小写字母、数字和连字符，以字母开头": "Lowercase letters, numbers and hyphens only, starting with a letter",
  "这个地址是保留字，换一个吧": "This address is reserved. Pick another one",
  "这个地址已被占用": "This address is taken",
  "这个地址刚刚被占用了，换一个吧": "This address was just taken. Pick another one",
  "组织名称 2–40 个字": "Workspace names are 2–40 characters",
  "这个网络今天创建的组织太多了": "Too many workspaces created from this network today",
  "生成服务器配置": "Generating server configuration",
  "启动专属服务器": "Starting your dedicated server",
  "等待服务器就绪": "Waiting for the server to be ready",
  "初始化管理机器人": "Setting up the admin bot",
  "创建默认群": "Creating the default group",
  "为你开通账号": "Creating your account",
  "邮箱格式不对": "Invalid email address",
  "请使用工作邮箱或常用邮箱": "Use your work email or an email you use often",
  "验证码已发送，请 1 分钟后再试": "A code was just sent. Try again in a minute",
  "这个邮箱获取验证码次数太多，请 1 小时后再试": "Too many codes requested for this email. Try again in an hour",
  "邮件暂时发不出去，请稍后再试": "Email can’t be sent right now. Try again later",
  "验证码已过期，请重新获取": "The code expired. Request a new one",
  "错误次数太多，请重新获取验证码": "Too many wrong attempts. Request a new code",
  "账户已被锁定": "This account is locked",
  "已经发过了，请查收邮件": "Already sent. Check your email",
  "登录请求缺少 state，请刷新页面重试": "The sign-in request is missing its state. Refresh the page and try again",
  "尚未开通该登录方式": "This sign-in method isn’t available",
  "登录已失效，请重新登录": "Your sign-in is no longer valid. Sign in again",
  "登录已过期，请重新登录": "Your sign-in expired. Sign in again",
  "人机验证未通过，请刷新重试": "Verification failed. Refresh and try again",
  "找不到这个组织": "Workspace not found",
  "你在该组织的账号已被停用，请联系管理员": "Your account in this workspace is deactivated. Contact an admin",
  "你在该组织的账号已被管理员停用，请联系管理员": "An admin deactivated your account in this workspace. Contact an admin",
  "你还不是这个组织的成员": "You aren’t a member of this workspace yet",
  "组织正在开通中": "The workspace is still being set up",
  "组织当前不可用": "The workspace is unavailable right now",
  "只有创建者可以重试": "Only the owner can retry",
  "只有创建者可以删除组织": "Only the owner can delete the workspace",
  "需要管理员邀请才能加入": "You need an invitation from an admin to join",
  "邀请链接无效": "Invalid invite link",
  "邀请链接已被管理员撤销": "An admin revoked this invite link",
  "邀请链接已过期，请让管理员重新发一个": "This invite link expired. Ask an admin for a new one",
  "邀请链接已达使用次数上限": "This invite link has been used the maximum number of times",
  "这个邀请是发给另一个邮箱的，请用被邀请的邮箱登录": "This invite was sent to a different email. Sign in with the invited email",
  "邀请发得太快了，请稍后再试": "Invites are being sent too fast. Try again later",
  "请填写邮箱": "Enter an email address",
  "你已经是这个企业的成员": "You’re already a member of this workspace",
  "这个企业只接受管理员邀请，请联系管理员邀请你": "This workspace only accepts admin invitations. Ask an admin to invite you",
  "这个企业待处理的申请太多了，请直接联系管理员邀请你": "This workspace has too many pending requests. Ask an admin to invite you directly",
  "没有待审批的申请": "There is no pending request",
  "没有选中申请": "No requests selected",
  "这些申请已经处理过了": "These requests have already been handled",
};

// text-pairs
const PATTERNS: ReadonlyArray<{ re: RegExp; names: string[]; pair: Pair }> = [
  { re: /^验证码不对，还可以试 (\d+) 次$/, names: ["n"], pair: ["验证码不对，还可以试 {n} 次", "Wrong code. {n} attempt(s) left"] },
  { re: /^每个账户每天最多创建 (\d+) 个组织$/, names: ["n"], pair: ["每个账户每天最多创建 {n} 个组织", "Each account can create up to {n} workspaces per day"] },
  { re: /^「(.+)」的席位已满（(\d+) 人），请联系管理员升级套餐$/, names: ["name", "n"], pair: ["「{name}」的席位已满（{n} 人），请联系管理员升级套餐", "“{name}” is full ({n} seats). Ask an admin to upgrade the plan"] },
  { re: /^邮箱格式不对：(.+)$/, names: ["email"], pair: ["邮箱格式不对：{email}", "Invalid email address: {email}"] },
  { re: /^申请没有通过，(.+) 之后可以再申请$/, names: ["date"], pair: ["申请没有通过，{date} 之后可以再申请", "Your request wasn’t approved. You can apply again after {date}"] },
  { re: /^「(.+)」的席位已满，请先升级套餐$/, names: ["name"], pair: ["「{name}」的席位已满，请先升级套餐", "“{name}” is out of seats. Upgrade the plan first"] },
  { re: /^席位只剩 (\d+) 个，选中了 (\d+) 人$/, names: ["left", "n"], pair: ["席位只剩 {left} 个，选中了 {n} 人", "Only {left} seat(s) left, but {n} people are selected"] },
];

/** The bilingual text a non-Chinese interface shows for a server text, or null to show it unchanged. */
export function serverMessagePair(text: string, code = "ERROR"): { pair: Pair; values?: Values } | null {
  if (!text) return null;
  const en = MESSAGES[text];
  if (en !== undefined) return { pair: [text, en] };
  for (const p of PATTERNS) {
    const m = p.re.exec(text);
    if (m) return { pair: p.pair, values: Object.fromEntries(p.names.map((name, i) => [name, m[i + 1]!])) };
  }
  // text-pairs
  if (/[\u4e00-\u9fff]/.test(text)) return { pair: ["操作失败（{code}）", "Something went wrong ({code})"], values: { code } };
  return null;
}

export function localizeServerMessage(text: string, code = "ERROR"): string {
  if (lang === "zh") return text;
  const hit = serverMessagePair(text, code);
  return hit ? t(hit.pair[0], hit.pair[1], hit.values) : text; // text-pairs
}

// ---- session -------------------------------------------------------------

const CLOUD_KEY = "dovrask.cloud";
const VAULT_ENTRY = "cloud";
export const OAUTH_STATE_KEY = "dovrask.oauth_state";

// A token whose vault write failed lives here for this run only.
let memoryToken: string | null = null;

function readStored(): { token?: string; user?: CloudUser } | null {
  try {
    const raw = localStorage.getItem(CLOUD_KEY);
    return raw ? (JSON.parse(raw) as { token?: string; user?: CloudUser }) : null;
  } catch {
    return null;
  }
}

export function cloudSession(): CloudSession | null {
  const stored = readStored();
  if (!stored?.user) return null;
  const token = stored.token || vaultGet(VAULT_ENTRY) || memoryToken;
  return token ? { token, user: stored.user } : null;
}

export async function setCloudSession(session: CloudSession | null): Promise<boolean> {
  memoryToken = null;
  if (!session) {
    try {
      localStorage.removeItem(CLOUD_KEY);
    } catch {
      // nothing stored
    }
    await vaultSet({ [VAULT_ENTRY]: undefined });
    return true;
  }
  if (!vaultActive()) {
    localStorage.setItem(CLOUD_KEY, JSON.stringify(session));
    return true;
  }
  localStorage.setItem(CLOUD_KEY, JSON.stringify({ user: session.user }));
  const ok = await vaultSet({ [VAULT_ENTRY]: session.token });
  if (!ok) memoryToken = session.token;
  return ok;
}

export async function migrateCloudSession(): Promise<void> {
  try {
    const stored = readStored();
    if (!vaultActive() || !stored?.token || !stored.user) return;
    if (await vaultSet({ [VAULT_ENTRY]: stored.token })) localStorage.setItem(CLOUD_KEY, JSON.stringify({ user: stored.user }));
  } catch {
    // stays as it was; the next start tries again
  }
}

/** Lets the account restore move a stored cloud token into the vault; set before the restore runs. */
export function installCloudMigration(): void {
  setCloudMigration(migrateCloudSession);
}

// Any import of the cloud's module brings the migration with it; the entry module also sets it explicitly.
installCloudMigration();

// ---- requests ------------------------------------------------------------

export interface ApiOptions {
  raw?: Blob;
  signal?: AbortSignal;
}

export async function api<T = Record<string, unknown>>(method: string, path: string, body?: unknown, options: ApiOptions = {}): Promise<T> {
  if (!CLOUD) throw new CloudError(0, "NO_CLOUD", t("当前部署没有开通自助注册", "Self-service sign-up isn’t enabled on this deployment"));
  const session = cloudSession();
  const headers: Record<string, string> = { "content-type": options.raw?.type || "application/json" };
  if (session) headers.authorization = "Bearer " + session.token;
  let reply: Response;
  try {
    reply = await fetch(CLOUD + path, {
      method,
      headers,
      body: options.raw ?? (body === undefined ? undefined : JSON.stringify(body)),
      signal: options.signal,
    });
  } catch (err) {
    if (options.signal?.aborted) throw err;
    throw new CloudError(0, "NETWORK", t("网络连接失败，请检查网络", "Network error. Check your connection"));
  }
  let data: Record<string, unknown> = {};
  try {
    const parsed: unknown = await reply.json();
    if (parsed && typeof parsed === "object") data = parsed as Record<string, unknown>;
  } catch {
    data = {};
  }
  if (reply.status === 401 && session) await setCloudSession(null);
  if (!reply.ok) {
    const code = typeof data.error === "string" && data.error ? data.error : "ERROR";
    const message = typeof data.message === "string" && data.message
      ? localizeServerMessage(data.message, code)
      : t("请求失败（{status}）", "Request failed ({status})", { status: reply.status });
    throw new CloudError(reply.status, code, message, data);
  }
  return data as T;
}

/** The cloud no longer accepts the session (it has already been cleared): sign in again by e-mail. */
export const sessionRefused = (err: unknown): boolean => err instanceof CloudError && err.status === 401;

// ---- configuration -------------------------------------------------------

export interface CloudConfig {
  providers?: string[];
  brand_domain?: string;
  mcp_url?: string | null;
}

let configPromise: Promise<CloudConfig | null> | null = null;

export function cloudConfig(): Promise<CloudConfig | null> {
  if (!CLOUD) return Promise.resolve(null);
  configPromise ??= api<CloudConfig>("GET", "/config").catch(() => {
    configPromise = null;
    return null;
  });
  return configPromise;
}

export function probeCloud(timeout = 10_000): Promise<"ok" | "down"> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve("down"), timeout);
    void cloudConfig().then((config) => {
      clearTimeout(timer);
      resolve(config ? "ok" : "down");
    });
  });
}

/** Only a path on the cloud's own host: "@host/…" or "//host/…" glued to the origin would load from elsewhere. */
export function avatarUrl(org: { avatar?: string | null } | null | undefined, cloud: string = CLOUD): string | null {
  if (!org?.avatar || !cloud) return null;
  if (!/^\/(?![/\\])/.test(org.avatar)) return null;
  const origin = cloud.replace(/\/_cloud$/, "");
  const url = origin + org.avatar;
  try {
    return new URL(url).origin === new URL(origin).origin ? url : null;
  } catch {
    return null;
  }
}

export interface MeReply {
  user: CloudUser;
  orgs: CloudOrg[];
  joinable: PublicOrg[];
  requested: PublicOrg[];
}

export async function me(): Promise<MeReply> {
  const r = await api<Partial<MeReply>>("GET", "/me");
  return { user: r.user!, orgs: r.orgs ?? [], joinable: r.joinable ?? [], requested: r.requested ?? [] };
}

export async function updateMyName(name: string): Promise<CloudUser> {
  const user = await api<CloudUser>("PATCH", "/me", { name: name.trim() });
  const session = cloudSession();
  if (session) await setCloudSession({ ...session, user });
  return user;
}

// ---- sign-in -------------------------------------------------------------

const enc = encodeURIComponent;

export const sendCode = (email: string) => api<{ dev_code?: string }>("POST", "/auth/email/start", { email });

export async function verifyCode(email: string, code: string, name?: string): Promise<{ user: CloudUser; is_new: boolean }> {
  const r = await api<{ session: string; user: CloudUser; is_new?: boolean }>("POST", "/auth/email/verify", { email, code, name });
  await setCloudSession({ token: r.session, user: r.user });
  return { user: r.user, is_new: r.is_new === true };
}

export const findWorkspaces = (email: string) => api("POST", "/auth/find", { email });

function base64url(bytes: Uint8Array): string {
  let text = "";
  for (const b of bytes) text += String.fromCharCode(b);
  return btoa(text).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

/** 32 random bytes in base64url: a verifier, or the state that marks one sign-in's return. */
export const randomSecret = (): string => base64url(crypto.getRandomValues(new Uint8Array(32)));

export async function pkcePair(): Promise<{ verifier: string; challenge: string }> {
  const verifier = randomSecret();
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier));
  return { verifier, challenge: base64url(new Uint8Array(digest)) };
}

/** The desktop host's one-shot return port, and the state its return must carry back. */
export interface Loopback {
  port: number;
  state: string;
}

/** Starts OAuth; with `loopback` the provider runs in the system browser and returns to that port. */
export async function oauthStart(provider: string, returnHash: string, loopback?: Loopback): Promise<{ redirect: string }> {
  const { verifier, challenge } = await pkcePair();
  sessionStorage.setItem(OAUTH_STATE_KEY, verifier);
  const extra = loopback ? `&loopback=${loopback.port}&loopback_state=${enc(loopback.state)}` : "";
  return api<{ redirect: string }>("GET", `/auth/oauth/${enc(provider)}/start?json=1&csh=${enc(challenge)}&return=${enc(returnHash)}${extra}`);
}

export async function oauthExchange(code: string): Promise<{ user: CloudUser }> {
  const verifier = sessionStorage.getItem(OAUTH_STATE_KEY);
  sessionStorage.removeItem(OAUTH_STATE_KEY);
  if (!verifier) throw new CloudError(400, "BAD_STATE", t("登录链接无效：请在本页面重新点击登录", "Invalid sign-in link. Start sign-in again from this page"));
  const r = await api<{ session: string; user: CloudUser }>("POST", "/auth/oauth/exchange", { code, state: verifier });
  await setCloudSession({ token: r.session, user: r.user });
  return { user: r.user };
}

export async function cloudLogout(): Promise<void> {
  await api("POST", "/auth/logout").catch(() => undefined);
  await setCloudSession(null);
}

// ---- workspaces ----------------------------------------------------------

export interface SlugCheck {
  ok: boolean;
  problem?: string;
  suggestion?: string;
}

export async function checkSlug(slug: string, name = "", signal?: AbortSignal): Promise<SlugCheck> {
  const r = await api<SlugCheck>("GET", `/orgs/check?slug=${enc(slug)}&name=${enc(name)}`, undefined, { signal });
  return r.problem ? { ...r, problem: localizeServerMessage(r.problem) } : r;
}

export interface ProvisionStep {
  key: string;
  label: string;
  status: "pending" | "running" | "done" | "failed";
}

const localSteps = (steps: ProvisionStep[] | undefined) => (steps ?? []).map((s) => ({ ...s, label: localizeServerMessage(s.label) }));

export async function createOrg(name: string, slug: string, myName?: string): Promise<{ org: CloudOrg; steps: ProvisionStep[] }> {
  const r = await api<{ org: CloudOrg; steps: ProvisionStep[] }>("POST", "/orgs", { name, slug, my_name: myName });
  return { org: r.org, steps: localSteps(r.steps) };
}

export interface OrgStatusReply {
  status: string;
  steps: ProvisionStep[];
  error?: string;
  elapsed_ms?: number;
  review?: { email?: string; note?: string } | null;
}

export async function orgStatus(slug: string): Promise<OrgStatusReply> {
  const r = await api<OrgStatusReply>("GET", `/orgs/${enc(slug)}/status`);
  return { ...r, steps: localSteps(r.steps) };
}

export const retryOrg = (slug: string) => api("POST", `/orgs/${enc(slug)}/retry`);
export const deleteOrg = (slug: string, confirm?: string) => api("DELETE", `/orgs/${enc(slug)}`, { confirm });
export const publicOrg = (slug: string) => api<{ org: PublicOrg }>("GET", `/orgs/${enc(slug)}/public`);
export const joinOrg = (slug: string) => api("POST", `/orgs/${enc(slug)}/join`);

export interface JoinRequestState {
  member: boolean;
  request: { status: string; note?: string; decision_note?: string; retry_at?: string | null } | null;
  can_apply: boolean;
  blocked: { code: string; message: string } | null;
}

export const joinRequestState = (slug: string) => api<JoinRequestState>("GET", `/orgs/${enc(slug)}/join-request`);
export const submitJoinRequest = (slug: string, note: string) => api("POST", `/orgs/${enc(slug)}/join-request`, { note });
export const withdrawJoinRequest = (slug: string) => api("DELETE", `/orgs/${enc(slug)}/join-request`);

export async function enterOrg(slug: string): Promise<void> {
  const r = await api<{ homeserver: string; jwt: string; org: { slug: string; name: string; avatar?: string | null } }>("POST", `/orgs/${enc(slug)}/login`);
  const { loginWithJwt } = await import("../core/accounts");
  await loginWithJwt(r.homeserver, r.jwt, { slug: r.org.slug, name: r.org.name, avatar: r.org.avatar ?? undefined });
  location.hash = "#/";
}

export interface InvitePreview {
  org?: PublicOrg;
  inviter?: string | null;
  members?: number;
  email_hint?: string | null;
  problem?: string;
}

export async function previewInvite(code: string): Promise<InvitePreview> {
  const r = await api<InvitePreview>("GET", `/invites/${enc(code)}`);
  return r.problem ? { ...r, problem: localizeServerMessage(r.problem) } : r;
}

export const acceptInvite = (code: string) => api("POST", `/invites/${enc(code)}/accept`);

export const createInviteLink = (slug: string, options: Record<string, unknown>) =>
  api<{ url: string }>("POST", `/orgs/${enc(slug)}/invites`, { kind: "link", ...options });

export const inviteEmails = (slug: string, emails: string[], role = "member") =>
  api<{ results: Array<{ email: string; status: string }> }>("POST", `/orgs/${enc(slug)}/invites`, { kind: "email", emails, role });

const EMAIL_IN_TEXT = /[^\s,;，；<>"'“”‘’]+@[^\s,;，；<>"'“”‘’]+\.[a-z]{2,}/gi;

export function parseEmails(text: string): string[] {
  const seen = new Set<string>();
  for (const m of text.matchAll(EMAIL_IN_TEXT)) seen.add(m[0].toLowerCase());
  return [...seen];
}
