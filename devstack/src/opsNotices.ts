// Platform announcements: a direct chat from each workspace's "平台公告" bot to every recipient,
// read-only for them, sent in the background while the console polls the send history.
import { HttpError, str } from "./http";
import type { Homeserver } from "./homeserver";
import type { Org } from "./orgs";
import { records } from "./persist";

const BOT = "_dovrask_platform";
const enc = encodeURIComponent;
let txn = 0;

export interface Announcement {
  id: number;
  title: string;
  body: string;
  status: "sending" | "failed" | "done";
  sent: number;
  failed: number;
  targets: number;
  created_at: string;
  created_by: string;
  orgs: string[];
  audience: "admins" | "all";
  errors: string[];
}

interface Sender {
  targets(audience: "admins" | "all", slugs: string[]): { orgs: Org[]; people: number };
  readonly announcements: Announcement[];
  nextId(): number;
}

// The bot's direct chats by workspace and user, made on first use.
const rooms = new Map<string, string>();

function bot<T>(hs: Homeserver, method: string, path: string, body?: unknown): Promise<T> {
  return hs.call<T>(method, path + (path.includes("?") ? "&" : "?") + "user_id=" + enc(hs.userId(BOT)), hs.asToken, body);
}

async function roomWith(hs: Homeserver, userId: string): Promise<string> {
  const key = `${hs.serverName} ${userId}`;
  const known = rooms.get(key);
  if (known) return known;
  await hs.call("POST", "/_matrix/client/v3/register", hs.asToken, { type: "m.login.application_service", username: BOT }).catch(() => undefined);
  await bot(hs, "PUT", `/_matrix/client/v3/profile/${enc(hs.userId(BOT))}/displayname`, { displayname: "平台公告" }).catch(() => undefined);
  const { room_id } = await bot<{ room_id: string }>(hs, "POST", "/_matrix/client/v3/createRoom", {
    // Not the trusted preset: that would give the recipient the bot's power level.
    preset: "private_chat",
    is_direct: true,
    name: "平台公告",
    invite: [userId],
    // Recipients read; only the bot writes.
    power_level_content_override: { events_default: 100 },
  });
  // The recipient joins at once (as their own client would accept), so the notice is in their timeline.
  const { access_token: token } = await hs.call<{ access_token: string }>("POST", `/_synapse/admin/v1/users/${enc(userId)}/login`, hs.adminToken, {});
  await hs.call("POST", `/_matrix/client/v3/join/${enc(room_id)}`, token, {});
  await hs.call("POST", "/_matrix/client/v3/logout", token, {}).catch(() => undefined);
  rooms.set(key, room_id);
  return room_id;
}

export async function announce(sender: Sender, by: string, b: Record<string, unknown>): Promise<{ orgs: number; recipients: number }> {
  const title = str(b, "title", { max: 80 });
  const body = str(b, "body", { max: 4000 });
  if (!title.trim() || !body.trim()) throw new HttpError(400, "BAD_REQUEST", "请填写标题和正文");
  const audience = b.audience === "all" ? "all" : "admins";
  if (b.orgs !== undefined && (!Array.isArray(b.orgs) || b.orgs.some((s) => typeof s !== "string"))) throw new HttpError(400, "BAD_REQUEST", "企业列表不对");
  const slugs = (b.orgs as string[] | undefined) ?? [];
  const { orgs, people } = sender.targets(audience, slugs);
  if (people === 0) throw new HttpError(400, "NO_RECIPIENTS", "没有收件人");
  const a: Announcement = { id: sender.nextId(), title, body, status: "sending", sent: 0, failed: 0, targets: people, created_at: new Date().toISOString(), created_by: by, orgs: slugs, audience, errors: [] };
  sender.announcements.push(a);
  const text = `【Qevo 平台公告】${title}\n\n${body}`;
  void (async () => {
    for (const org of orgs) {
      const hs = org.hs!;
      for (const m of org.members.values()) {
        if (m.status !== "active" || !m.matrixReady || (audience === "admins" && m.role === "member")) continue;
        try {
          const room = await roomWith(hs, hs.userId(m.localpart));
          await bot(hs, "PUT", `/_matrix/client/v3/rooms/${enc(room)}/send/m.room.message/notice-${Date.now()}-${++txn}`, { msgtype: "m.notice", body: text });
          a.sent++;
        } catch (e) {
          a.failed++;
          a.errors.push(`${org.slug} · ${m.localpart}：${e instanceof Error ? e.message : String(e)}`);
        }
      }
    }
    a.status = a.sent === 0 ? "failed" : "done";
    records.changed();
  })().catch((e) => {
    a.status = "failed";
    a.errors.push(e instanceof Error ? e.message : String(e));
  });
  return { orgs: orgs.length, recipients: people };
}

/**
 * After a restart: a send the restart cut short ends as the send loop would have ended it, with
 * the people it never reached counted as failed. Sending again could reach someone twice.
 */
export function endCutShort(list: Announcement[]): void {
  for (const a of list) {
    if (a.status !== "sending") continue;
    const missed = Math.max(0, a.targets - a.sent - a.failed);
    a.failed += missed;
    a.errors.push(`发送途中服务重启，还有 ${missed} 人没有发出`);
    a.status = a.sent === 0 ? "failed" : "done";
    records.changed();
  }
}
