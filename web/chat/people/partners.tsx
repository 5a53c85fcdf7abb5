// Partner organisations: the cloud's list of linked workspaces and the people they share, kept per
// workspace; the badge and banner that mark people of other organisations; and which invitations
// the chat core may join by itself.
import { useMemo, useSyncExternalStore } from "react";
import type { Room } from "matrix-js-sdk";
import { currentSession, listSessions, type SessionRecord } from "../../core/index";
import { setExternalPeople, type PersonEntry } from "../../core/people";
import { currentLiveClient, myId, onSessionSwitch, setInviteFilter } from "../../core/sessions";
import { api, cloudSession } from "../../onboarding/cloud";
import { t } from "../../shell/i18n";
import { membersVersion } from "../timeline/rowMemo";
import { serverPart } from "../../core/userIds";
import { useAllMembers } from "../../core/members";
import { quoteNames } from "../../shell/uiFormat";
import "../chat.css";

export const CONTACTS_FRESH_MS = 60_000;
export const CONTACTS_REFRESH_MS = 300_000;

export interface PartnerOrg {
  name: string;
  slug: string;
  server_name: string;
  avatar?: string | null;
}

export interface PartnerPerson {
  mxid: string;
  name: string;
  dept?: string;
  title?: string;
}

export interface ExternalContacts {
  orgs: Array<{ org: PartnerOrg; people: PartnerPerson[] }>;
  ended: Array<{ name: string; slug: string; server_name: string }>;
  at: number;
}

export interface ExternalOrgTag {
  name: string;
  slug: string;
  status: "active" | "ended" | "unknown";
}

export interface Exposure {
  visible_to: Array<{ name: string }>;
  hidden_from: Array<{ name: string }>;
}

const entries = new Map<string, ExternalContacts>();
const inFlight = new Map<string, Promise<ExternalContacts | null>>();
const listeners = new Set<() => void>();
let version = 0;

