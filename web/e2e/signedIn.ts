// A browser signed in as a homeserver account made by the test, opened at a route of the app.
import type { Page } from "playwright-core";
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

/** How many rows the page has saved of the account's conversation list, read from its database. */
export const savedListRows = (page: Page, userId: string) =>
  page.evaluate((id) => new Promise<number>((resolve) => {
    const req = indexedDB.open("dovrask-list");
    req.onerror = () => resolve(0);
    req.onsuccess = () => {
      const db = req.result;
      const get = db.objectStoreNames.contains("lists") ? db.transaction("lists").objectStore("lists").get(id) : null;
      if (!get) return (db.close(), resolve(0));
      get.onsuccess = () => (db.close(), resolve((get.result as { rows?: unknown[] } | undefined)?.rows?.length ?? 0));
      get.onerror = () => (db.close(), resolve(0));
    };
  }), userId);
