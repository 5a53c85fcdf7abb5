// A browser signed in as a homeserver account made by the test, opened at a route of the app.
import { launch, type Browser } from "./browser";
import { WEB, type MatrixUser } from "./devstack";

const sessionOf = (u: MatrixUser) => ({ userId: u.userId, deviceId: u.deviceId, homeserver: u.homeserver, accessToken: u.token, refreshToken: u.refreshToken });

/** Every page of the browser starts signed in as `user`, unless a page has stored accounts of its own. */
export async function signInPages(b: Browser, user: MatrixUser): Promise<void> {
  await b.context.addInitScript((r) => {
    if (localStorage.getItem("dovrask.sessions")) return;
    localStorage.setItem("dovrask.sessions", JSON.stringify([r]));
    localStorage.setItem("dovrask.session", JSON.stringify(r));
  }, sessionOf(user));
}

/** Waits for `ready` (a selector) after opening `hash`. */
export async function openSignedIn(user: MatrixUser, hash: string, ready: string, opts: Parameters<typeof launch>[0] = {}): Promise<Browser> {
  const b = await launch(opts);
  await signInPages(b, user);
  await b.page.goto(`${WEB}/${hash}`);
  await b.page.waitForSelector(ready, { timeout: 30_000 });
  return b;
}

export const chatHash = (roomId: string) => "#/chat/" + encodeURIComponent(roomId);
export const COMPOSER = "[aria-label='消息输入框']";
