// Placeholder until the session store lands: no saved accounts yet.
export interface SessionRecord {
  userId: string;
  deviceId: string;
  homeserver: string;
  accessToken: string;
  refreshToken?: string;
  expiresAt?: number;
  org?: { slug: string; name: string; avatar?: string };
}

export async function restoreSecureSession(): Promise<void> {}

export function listSessions(): SessionRecord[] {
  return [];
}
