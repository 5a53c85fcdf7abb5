// The getting-started checklist's rules: which steps exist, which are done, and when it shows.
import type { MatrixClient, Room } from "matrix-js-sdk";
import { KnownMembership } from "matrix-js-sdk";
import { isGroup } from "../core/conversations";
import { directory, isSystemBot, serverPart } from "../core/people";
import { listAiGrants } from "../ai/AiGatewayApi";
import { listSites, sitesInfo } from "../work/SitesApi";
import { t } from "../shell/i18n";

export const GETSTARTED_TYPE = "com.dovrask.getstarted";
export const LATER_MS = 259_200_000;

export interface GetStartedPrefs {
  dismissed?: boolean;
  hidden_until?: number;
  celebrated?: boolean;
}

export type StepKey = "invite" | "ai" | "group" | "site" | "mobile";

export interface Step {
  key: StepKey;
  title: string;
  hint: string;
  done: boolean;
}

/** What the lookups found; the group step is evaluated at every render from the rooms. */
export interface Lookups {
  invite: boolean;
  ai: boolean;
  site: boolean | null;
  mobile: boolean;
}

/** The stored preferences, or null when they could not be read: nothing may be written then. */
export function readPrefs(client: MatrixClient | null): GetStartedPrefs | null {
  if (!client) return null;
  try {
    const content = client.getAccountData(GETSTARTED_TYPE as never)?.getContent();
    return content && typeof content === "object" ? (content as GetStartedPrefs) : {};
  } catch {
    return null;
  }
}

// Reading a big group's members for its bots is the costly part: kept per room until its count moves.
const botFree = new WeakMap<Room, { joined: number; free: boolean }>();

function withoutBots(room: Room): boolean {
  const joined = room.getJoinedMemberCount();
  const known = botFree.get(room);
  if (known?.joined === joined) return known.free;
  const free = !room.getJoinedMembers().some((m) => isSystemBot(m.userId));
  botFree.set(room, { joined, free });
  return free;
}

export function hasOwnGroup(rooms: Room[]): boolean {
  return rooms.some((room) => room.getMyMembership() === KnownMembership.Join && isGroup(room) && withoutBots(room));
}

export async function lookUp(client: MatrixClient, nativeApp: boolean): Promise<Lookups> {
  const me = client.getUserId() ?? "";
  const server = serverPart(me);
  const [invite, ai, site, mobile] = await Promise.all([
    directory()
      .then((people) => people.some((p) => p.userId !== me && serverPart(p.userId) === server && !(p as { org?: string }).org))
      .catch(() => false),
    listAiGrants()
      .then((r) => (r.grants ?? []).some((g) => g.status !== "revoked"))
      .catch(() => false),
    // Only a failing sites list, after the service answered, fails the whole lookup.
    sitesInfo().then(
      () => listSites("all").then((list) => list.length > 0),
      () => null,
    ),
    nativeApp
      ? Promise.resolve(true)
      : client.getDevices().then(
          (r) => r.devices.some((d) => /android|ios/i.test(d.display_name ?? "")),
          () => false,
        ),
  ]);
  return { invite, ai, site, mobile };
}

export function stepsOf(found: Lookups, group: boolean): Step[] {
  const steps: Step[] = [
    { key: "invite", title: t("邀请同事", "Invite colleagues"), hint: t("发邀请链接或填同事邮箱，他们注册后就能一起用", "Send an invite link or enter colleagues’ emails; once they sign up you can work together"), done: found.invite },
    { key: "ai", title: t("连接你的 AI", "Connect your AI"), hint: t("Claude、ChatGPT 等以你的身份收发消息、整理文件、做系统", "Claude, ChatGPT and others send messages, organize files and build tools as you"), done: found.ai },
    { key: "group", title: t("建一个群", "Create a group"), hint: t("按项目或团队拉群，讨论有地方沉淀", "Start a group per project or team so discussions have a home"), done: group },
  ];
  if (found.site !== null) {
    steps.push({ key: "site", title: t("让 AI 建第一个站点", "Have AI build your first site"), hint: t("一句话做出报销登记、台账、项目主页这类内部小系统", "One sentence builds internal tools like expense logs, registers or project pages"), done: found.site });
  }
  steps.push({ key: "mobile", title: t("装手机端", "Install the mobile app"), hint: t("路上也能收消息、批审批", "Get messages and approve requests on the go"), done: found.mobile });
  return steps;
}

export function isVisible(prefs: GetStartedPrefs, stepsLeft: number, now: number): boolean {
  if (prefs.dismissed === true) return false;
  if (typeof prefs.hidden_until === "number" && prefs.hidden_until > now) return false;
  return stepsLeft > 0 || prefs.celebrated !== true;
}
