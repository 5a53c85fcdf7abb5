// The other person of a desktop test: the end-to-end Chromium with fake media, signed in and
// driven line by line as the desktop tests drive their shell. Started by the desktop test as
//   node --import tsx desktopPeer.ts '{"userId", "deviceId", "token"}' '<route>'
// it prints "load ok null" once the conversation list shows, then reads "<id> <script>" lines and
// runs each script as an async function body in the page, printing "<id> ok <json>" or
// "<id> err <text>". "!attach <endpoint>" connects to the desktop's call window (a browser the
// test let open a debugging port), and "@<script>" runs a script in that window's page instead.
import { createInterface } from "node:readline";
import { chromium, type Page } from "playwright-core";
import { launch } from "./browser";
import { WEB, workspaceUrl, type MatrixUser } from "./devstack";
import { signInPages } from "./signedIn";

const [who, route = "#/"] = process.argv.slice(2);
const person = JSON.parse(who ?? "{}") as { userId: string; deviceId: string; token: string };
const print = (id: string, status: "ok" | "err", text: string) => process.stdout.write(`${id} ${status} ${text.replace(/\n/g, " ")}\n`);

const run = (page: Page, body: string) => page.evaluate(`(async () => { ${body} })()`);

async function main(): Promise<void> {
  const b = await launch();
  await signInPages(b, { userId: person.userId, deviceId: person.deviceId, token: person.token, homeserver: workspaceUrl("acme") } as MatrixUser);
  await b.page.goto(`${WEB}/${route}`);
  await b.page.waitForSelector("[data-conversations]", { timeout: 30_000 });
  print("load", "ok", "null");
  let callPage: Page | null = null;
  const lines = createInterface({ input: process.stdin });
  for await (const line of lines) {
    const space = line.indexOf(" ");
    if (space < 0) continue;
    const id = line.slice(0, space);
    const body = line.slice(space + 1);
    try {
      if (body.startsWith("!attach ")) {
        const browser = await chromium.connectOverCDP(body.slice("!attach ".length));
        const page = browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith("http://call.qevo.localhost"));
        if (!page) throw new Error("the call window shows no call page");
        callPage = page;
        print(id, "ok", "true");
      } else if (body.startsWith("@")) {
        if (!callPage) throw new Error("no call window attached");
        print(id, "ok", JSON.stringify((await run(callPage, body.slice(1))) ?? null));
      } else {
        print(id, "ok", JSON.stringify((await run(b.page, body)) ?? null));
      }
    } catch (e) {
      print(id, "err", e instanceof Error ? e.message : String(e));
    }
  }
  // The call window belongs to the desktop host: its connection is only left behind.
  await b.close();
  process.exit(0);
}

main().catch((e: unknown) => {
  print("load", "err", e instanceof Error ? e.message : String(e));
  process.exit(1);
});
