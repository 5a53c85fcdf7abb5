// Signing accounts in and out of the stored list.
import { createClient } from "matrix-js-sdk";
import { deviceName } from "./deviceName";
import {
  DEFAULT_HOMESERVER,
  type SessionOrg,
  type SessionRecord,
  listSessions,
  saveSessions,
  writeLastServer,
} from "./index";
import { activateSession } from "./sessions";

export { dropSession } from "./sessions";

export interface LoginReply {
  access_token: string;
  refresh_token?: string;
  expires_in_ms?: number;
  user_id: string;
  device_id: string;
}

export function recordFromReply(reply: LoginReply, homeserver: string, org?: SessionOrg | null): SessionRecord {
  const record: SessionRecord = {
    userId: reply.user_id,
    deviceId: reply.device_id,
    homeserver,
    accessToken: reply.access_token,
  };
  if (reply.refresh_token) record.refreshToken = reply.refresh_token;
  if (reply.expires_in_ms) record.expiresAt = Date.now() + reply.expires_in_ms;
  if (org) record.org = org;
  return record;
}

async function matrixLogin(homeserver: string, params: Record<string, unknown>): Promise<LoginReply> {
  const client = createClient({ baseUrl: homeserver, fetchFn: (input, init) => fetch(input, init) });
  return (await client.loginRequest({
    ...params,
    initial_device_display_name: deviceName(),
    refresh_token: true,
  } as Parameters<typeof client.loginRequest>[0])) as unknown as LoginReply;
}

export async function login(user: string, password: string, homeserver: string = DEFAULT_HOMESERVER): Promise<void> {
  const reply = await matrixLogin(homeserver, {
    type: "m.login.password",
    identifier: { type: "m.id.user", user: user.trim() },
    password,
  });
  await addSession(recordFromReply(reply, homeserver));
}

export async function loginWithJwt(homeserver: string, jwt: string, org?: SessionOrg | null): Promise<void> {
  const reply = await matrixLogin(homeserver, { type: "org.matrix.login.jwt", token: jwt });
  await addSession(recordFromReply(reply, homeserver, org));
}

export async function loginWithIssuedToken(homeserver: string, reply: LoginReply, org?: SessionOrg | null): Promise<void> {
  await addSession(recordFromReply(reply, homeserver, org));
}

export async function addSession(record: SessionRecord): Promise<void> {
  writeLastServer(record.homeserver, record.org);
  const list = listSessions();
  const at = list.findIndex((r) => r.userId === record.userId);
  if (at >= 0) list[at] = record;
  else list.push(record);
  await saveSessions(list);
  await activateSession(record);
}