function currentSlug(): string {
  return currentSession()?.org?.slug ?? "";
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

const list = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

function readReply(body: Record<string, unknown>): ExternalContacts {
  const orgs = list<{ org?: PartnerOrg; people?: unknown }>(body.orgs)
    .filter((o) => o && o.org && typeof o.org.server_name === "string")
    .map((o) => ({ org: o.org!, people: list<PartnerPerson>(o.people).filter((p) => p && typeof p.mxid === "string") }));
  const ended = list<{ name: string; slug: string; server_name: string }>(body.ended).filter((o) => o && typeof o.server_name === "string");
  return { orgs, ended, at: Date.now() };
}

export function externalContactsOf(slug: string = currentSlug()): ExternalContacts | null {
  return entries.get(slug) ?? null;
}

export function loadExternalContacts(slug: string = currentSlug(), force = false): Promise<ExternalContacts | null> {
  if (!slug || !cloudSession()) return Promise.resolve(null);
  const cached = entries.get(slug) ?? null;
  if (!force && cached && Date.now() - cached.at < CONTACTS_FRESH_MS) return Promise.resolve(cached);
  const running = inFlight.get(slug);
  if (running) return running;
  const request = api("GET", `/orgs/${encodeURIComponent(slug)}/external-contacts`)
    .then((body) => {
      const entry = readReply(body);
      entries.set(slug, entry);
      if (slug === currentSlug()) registerPeople();
      version++;
      for (const l of [...listeners]) l();
      if (slug === currentSlug()) joinPartnerInvites();
      return entry;
    })
    .catch(() => entries.get(slug) ?? null)
    .finally(() => inFlight.delete(slug));
  inFlight.set(slug, request);
  return request;
}

export function myExposure(slug: string): Promise<Exposure> {
  return api<Exposure>("GET", `/orgs/${encodeURIComponent(slug)}/me/exposure`);
}

/** Servers of the organisations a workspace collaborates with now (ended ones excluded). */
function partnerServers(slug: string | undefined): Set<string> {
  const entry = slug ? entries.get(slug) : undefined;
  return new Set((entry?.orgs ?? []).map((o) => o.org.server_name));
}

export function externalOrgOf(userId: string, ownId: string = myId()): ExternalOrgTag | null {
  if (!ownId || !userId) return null;
  const server = serverPart(userId);
  if (!server || server === serverPart(ownId)) return null;
  const entry = entries.get(currentSlug());
  const active = entry?.orgs.find((o) => o.org.server_name === server);
  if (active) return { name: active.org.name, slug: active.org.slug, status: "active" };
  const ended = entry?.ended.find((o) => o.server_name === server);
  if (ended) return { name: ended.name, slug: ended.slug, status: "ended" };
  return { name: server.split(".")[0]!, slug: "", status: "unknown" };
}

export function externalOrgsOf(userIds: Iterable<string>): ExternalOrgTag[] {
  const seen = new Map<string, ExternalOrgTag>();
  for (const id of userIds) {
    const tag = externalOrgOf(id);
    if (tag && !seen.has(tag.name)) seen.set(tag.name, tag);
  }
  return [...seen.values()];
}

export function useExternalContacts(): ExternalContacts | null {
  useSyncExternalStore(subscribe, () => version);
  return externalContactsOf();
}

// ---- invitations ---------------------------------------------------------

// Only a named inviter on our own server or on a partner's counts: the stripped state of an
// invitation is written by the inviting server, so "no inviter" is no reason to trust it.
export function acceptsInvite(inviterId: string, record: SessionRecord): boolean {
  if (!inviterId) return false;
  const server = serverPart(inviterId);
  if (!server) return false;
  return server === serverPart(record.userId) || partnerServers(record.org?.slug).has(server);
}

export function joinPartnerInvites(): void {
  const lc = currentLiveClient();
  if (!lc) return;
  const me = lc.record.userId;
  const partners = partnerServers(lc.record.org?.slug);
  if (partners.size === 0) return;
  for (const room of lc.client.getRooms()) {
    if (room.getMyMembership() !== "invite") continue;
    const inviter = room.currentState.getStateEvents("m.room.member", me)?.getSender() ?? "";
    const server = serverPart(inviter);
    if (server && server !== serverPart(me) && partners.has(server)) lc.client.joinRoom(room.roomId).catch(() => undefined);
  }
}

// ---- people provider -------------------------------------------------------

async function partnerPeople(): Promise<PersonEntry[]> {
  const entry = await loadExternalContacts();
  return (entry?.orgs ?? []).flatMap((o) => o.people.map((p) => ({ userId: p.mxid, name: p.name, org: o.org.name })));
}

function registerPeople(): void {
  setExternalPeople(partnerPeople);
}

// ---- views -----------------------------------------------------------------

export function ExternalOrgBadge({ tag }: { tag: ExternalOrgTag }) {
  const ended = tag.status === "ended";
  const title = ended
    ? t("{name}（协作关系已解除）", "{name} (collaboration ended)", { name: tag.name })
    : t("外部组织：{name}", "External organization: {name}", { name: tag.name });
  return (
    <span data-external-org={tag.status} title={title}
      style={{ display: "inline-block", marginLeft: 4, padding: "0 5px", borderRadius: 4, fontSize: 11, lineHeight: "16px", whiteSpace: "nowrap",
        background: ended ? "var(--panel)" : "rgba(245,158,11,.14)", color: ended ? "var(--ink-3)" : "#b45309", textDecoration: ended ? "line-through" : undefined }}>
      {t("外部", "External")} · {tag.name}
    </span>
  );
}

/** The badge of one person, redrawn when the contacts load. */
export function PersonOrgBadge({ userId }: { userId: string }) {
  useExternalContacts();
  const tag = externalOrgOf(userId);
  return tag ? <ExternalOrgBadge tag={tag} /> : null;
}


export function ExternalMembersBanner({ room }: { room: Room }) {
  const contacts = useExternalContacts();
  const members = membersVersion(room);
  const loaded = useAllMembers(room);
  // A big group's members are read again only when they, or what partners share, change.
  const tags = useMemo(
    () => externalOrgsOf(room.getMembers().filter((m) => m.membership === "join" || m.membership === "invite").map((m) => m.userId)),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- these decide when the members are read again
    [room, contacts, loaded, members],
  );
  const ended = tags.filter((tag) => tag.status === "ended");
  const others = tags.filter((tag) => tag.status !== "ended");
  if (tags.length === 0) return null;
  return (
    <div data-external-banner className="external-members-banner">
      {others.length > 0 && (
        <div>
          <span style={{ fontWeight: 600, marginRight: 6 }}>{t("外部", "External")}</span>
          {t("此会话有 {orgs} 的成员，请注意信息安全", "This chat includes members of {orgs}. Mind what you share.", { orgs: quoteNames(others) })}
          <span style={{ marginLeft: 8, color: "var(--ink-3)" }}>{t("AI 代你发消息前需你确认", "Your AI asks you before sending messages here")}</span>
        </div>
      )}
      {ended.length > 0 && (
        <div>{t("与 {orgs} 的协作关系已解除：对方收不到新消息，历史消息保留", "Collaboration with {orgs} has ended: they won’t receive new messages, and history is kept", { orgs: quoteNames(ended) })}</div>
      )}
    </div>
  );
}

// ---- registration ------------------------------------------------------------

let installed = false;

export function installPartners(): void {
  if (installed) return;
  installed = true;
  registerPeople();
  setInviteFilter(acceptsInvite);
  onSessionSwitch((record) => {
    const slug = record.org?.slug;
    if (slug) void loadExternalContacts(slug, true);
    for (const other of listSessions()) {
      const otherSlug = other.org?.slug;
      if (otherSlug && otherSlug !== slug) void loadExternalContacts(otherSlug);
    }
  });
  if (typeof window !== "undefined") {
    window.addEventListener("focus", () => void loadExternalContacts());
    setInterval(() => void loadExternalContacts(undefined, true), CONTACTS_REFRESH_MS);
  }
  if (currentSlug()) void loadExternalContacts();
}

// Importing the module sets partners up, as the chat feature does at start (once either way).
installPartners();
